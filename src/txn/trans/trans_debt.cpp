// The room a transaction's rollback may need in the log: its end record,
// counted with its start record, and, as its undo records are placed, each
// record's restoring change and the image of each block it names once,
// kept in a set of block ids per transaction.
#include "runtime/mem.h"
#include "runtime/sys_state.h"
#include "storage/buffer/buff.h"
#include "storage/page/blk.h"
#include "storage/space/space.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_rec.h"
#include "txn/trans/trans.h"
#include "txn/trans/trans_int.h"
#include "txn/trans/trans_xlog.h"

namespace zv::txn {

namespace {

constexpr uint32_t DEBT_BLKS_MIN = 256;
// 2 MB at most: half full, it stands for 1 GB of block images, two log
// files of the default size.
constexpr uint32_t DEBT_BLKS_MAX = 1u << 18;

uint32_t blk_slot(uint64_t id, uint32_t cap) {
    return static_cast<uint32_t>((id * 0x9E3779B97F4A7C15ull) >> 40) & (cap - 1);
}

void put_blk(uint64_t* ids, uint32_t cap, uint64_t id) {
    uint32_t i = blk_slot(id, cap);
    while (ids[i]) i = (i + 1) & (cap - 1);
    ids[i] = id;
}

// Puts id in the set, growing it in the transaction memory, unless the
// set is at its largest and half full.
void remember_blk(TransCtl* t, uint64_t id) {
    const uint32_t cap = t->debt_blks_cap;
    if (2 * (t->debt_blks_used + 1) > cap) {
        if (cap >= DEBT_BLKS_MAX) return;
        const uint32_t grown = cap ? cap * 2 : DEBT_BLKS_MIN;
        MemCtx* mem = as_ctx(t->mem);
        uint64_t* ids = static_cast<uint64_t*>(mc_alloc0(mem, grown * sizeof(uint64_t)));
        for (uint32_t i = 0; i < cap; ++i)
            if (t->debt_blks[i]) put_blk(ids, grown, t->debt_blks[i]);
        if (t->debt_blks) mc_free(mem, t->debt_blks);
        t->debt_blks = ids;
        t->debt_blks_cap = grown;
    }
    put_blk(t->debt_blks, t->debt_blks_cap, id);
    ++t->debt_blks_used;
}

// Whether block id was named before (the last block named, t->debt_blk,
// stands for itself: a transaction that names one block makes no set).
bool seen_blk(const TransCtl* t, uint64_t id) {
    if (id == t->debt_blk) return true;
    const uint32_t cap = t->debt_blks_cap;
    for (uint32_t i = cap ? blk_slot(id, cap) : 0; cap && t->debt_blks[i]; i = (i + 1) & (cap - 1))
        if (t->debt_blks[i] == id) return true;
    return false;
}

}  // namespace

void add_end_debt(TransCtl* t) {
    if (sys_state.load() == SYS_RECOVERING) return;
    constexpr uint64_t debt = XTRANS_REC_SIZE + XFRAME_EXTRA;
    t->undo_debt += debt;
    xlog_add_rollback_debt(static_cast<int64_t>(debt));
}

void add_undo_debt(uint32_t len, const Buffer* b) { add_undo_debt(curr_trans(), len, b); }

void add_undo_debt(TransCtl* t, uint32_t len, const Buffer* b) {
    if (!t || sys_state.load() == SYS_RECOVERING) return;
    // The restoring change is no longer than the undo record (it carries
    // what the record keeps) but for its header; the undone mark and the
    // frames come with it.
    uint64_t debt = len + 128;
    const uint64_t blk = b ? (uint64_t{b->space->id} << 32 | b->blk_no) + 1 : 0;
    const bool imaged = blk && seen_blk(t, blk);
    if (!imaged) debt += (b ? static_cast<uint32_t>(b->size) : BLK_MAX_SIZE) + XIMAGE_HDR_SIZE + XFRAME_EXTRA;
    t->undo_debt += debt;
    xlog_add_rollback_debt(static_cast<int64_t>(debt));
    if (!blk || blk == t->debt_blk) return;
    // Counted first: growing the set may raise.
    if (!t->debt_blks && t->debt_blk) remember_blk(t, t->debt_blk);
    if (!imaged) remember_blk(t, blk);
    t->debt_blk = blk;
}

}  // namespace zv::txn
