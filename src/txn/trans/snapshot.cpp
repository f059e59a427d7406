// Taking snapshots: the bounds and the copy of the active bits under one
// hold of trans_tab_spin, so that the snapshot is one moment of the
// registry. Bits read after the bounds were fixed could show a transaction
// ended that built on one begun past the bounds (unseen): a reader would
// see the one without the other.
#include "txn/trans/snapshot.h"

#include <cstring>

#include "runtime/guard.h"
#include "txn/trans/trans_int.h"

namespace zv::txn {

namespace {

// The bounds as they stand and the length of their copy (trans_tab_spin
// held).
struct Bounds {
    uint64_t low, high, base, len;
};
Bounds bounds_now() {
    Bounds b;
    b.low = trans_reg.min_act ? trans_reg.min_act : trans_reg.next_id;
    // The newest id handed out: the next one has not begun.
    b.high = trans_reg.next_id - 1;
    b.base = b.low & ~uint64_t{7};
    b.len = b.high >= b.base ? (b.high - b.base) / 8 + 2 : 2;
    return b;
}

// Copies the bits of b into dst as t's snapshot (trans_tab_spin held);
// returns the registry generation they are of.
uint64_t copy_bits(TransCtl* t, const Bounds& b, uint8_t* dst) {
    const uint64_t first = (b.base / 8) % ACT_MASK_BYTES;
    for (uint64_t i = 0; i < b.len; ++i) dst[i] = load_mask(static_cast<uint32_t>((first + i) % ACT_MASK_BYTES));
    t->snap_low = b.low;
    t->snap_high = b.high;
    t->snap = dst;
    t->snap_len = static_cast<uint32_t>(b.len);
    return trans_reg.gen.load(std::memory_order_relaxed);
}

// Drops t's snapshot, freeing a copy kept in the transaction memory.
void drop_copy(TransCtl* t) {
    if (t->snap && t->snap != t->snap_inline) mc_free(as_ctx(t->mem), t->snap);
    t->snap = nullptr;
}

// The snapshot taken with its own hold of the mutex; returns the registry
// generation. A copy longer than the inline array goes into the
// transaction memory, allocated without the mutex (the bounds may move on
// meanwhile: the room is checked again).
uint64_t fill_snapshot(TransCtl* t) {
    drop_copy(t);
    uint8_t* dst = t->snap_inline;
    uint64_t room = TRANS_SNAP_INLINE;
    for (;;) {
        MutexGuard g(&trans_tab_spin);
        const Bounds b = bounds_now();
        if (b.len <= room) return copy_bits(t, b, dst);
        g.unlock();
        if (dst != t->snap_inline) mc_free(as_ctx(t->mem), dst);
        room = b.len + 64;
        dst = static_cast<uint8_t*>(mc_alloc(as_ctx(t->mem), static_cast<uint32_t>(room)));
    }
}

}  // namespace

bool snapshot_inline_locked(TransCtl* t) {
    drop_copy(t);
    const Bounds b = bounds_now();
    if (b.len > TRANS_SNAP_INLINE) return false;
    copy_bits(t, b, t->snap_inline);
    t->snap_gen = 0;
    return true;
}

void copy_snapshot(TransCtl* t) {
    fill_snapshot(t);
    t->snap_gen = 0;
}

void take_snapshot(TransCtl* t) {
    if (snapshot_current(t)) return;
    t->snap_gen = 0;
    const uint64_t gen = fill_snapshot(t);
    t->snap_gen = gen;
}

int is_visible_trans(uint64_t tid) { return trans_sees(curr_trans(), tid); }

int is_visible_cmd(uint64_t tid, uint32_t row_cmd, uint32_t cur_cmd) {
    const TransCtl* t = curr_trans();
    if (tid == t->tid) return row_cmd < cur_cmd;
    return trans_sees(t, tid);
}

void renew_trans_visibility() {
    TransCtl* t = curr_trans();
    if (t->active) ++t->cmd_id;
    else take_snapshot(t);
    t->read_only_cmd = 1;
    t->cmd_running = 0;
    show_trans(t);
}

SnapshotNow::SnapshotNow() {
    TransCtl* tr = curr_trans();
    if (!tr || !tr->active) return;
    t = tr;
    low = t->snap_low;
    high = t->snap_high;
    gen = t->snap_gen;
    snap = t->snap;
    len = t->snap_len;
    std::memcpy(kept_inline, t->snap_inline, sizeof kept_inline);
    // Detached first, so that taking the new one frees nothing of it.
    t->snap = nullptr;
    t->snap_gen = 0;
    take_snapshot(t);
}

SnapshotNow::~SnapshotNow() {
    if (!t) return;
    if (t->snap && t->snap != t->snap_inline) mc_free(as_ctx(t->mem), t->snap);
    std::memcpy(t->snap_inline, kept_inline, sizeof kept_inline);
    t->snap_low = low;
    t->snap_high = high;
    t->snap = snap;
    t->snap_len = len;
    t->snap_gen = gen;
}

}  // namespace zv::txn
