// The change counters of stores, moved without their operation mutexes,
// and the blocks of replayed records.
#include "access/store/store_lsn.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <set>
#include <utility>

#include "access/store/store_blk.h"
#include "access/store/store_int.h"
#include "runtime/byte_at.h"
#include "runtime/guard.h"
#include "runtime/sys_state.h"
#include "storage/page/blk.h"
#include "txn/ckpt/ckpt.h"
#include "txn/log/xlog_type.h"

namespace zv::access {

namespace {

// The operation mutexes of the stores, by store number mod 32.
pthread_mutex_t op_spins[32] = {
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
};

// The stores the running recovery marked repaired.
pthread_mutex_t repaired_mutex = PTHREAD_MUTEX_INITIALIZER;
std::set<uint32_t> repaired_now;

// The stamp window. Replay compares a record's 24-bit sequence with its
// block's stamp, which the block's first change after the roll-forward's
// checkpoint reset through the block's image; a record more than
// XLOG_SEQ_AHEAD - 1 ahead of it would be skipped. No store's counter moves
// further than all of them together, so once a quarter of the window was
// used since the checkpoint that may start the roll-forward, a checkpoint
// is asked for. That start is the record made after one of the last two
// calls of save_store_ctls (a forced checkpoint's own, a periodic run's
// previous one): changes are counted from the older call.
constexpr uint64_t STAMP_WINDOW_ASK = XLOG_SEQ_AHEAD / 4;
std::atomic<uint64_t> store_changes{0};
std::atomic<uint64_t> window_base{0};         // the count at the older of the last two calls
std::atomic<uint64_t> newer_base{0};          // the count at the last call
std::atomic<uint64_t> asked_for{UINT64_MAX};  // the base a checkpoint was asked for at

void count_store_change() {
    const uint64_t n = store_changes.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint64_t base = window_base.load(std::memory_order_relaxed);
    if (n - base < STAMP_WINDOW_ASK) return;
    uint64_t asked = asked_for.load(std::memory_order_relaxed);
    if (asked != base && asked_for.compare_exchange_strong(asked, base)) request_ckpt();
}

}  // namespace

void note_ckpt_start() { window_base.store(newer_base.exchange(store_changes.load())); }

void note_store_repaired(Store* s) {
    set_store_flags(s, STO_REPAIRED);
    if (sys_state.load() != SYS_RECOVERING) return;
    MutexGuard g(&repaired_mutex);
    repaired_now.insert(s->store_no);
}

std::set<uint32_t> take_repaired_stores() {
    MutexGuard g(&repaired_mutex);
    return std::exchange(repaired_now, {});
}

pthread_mutex_t* store_op_mutex(uint32_t store_no) { return &op_spins[store_no % 32]; }

void set_store_hot(Store* s, int blk) {
    MutexGuard g(store_op_mutex(s->store_no));
    s->hot_blk_no = static_cast<int16_t>(blk);
}

void set_store_root(Store* s, int blk) {
    MutexGuard g(store_op_mutex(s->store_no));
    s->root_blk_no = static_cast<int16_t>(blk);
}

void set_replayed_root(Store* s, int blk) {
    MutexGuard g(store_op_mutex(s->store_no));
    s->root_blk_no = static_cast<int16_t>(blk);
    set_store_flags(s, STO_CHANGED);
}

std::vector<uint8_t> new_store_rec(uint8_t type, uint32_t c, uint32_t len, uint32_t store) {
    std::vector<uint8_t> r(len, 0);
    xlog_set_header(r.data(), type, c);
    byte_at::put(r.data(), 8, store);
    return r;
}

int redo_first_leaf(const uint8_t* rec, uint32_t len, void (*format)(uint8_t* page, uint16_t kind), uint16_t kind) {
    if (len != 16 || byte_at::get<uint32_t>(rec, 12) > 0xFFFF) return 0;
    const uint16_t blk = static_cast<uint16_t>(byte_at::get<uint32_t>(rec, 12));
    ReplayBlock r(byte_at::get<uint32_t>(rec, 8), blk, true);
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    follow_store_lsn(r.s, seq);
    format(r.page(), kind);
    r.done(seq);
    set_replayed_root(r.s, blk);
    return 1;
}

uint32_t bump_store_lsn(Store* s) {
    count_store_change();
    const uint32_t c = std::atomic_ref<uint32_t>(s->lsn).fetch_add(1) + 1;
    // Read after the add, a set flag is one no write-back cleared before
    // it read the counter (all orders here are sequentially consistent):
    // the locked or is needed only once after each write-back.
    if (!(std::atomic_ref<uint8_t>(s->flags).load() & STO_CHANGED)) set_store_flags(s, STO_CHANGED);
    return c;
}

namespace {

// The record s with the given flags, its counter read atomically after
// them; the other fields change only under the operation mutex the caller
// holds.
Store copy_with_flags(const Store* s, uint8_t flags) {
    Store out;
    auto* to = reinterpret_cast<char*>(&out);
    const auto* from = reinterpret_cast<const char*>(s);
    std::memcpy(to, from, offsetof(Store, flags));
    out.flags = flags;
    std::memcpy(to + offsetof(Store, flags2), from + offsetof(Store, flags2), offsetof(Store, lsn) - offsetof(Store, flags2));
    out.lsn = __atomic_load_n(&s->lsn, __ATOMIC_SEQ_CST);
    out.reserved2 = s->reserved2;
    return out;
}

}  // namespace

Store saved_store_copy(Store* s) {
    // The flag is cleared before the counter is read (see bump_store_lsn).
    const uint8_t flags = std::atomic_ref<uint8_t>(s->flags).fetch_and(static_cast<uint8_t>(~STO_CHANGED));
    return copy_with_flags(s, static_cast<uint8_t>(flags & ~STO_CHANGED));
}

Store store_copy(const Store* s) { return copy_with_flags(s, store_flags(s)); }

void follow_store_lsn(Store* s, uint32_t seq) {
    MutexGuard g(&op_spins[s->store_no % 32]);
    note_store_repaired(s);
    // Changes of different blocks may reach the log out of counter order:
    // the counter only moves forward, or a later change could carry a
    // stamp a block already has, and its replay would be skipped.
    std::atomic_ref<uint32_t> lsn(s->lsn);
    uint32_t now = lsn.load();
    while (xlog_seq_ahead(seq, now & XLOG_SEQ_MASK) && !lsn.compare_exchange_weak(now, now + ((seq - now) & XLOG_SEQ_MASK))) {
    }
    set_store_flags(s, STO_CHANGED);
}

ReplayBlock::ReplayBlock(uint32_t store_no, uint32_t blk, bool fresh) {
    s = get_store(store_no);
    if (!s) {
        ok = 0;
        return;
    }
    if (store_state(s) == STA_FREE || store_state(s) == STA_DROPPED) return;
    lock_store_page(g, s, blk, BUF_LOCK_X, fresh);
    if (!g.b) {
        ok = 0;
        return;
    }
    live = true;
}

bool ReplayBlock::newer(uint32_t seq) {
    follow_store_lsn(s, seq);
    return xlog_seq_ahead(seq, blk_get32(page(), BLK_STAMP) & XLOG_SEQ_MASK);
}

void ReplayBlock::done(uint32_t seq) { blk_put32(page(), BLK_STAMP, seq); }

}  // namespace zv::access
