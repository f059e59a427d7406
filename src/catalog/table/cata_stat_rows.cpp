// Row counts: one table's, the planner's (counted again only after a
// store's count changed), and the background refresh over the list of
// opened tables (ids collected under the list's mutex, each table then
// reopened from the cache under its own lock).
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "access/heap/heap_count.h"
#include "access/store/store.h"
#include "catalog/table/cata_stat.h"
#include "catalog/table/cata_tab_list.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "txn/lock/glock.h"
#include "txn/trans/trans.h"

namespace zv::catalog {

void (*stat_refresh_hook)(const CataTable* t) = nullptr;

namespace {

uint64_t chain_rows(const CataTable* t, bool own) {
    const int pieces = t->tab.parti_num * t->tab.subparti_num;
    uint64_t n = 0;
    // Copies on other nodes are counted there; this count is this node's.
    std::vector<Tablet> remote;
    for (int p = 0; p < pieces; ++p)
        if (t->tab.first_gstores[p]) n += count_gstore_chain_rows(t->tab.first_gstores[p], own, &remote);
    return n;
}

// The committed rows, counted again only when some store's count changed
// since the last count. The generation is read before counting, so the
// count kept is at least as new as the generation kept with it.
int64_t committed_rows(CataTable* t) {
    const uint64_t gen = store_rows_gen();
    std::atomic_ref<uint64_t> seen_gen(t->rows_seen_gen);
    std::atomic_ref<int64_t> seen(t->rows_seen);
    if (seen_gen.load(std::memory_order_acquire) == gen) return seen.load(std::memory_order_relaxed);
    const auto n = static_cast<int64_t>(chain_rows(t, false));
    seen.store(n, std::memory_order_relaxed);
    seen_gen.store(gen, std::memory_order_release);
    return n;
}

}  // namespace

uint64_t get_table_all_row_num(const CataTable* t) {
    if (t->tab.kind != TAB_HEAP || t->tab.parti_num < 1 || !t->tab.first_gstores) return 0;
    return chain_rows(t, false);
}

int64_t plan_row_num(CataTable* t) {
    if (t->is_sys || t->tab.kind != TAB_HEAP || t->tab.parti_num < 1 || !t->tab.first_gstores) return t->row_num;
    // A transaction that changed rows sees its own changes in the count.
    const TransCtl* tr = curr_trans();
    const int64_t rows = tr && tr->row_counts ? static_cast<int64_t>(chain_rows(t, true)) : committed_rows(t);
    if (std::llabs(rows - t->rates_rows) * 5 > t->rates_rows) derive_table_rates(t, rows);
    return rows;
}

void recompute_tables_statis() {
    std::vector<OpenedId> ids;
    opened_table_ids(ids);
    for (const OpenedId& id : ids) {
        ex_run([&] {
            CataTable* t = open_cached_table(id.db, id.id, LOCK_IS);
            if (!t) return;
            if (stat_refresh_hook) stat_refresh_hook(t);
            derive_table_rates(t, static_cast<int64_t>(get_table_all_row_num(t)));
        });
        free_trans_locks(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace zv::catalog
