// Row counts kept in store records. Counts change under the store's
// operation mutex; the record is written afterwards, since a directory
// block is locked before that mutex, never under it.
#include "access/heap/heap_count.h"

#include "access/gstore/gstore.h"
#include "access/gstore/gstore_node.h"
#include "access/heap/heap_int.h"
#include "runtime/guard.h"
#include "txn/trans/trans.h"
#include "txn/trans/trans_xlog.h"

namespace zv::access {

namespace {

void commit_rows(void* store, uint64_t tid, int32_t net, uint32_t deleted) {
    Store* s = static_cast<Store*>(store);
    XRowNum r{tid, s->store_no, 0, net};
    {
        MutexGuard g(store_op_mutex(s->store_no));
        s->row_num = static_cast<uint32_t>(static_cast<int64_t>(s->row_num) + net);
        s->del_num += deleted;
        r.row_num = s->row_num;
    }
    bump_store_rows_gen();
    save_store_ctl(s, false);
    xlog_row_num(r);
}

void add_deleted(void* store, uint32_t deleted) {
    Store* s = static_cast<Store*>(store);
    MutexGuard g(store_op_mutex(s->store_no));
    s->del_num += deleted;
    set_store_flags(s, STO_CHANGED);
}

// The count goes to the cached record only: the run logged it apart from
// any image of the directory block, so the block written from here could
// tear beyond repair. The checkpoint that ends the start-up writes the
// record back, with the block's image.
int redo_row_num(const XRowNum& r) {
    Store* s = get_store(r.store_no);
    if (!s) return 1;
    MutexGuard g(store_op_mutex(s->store_no));
    s->row_num = r.row_num;
    set_store_flags(s, STO_CHANGED);
    bump_store_rows_gen();
    return 1;
}

int undo_row_num(const XRowNum& r) {
    Store* s = get_store(r.store_no);
    if (!s) return 1;
    {
        MutexGuard g(store_op_mutex(s->store_no));
        s->row_num = static_cast<uint32_t>(static_cast<int64_t>(s->row_num) - r.net);
    }
    bump_store_rows_gen();
    save_store_ctl(s, false);
    return 1;
}

}  // namespace

int32_t get_store_rownum(Store* s, bool own) {
    int64_t n = s->row_num;
    const TransCtl* t = own ? curr_trans() : nullptr;
    if (!t) return static_cast<int32_t>(n);
    for (const RowCount* rc = t->row_counts; rc; rc = rc->next) {
        if (rc->store != s) continue;
        n += static_cast<int64_t>(rc->cmd_ins) - rc->cmd_del;
        for (int l = 0; l <= t->sp_level && l < LOCK_LEVELS; ++l) n += static_cast<int64_t>(rc->ins[l]) - rc->del[l];
    }
    return static_cast<int32_t>(n);
}

uint64_t count_gstore_chain_rows(uint32_t first, bool own, std::vector<Tablet>* remote) {
    uint64_t n = 0;
    GStore rec{};
    // A chain longer than the directory could hold loops.
    for (uint32_t g = first, steps = 0; g != 0 && steps < (1u << 20); g = rec.next_no, ++steps) {
        rec = GStore{};
        if (!get_gstore(g, &rec)) break;
        for (int i = 0; i < 3 && i < gsto_store_num(rec); ++i) {
            if (gsto_slot_state(rec, i) != COPY_PRIMARY) continue;
            const uint16_t node = rec.node_id[i];
            if (node == gsto_self()) {
                if (Store* s = get_store(rec.store_no[i])) n += static_cast<uint64_t>(get_store_rownum(s, own));
            } else if (gsto_node_alive(node)) {
                remote->push_back(Tablet{node, rec.store_no[i]});
            }
            break;
        }
    }
    return n;
}

void set_row_count_ups(AccessUpcalls& up) {
    up.commit_rows = commit_rows;
    up.add_deleted = add_deleted;
    up.redo_row_num = redo_row_num;
    up.undo_row_num = undo_row_num;
}

}  // namespace zv::access
