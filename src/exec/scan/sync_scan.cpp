// The change-capture scan. begin gathers the log rows after the peer's
// position, store by store along the log's chain, as change entries whose
// row images are copied into one buffer, and sorts them by position; next
// hands them out in that order.
#include "exec/scan/sync_scan.h"

#include <algorithm>
#include <string>
#include <vector>

#include "access/gstore/gstore.h"
#include "access/gstore/gstore_node.h"
#include "access/heap/heap_scan.h"
#include "access/store/store.h"
#include "access/table/mview_log.h"
#include "access/table/table.h"
#include "exec/eval/expr.h"
#include "exec/eval/regs.h"
#include "exec/exec_unsupported.h"
#include "runtime/error.h"
#include "txn/lock/glock.h"
#include "txn/trans/snapshot.h"

namespace zv::exec {

// One change row: where its packed row lies in the buffer.
struct SyncChange {
    int64_t pos;
    uint64_t tid;
    RowId rowid;
    uint32_t at;
    uint32_t len;
    bool del;
};

namespace {

int64_t field_i8(const uint8_t* srow, int col) {
    uint32_t n = 0;
    const uint8_t* p = srow_value(srow, static_cast<uint32_t>(col), &n);
    int64_t v = 0;
    if (p && n == sizeof v) std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

struct SyncScan::Changes {
    std::vector<SyncChange> list;
    std::vector<uint8_t> rows;
};

struct SyncScan::Slice {
    SliceHead h;
    Held<Changes>* changes;
    uint32_t at;      // the next entry to hand out
    int64_t pos;      // the position reported
    const SyncChange* cur;
};

SyncScan::SyncScan(MemCtx*, const Table* t, const SyncCtl& progress, Eval* filter_)
    : TabScan(SCAN_SYNC, nullptr, 0, nullptr, 0, 0), table(t), from(progress), post_filter(filter_) {
    reserve_slice(sizeof(Slice));
}

SyncScan::Slice* SyncScan::slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }

void SyncScan::init(char* state) { init_slice(state); }

namespace {

// Appends the change rows of one log row after position from.
void take_log_row(const uint8_t* srow, int64_t from, std::vector<SyncChange>& list, std::vector<uint8_t>& rows) {
    const int64_t pos = field_i8(srow, MVL_SYNC_POS);
    if (pos <= from) return;
    const auto tid = static_cast<uint64_t>(field_i8(srow, MVL_TRANS_ID));
    RowId id{};
    uint32_t n = 0;
    if (const uint8_t* p = srow_value(srow, MVL_ROWID, &n); p && n == sizeof id) std::memcpy(&id, p, sizeof id);
    // The old row goes first: a peer deletes by its key, then stores the
    // new one.
    for (const int col : {static_cast<int>(MVL_OLD_ROW), static_cast<int>(MVL_NEW_ROW)}) {
        const uint8_t* img = srow_value(srow, static_cast<uint32_t>(col), &n);
        if (!img || n == 0) continue;
        list.push_back(SyncChange{pos, tid, id, static_cast<uint32_t>(rows.size()), n, col == MVL_OLD_ROW});
        rows.insert(rows.end(), img, img + n);
    }
}

// Every change row of the log kept in the chain from head, after from.
void gather(uint32_t head, int64_t from, std::vector<SyncChange>& list, std::vector<uint8_t>& rows) {
    HeapScan hs{};
    for (uint32_t g = head; g; g = get_next_gstore(g, nullptr)) {
        uint16_t node = 0;
        uint32_t store = 0;
        get_major_info(g, &node, &store);
        if (node != gsto_self()) need_cluster();
        Store* st = get_store(store);
        if (!st) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        heap_scan_begin(hs, st);
        while (heap_scan_next(hs)) take_log_row(row_srow(hs.row.data()), from, list, rows);
    }
}

}  // namespace

bool SyncScan::begin(char* state) {
    Slice* s = slice(state);
    head(state)->eod = 0;
    head(state)->rows = 0;
    s->at = 0;
    s->cur = nullptr;
    const MViewLog* log = table->mview_log;
    const std::string pos_text = std::to_string(from.last_sync_pos);
    if (!log) rk_throw(LV_ERROR, ERR_MVLOG_POS_LOST, table->name ? table->name : "", pos_text.c_str());
    // Writers hold the table in IX to their end: share mode waits for
    // them and keeps new ones out while the log is read.
    glock(uint64_t{table->db_id} << 32 | table->id, LOCK_S, -1);
    s->pos = log->last_pos.load();
    const int64_t asked = from.last_sync_pos;
    if (asked < 0) {
        head(state)->eod = 1;
        return true;
    }
    if (asked < log->lowest_pos || asked > s->pos)
        rk_throw(LV_ERROR, ERR_MVLOG_POS_LOST, table->name ? table->name : "", pos_text.c_str());
    if (!s->changes) s->changes = Held<Changes>::make();
    Changes& c = s->changes->obj;
    c.list.clear();
    c.rows.clear();
    {
        // The log as committed now: the writers waited for are in it.
        SnapshotNow now;
        gather(log->gstore, asked, c.list, c.rows);
    }
    std::stable_sort(c.list.begin(), c.list.end(), [](const SyncChange& a, const SyncChange& b) { return a.pos < b.pos; });
    return true;
}

bool SyncScan::next(char* state) {
    if (next_ended(state)) return false;
    Slice* s = slice(state);
    EvalRegs& regs = eval_regs();
    const Changes& c = s->changes->obj;
    while (s->at < c.list.size()) {
        const SyncChange& ch = c.list[s->at++];
        s->cur = &ch;
        regs.srow = c.rows.data() + ch.at;
        // Images carry no version stamp: they follow the columns as the
        // table has them now.
        regs.stamp = nullptr;
        regs.rowid = &ch.rowid;
        if (!post_filter || filter_passes(post_filter, state)) return true;
    }
    s->cur = nullptr;
    head(state)->eod = 1;
    return false;
}

bool SyncScan::isdel(char* state) {
    const Slice* s = slice(state);
    return s->cur && s->cur->del;
}

uint64_t SyncScan::get_trans_id(char* state) const {
    const Slice* s = slice(state);
    return s->cur ? s->cur->tid : 0;
}

uint64_t SyncScan::get_mvlog_pos(char* state) const { return static_cast<uint64_t>(slice(state)->pos); }

void SyncScan::stop(char* state) {
    Slice* s = slice(state);
    EvalRegs& regs = eval_regs();
    if (s->changes) {
        const Changes& c = s->changes->obj;
        if (!c.rows.empty() && regs.srow >= c.rows.data() && regs.srow < c.rows.data() + c.rows.size())
            regs.srow = regs.stamp = nullptr, regs.rowid = nullptr;
        s->changes->drop();
        s->changes = nullptr;
    }
    s->cur = nullptr;
}

void SyncScan::clean(char* state) {
    stop(state);
    free_cells(state);
}

}  // namespace zv::exec
