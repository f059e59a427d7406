// Row counts: one table's, and the background refresh over the list of
// opened tables (ids collected under the list's mutex, each table then
// reopened from the cache under its own lock).
#include <thread>
#include <vector>

#include "access/heap/heap_count.h"
#include "catalog/table/cata_stat.h"
#include "catalog/table/cata_tab_list.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "txn/lock/glock.h"
#include "txn/trans/trans.h"

void (*stat_refresh_hook)(const CataTable* t) = nullptr;

uint64_t get_table_all_row_num(const CataTable* t) {
    if (t->tab.kind != TAB_HEAP || t->tab.parti_num < 1) return 0;
    const int pieces = t->tab.parti_num * t->tab.subparti_num;
    uint64_t n = 0;
    // Copies on other nodes are counted there; this count is this node's.
    std::vector<Tablet> remote;
    for (int p = 0; p < pieces; ++p)
        if (t->tab.first_gstores && t->tab.first_gstores[p])
            n += count_gstore_chain_rows(t->tab.first_gstores[p], false, &remote);
    return n;
}

void recompute_tables_statis() {
    std::vector<OpenedId> ids;
    opened_table_ids(ids);
    for (const OpenedId& id : ids) {
        ex_run([&] {
            CataTable* t = open_cached_table(id.db, id.id, LOCK_IS);
            if (!t) return;
            if (stat_refresh_hook) stat_refresh_hook(t);
            t->row_num = static_cast<int64_t>(get_table_all_row_num(t));
            compute_field_repeat(t);
        });
        free_trans_locks(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
