// The transaction side of recovery: the replay functions that collect the
// unfinished transactions during roll-forward, the roll-back walk that
// undoes them, the order of the repair and the table of committed
// multi-node transactions.
//
// Organisation: the repair state (unfinished and ended transactions, the
// highest id met) first, then the replay and undo functions registered for
// the transaction records, then the roll-back walk, and last the repair as
// the start-up runs it.
#include "txn/recovery/recover.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/sys_state.h"
#include "runtime/upcall.h"
#include "storage/ctl/ctl.h"
#include "storage/space/space_fmt.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_read.h"
#include "txn/log/xlog_replay.h"
#include "txn/trans/snapshot.h"
#include "txn/trans/trans.h"
#include "txn/trans/trans_xlog.h"
#include "txn/trans/undo.h"

namespace zv::txn {

namespace {

constexpr uint32_t COMMITED_KEEP = 1024;
constexpr uint32_t MTRANS_KEEP = 2048;

// What roll-forward learns and roll-back uses (start-up thread only).
struct Repair {
    std::vector<XTrans> unfinished;
    std::vector<XTrans> ended;   // the last COMMITED_KEEP end records replayed
    uint64_t ended_n = 0;
    uint64_t max_tid = 0;
    // Per unfinished transaction met in the roll-back walk: the position
    // of the next record of its undo chain (XPOS_NONE: nothing left).
    std::unordered_map<uint64_t, uint64_t> chain_next;
};
Repair repair;

pthread_mutex_t repair_spin = PTHREAD_MUTEX_INITIALIZER;
uint64_t mtrans[MTRANS_KEEP];
uint64_t mtrans_n = 0;

std::vector<XTrans>::iterator find_unfinished(uint64_t tid) {
    return std::find_if(repair.unfinished.begin(), repair.unfinished.end(),
                        [tid](const XTrans& t) { return t.own_id == tid; });
}

// A transaction a start or checkpoint record names: unfinished until its
// end record is met.
void met_started(const XTrans& t) {
    repair.max_tid = std::max(repair.max_tid, t.own_id);
    add_act_trans(t);
}

int redo_trans_start(const uint8_t* rec, uint32_t len) {
    XTrans t;
    if (!read_trans_rec(rec, len, &t)) return 0;
    met_started(t);
    return 1;
}

int redo_trans_end(const uint8_t* rec, uint32_t len) {
    XTrans t;
    if (!read_trans_rec(rec, len, &t)) return 0;
    auto it = find_unfinished(t.own_id);
    if (it == repair.unfinished.end()) return 1;
    if (repair.ended.size() < COMMITED_KEEP) repair.ended.push_back(t);
    else repair.ended[repair.ended_n % COMMITED_KEEP] = t;
    ++repair.ended_n;
    repair.unfinished.erase(it);
    return 1;
}

int redo_chkpt(const uint8_t* rec, uint32_t len) {
    const int n = xlog_ckpt_count(rec, len);
    if (n < 0) return 0;
    for (int i = 0; i < n; ++i) met_started(xlog_ckpt_trans(rec, static_cast<uint32_t>(i)));
    return 1;
}

// The row counts belong to the stores: their layer applies them.
int redo_row_num(const uint8_t* rec, uint32_t len) {
    XRowNum r;
    if (!read_row_num_rec(rec, len, &r)) return 0;
    return g_access_up.redo_row_num(r);
}

int undo_row_num(const uint8_t* rec, uint32_t len) {
    XRowNum r;
    if (!read_row_num_rec(rec, len, &r)) return 0;
    return g_access_up.undo_row_num(r);
}

int undo_mark(const uint8_t*, uint32_t) { return 1; }

// The id an undone record is undone for: the thread's block carries it,
// as the undo functions take the transaction from there.
void undo_for(uint64_t tid, const uint8_t* rec, uint32_t len, uint64_t pos) {
    TransCtl* t = curr_trans();
    __atomic_store_n(&t->tid, tid, __ATOMIC_RELAXED);
    do_undo_item(rec, len, pos);
}

void close_undone(const XTrans& t) {
    uint8_t rec[XTRANS_REC_SIZE];
    make_trans_rec(rec, X_TRANS_END, t);
    reg_redo_item(rec, XTRANS_REC_SIZE);
}

// One record of the backward walk, read from pos: undone, or closing a
// transaction.
void roll_back_rec(const uint8_t* rec, uint16_t len, uint64_t pos) {
    const uint8_t type = xlog_rec_type(rec);
    XTrans t;
    if ((type == X_TRANS_START || type == X_TRANS_END) && read_trans_rec(rec, len, &t)) {
        auto it = find_unfinished(t.own_id);
        if (it == repair.unfinished.end()) return;
        repair.unfinished.erase(it);
        if (type == X_TRANS_START) close_undone(t);  // undone back to its start
        return;
    }
    XRowNum r;
    if (type == X_ROW_NUM && read_row_num_rec(rec, len, &r)) {
        if (find_unfinished(r.tid) != repair.unfinished.end()) undo_for(r.tid, rec, len, pos);
        return;
    }
    // The chain is followed from the transaction's last record: records
    // off it were undone already (an undone mark stands after them).
    XUndoHdr h;
    if (!read_undo_hdr(rec, len, &h) || find_unfinished(h.tid) == repair.unfinished.end()) return;
    auto [next, first] = repair.chain_next.try_emplace(h.tid, h.prev);
    if (!first) {
        if (pos != next->second) return;
        next->second = h.prev;
    }
    undo_for(h.tid, rec, len, pos);
}

// The oldest position a rollback may need: the start of the oldest
// transaction active at the checkpoint, or the checkpoint itself.
uint64_t walk_bound() {
    CtlEdit e;
    return std::min(e->repair_xpos, e->chkpt_xpos);
}

}  // namespace

void add_act_trans(const XTrans& t) {
    if (find_unfinished(t.own_id) == repair.unfinished.end()) repair.unfinished.push_back(t);
}

std::vector<XTrans> unfinished_trans() { return repair.unfinished; }

void set_mtrans_commit(uint64_t id) {
    MutexGuard g(&repair_spin);
    const uint64_t n = std::min<uint64_t>(mtrans_n, MTRANS_KEEP);
    if (std::find(mtrans, mtrans + n, id) != mtrans + n) return;
    mtrans[mtrans_n % MTRANS_KEEP] = id;
    ++mtrans_n;
}

bool chk_mtrans_commit(uint64_t id) {
    MutexGuard g(&repair_spin);
    const uint64_t n = std::min<uint64_t>(mtrans_n, MTRANS_KEEP);
    return std::find(mtrans, mtrans + n, id) != mtrans + n;
}

void init_trans_xlog() {
    register_xlog_type(X_TRANS_START, "XTransStart", redo_trans_start);
    register_xlog_type(X_TRANS_END, "XTransEnd", redo_trans_end);
    register_xlog_type(X_CHKPT, "XChkpt", redo_chkpt);
    register_xlog_type(X_ROW_NUM, "XRowNum", redo_row_num, undo_row_num);
    register_xlog_type(X_CMD_MARK, "XCmdMark", nullptr, undo_mark);
    register_xlog_type(X_SP_MARK, "XSpMark", nullptr, undo_mark);
    register_xlog_type(X_UNDONE_MARK, "XUndoneMark", nullptr, undo_mark);
}

void xlog_rollback() {
    std::printf("Rollback repairing...\r");
    std::fflush(stdout);
    if (repair.unfinished.empty()) return;
    advance_trans_id(1);
    renew_trans_visibility();
    LinkMem* scratch = create_link_mem(curr_mem(), false);
    const uint64_t bound = walk_bound();
    uint64_t p = get_x_put_pos();
    {
        MemSwitch to(as_ctx(scratch));
        while (!repair.unfinished.empty() && p > bound) {
            const uint64_t at = p;
            uint16_t len = 0;
            const uint8_t* rec = read_x(-1, &p, &len);
            if (!rec) {
                rk_throw(LV_SYSTEM, ERR_REPAIR_LOG, at, static_cast<int>(repair.unfinished.size()));
            }
            roll_back_rec(rec, len, p);
            as_ctx(scratch)->reset(as_ctx(scratch));
        }
    }
    destroy_mem(as_ctx(scratch));
    // Left: transactions the checkpoint listed that never logged a start,
    // and so have nothing to undo.
    repair.unfinished.clear();
    clean_trans();
}

void (*g_repair_between_passes)() = nullptr;

void repair_database() {
    // The passes run as recovery (no undone marks, no log-held failures);
    // what runs after the repair is no longer recovery and must place its
    // marks, or a later repair undoes its undone records a second time.
    struct StateBack {
        int32_t was = sys_state.load();
        ~StateBack() { set_sys_state(was); }
    } state_back;
    repair = Repair{};
    xlog_rollforward();
    check_all_spaces();
    // Replayed tablespace changes live in memory only: the control file
    // must list them before a checkpoint moves past their records.
    save_ctl_all();
    if (get_max_trans_id() - 1 <= repair.max_tid) set_next_trans_id(repair.max_tid + 1);
    for (const XTrans& t : repair.ended)
        if (t.origin_node == g_my_nid) set_mtrans_commit(t.own_id);
    if (g_repair_between_passes) g_repair_between_passes();
    xlog_rollback();
    repair = Repair{};
}

}  // namespace zv::txn
