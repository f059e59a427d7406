// Row counts kept in store records. Counts change under the store's
// operation mutex; the record is written afterwards, since a directory
// block is locked before that mutex, never under it.
#include "access/heap/heap_count.h"

#include "access/heap/heap_int.h"
#include "runtime/guard.h"
#include "txn/trans/trans_xlog.h"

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
    save_store_ctl(s, false);
    xlog_row_num(r);
}

void add_deleted(void* store, uint32_t deleted) {
    Store* s = static_cast<Store*>(store);
    MutexGuard g(store_op_mutex(s->store_no));
    s->del_num += deleted;
    s->flags |= STO_CHANGED;
}

int redo_row_num(const XRowNum& r) {
    Store* s = get_store(r.store_no);
    if (!s) return 1;
    {
        MutexGuard g(store_op_mutex(s->store_no));
        s->row_num = r.row_num;
    }
    save_store_ctl(s, false);
    return 1;
}

int undo_row_num(const XRowNum& r) {
    Store* s = get_store(r.store_no);
    if (!s) return 1;
    {
        MutexGuard g(store_op_mutex(s->store_no));
        s->row_num = static_cast<uint32_t>(static_cast<int64_t>(s->row_num) - r.net);
    }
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

TransStoreOps heap_store_ops() { return TransStoreOps{commit_rows, add_deleted, redo_row_num, undo_row_num}; }
