// The overflow area: the table of overflow stores, storing, reading,
// rewriting and freeing values, and the replay of records 38-40.
//
// Bytes 16-19 of every block of a data tablespace hold its checksum on
// disk, so the bitmap starts at byte 20 of block 0 and the pieces at byte
// 20 of the other blocks: P = (block size - 20) / 8 bytes a piece.
//
// Insertions take pieces first fit over the table of overflow stores,
// whose free counts and busy flags are hints: an insertion skips a busy
// entry, sleeps when only busy entries show room, and adds a store only
// once no entry shows room. Pieces taken by an insertion that fails are
// given back.
//
// Values bound to a transaction (the tail of an updated row and the one it
// replaces) log each bitmap change with an undo record (110, below); the
// undo changes the byte back and places its undone mark under the bitmap
// block's lock, so no other insertion's change of the byte stands before
// the mark in the log. A value freed at a commit is freed before the end
// record, and its pieces are held (kept from insertions, in memory only)
// until the end record is placed: a crash before it finds no other value
// in them when the repair takes them back. The file is organised as the
// table of stores, the bitmap changes, the piece writes, then the public
// functions, the transaction-bound ones and the replays.
//
// Records (after the 8-byte header carrying the block's new sequence):
//   38 format bitmap   8 u32 store                                     12
//   39 bitmap byte     8 u32 store, 12 u16 free count, 14 u16 byte j,
//                      16 u8 new value                                 20
//   40 piece image     8 u32 store, 12 u16 block, 14 u16 piece, 16 u16 n,
//                      18 the n bytes of the piece (next id, length,
//                      the data used)                                  18 + n
//   110 undo of a bitmap byte  undo header, 24 u32 store, 28 u16 byte j,
//                      30 u8 mask, 31 u8 1 when the change took the
//                      pieces (undo: give them back), 0 when it freed
//                      them (undo: take them again)                    32
#include "access/ov/ov.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <optional>
#include <pthread.h>
#include <vector>

#include "access/store/store.h"
#include "access/store/store_blk.h"
#include "runtime/byte_at.h"
#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/mono_clock.h"
#include "runtime/trace.h"
#include "runtime/zv_assert.h"
#include "storage/buffer/buff_guard.h"
#include "storage/page/blk.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog_type.h"
#include "txn/trans/trans.h"
#include "txn/trans/trans_xlog.h"
#include "txn/trans/undo.h"

namespace zv::access {

namespace {

constexpr uint32_t OV_FREE = 12;
constexpr uint32_t OV_BMP = 20;
constexpr uint32_t OV_PIECES = 20;
constexpr uint32_t OV_PIECE_HDR = 10;
constexpr int OV_MAX_STORES = 16384;
constexpr int64_t OV_STORE_SIZE = 64 * 1024 * 1024;

constexpr uint32_t OV_UNDO_LEN = 32;

struct OvEntry {
    uint32_t store_no;
    std::atomic<uint32_t> free;  // hint: a copy of the bitmap's count
    std::atomic<uint8_t> busy;   // hint: an insertion works on its bitmap
    // Per bitmap byte, the pieces freed by a commit whose end record is not
    // placed yet: free in the bitmap, yet not to be taken (bitmap block X).
    std::unique_ptr<uint8_t[]> held;
};
OvEntry ctl_tab[OV_MAX_STORES];
std::atomic<int> ctl_num{0};
pthread_mutex_t ov_spin = PTHREAD_MUTEX_INITIALIZER;

// An insertion that finds only busy stores with room sleeps on busy_cv
// until an insertion leaves its entry (busy_gen moves) or BUSY_WAIT_MS
// pass, then looks again; it holds no block and no mutex of the table
// meanwhile.
constexpr int64_t BUSY_WAIT_MS = 5;
pthread_mutex_t busy_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t busy_cv = PTHREAD_COND_INITIALIZER;
std::atomic<uint64_t> busy_gen{0};
std::atomic<int> busy_waiters{0};

using byte_at::put;
using byte_at::get;

uint32_t piece_size() { return (blk_size() - OV_PIECES) / 8; }
uint32_t piece_off(uint32_t k) { return OV_PIECES + k * piece_size(); }
uint32_t bmp_bytes(const Store* s) { return std::min<uint32_t>(s->blk_num - 1u, blk_size() - OV_BMP); }

// The log room (XlogRoom) of one bitmap change: its record; for a
// transaction's change also the undo record and a command mark due ahead
// of it. Taken before block 0 is locked: a block held X waits for nothing
// that only a checkpoint frees, since the checkpoint flushes it.
uint64_t bmp_change_room() { return blk_change_room(1, 20 + OV_UNDO_LEN + 512, 3); }

// The log room of one lock of block 0 by an insertion: up to TAKE_RUN
// bitmap changes, each after the record of a block taken into use.
constexpr uint32_t TAKE_RUN = 8;
uint64_t take_room() { return TAKE_RUN * bmp_change_room() + blk_change_room(TAKE_RUN, TAKE_RUN * 64, TAKE_RUN); }

// The log room of writing the pieces of one block: one record each.
uint64_t piece_run_room() { return blk_change_room(8, 8 * (18 + uint64_t{piece_size()}), 8); }

uint32_t id_store(uint64_t id) { return static_cast<uint32_t>(id >> 32); }
uint32_t id_blk(uint64_t id) { return static_cast<uint32_t>(id >> 16 & 0xFFFF); }
uint32_t id_piece(uint64_t id) { return static_cast<uint32_t>(id & 0xFFFF); }

// The next sequence of a block, set in it.
uint32_t bump_seq(uint8_t* page) {
    const uint32_t seq = blk_get32(page, BLK_STAMP) + 1;
    blk_put32(page, BLK_STAMP, seq);
    return seq;
}

// The bits a bitmap change of the current transaction took (took 1) or
// freed (took 0), for its undo record.
struct BmpUndo {
    uint8_t mask;
    uint8_t took;
};

// Logs the change of bitmap byte j (block held X), after the undo record
// of the current transaction's change when u is set, in one placement, so
// that no change stands in the log without its undo.
void log_bmp_byte(Buffer* b, uint32_t seq, uint32_t store_no, uint32_t j, const BmpUndo* u = nullptr) {
    uint8_t rec[20] = {};
    xlog_set_header(rec, X_ALLOC_OV, seq);
    put(rec, 8, store_no);
    put(rec, 12, static_cast<uint16_t>(get<uint32_t>(b->frame, OV_FREE)));
    put(rec, 14, static_cast<uint16_t>(j));
    rec[16] = b->frame[OV_BMP + j];
    if (!u) {
        reg_buff_redo(b, rec, 20);
        return;
    }
    TransCtl* t = curr_trans();
    place_due_cmd_mark(t);
    uint8_t undo[OV_UNDO_LEN] = {};
    make_undo_hdr(undo, X_UNDO_OV_BMP, XUndoHdr{t->last_undo, t->tid});
    put(undo, 24, store_no);
    put(undo, 28, static_cast<uint16_t>(j));
    undo[30] = u->mask;
    undo[31] = u->took;
    uint64_t at = 0;
    reg_buff_undo_redo(b, undo, OV_UNDO_LEN, &at, rec, 20);
    if (at) {
        t->last_undo = at;
        add_undo_debt(OV_UNDO_LEN, b);
    }
}

void format_bmp(Buffer* b, const Store* s) {
    const uint32_t seq = bump_seq(b->frame);
    blk_put16(b->frame, BLK_KIND, 0);
    std::memset(b->frame + OV_BMP, 0, bmp_bytes(s));
    put(b->frame, OV_FREE, bmp_bytes(s) * 8);
    uint8_t rec[12] = {};
    xlog_set_header(rec, X_INIT_OV_BMP, seq);
    put(rec, 8, s->store_no);
    reg_buff_redo(b, rec, 12);
}

// An overflow store: its record, or an error when the chain names a store
// that is not one.
Store* ov_store(uint32_t store_no) {
    Store* s = get_store(store_no);
    if (!s || s->blk_num < 2) rk_throw(LV_ERROR, ERR_ALLOC_OV);
    return s;
}

void add_entry(uint32_t store_no, uint32_t free) {
    ZV_ASSERT(mutex_held(&ov_spin));
    const int n = ctl_num.load();
    if (n >= OV_MAX_STORES) rk_throw(LV_ERROR, ERR_ALLOC_OV);
    ctl_tab[n].store_no = store_no;
    ctl_tab[n].free = free;
    ctl_tab[n].busy = 0;
    ctl_tab[n].held.reset(new uint8_t[blk_size()]());
    ctl_num.store(n + 1);
}

// The entry of an overflow store, or null when the table lacks it.
OvEntry* entry_of(uint32_t store_no) {
    for (int i = 0; i < ctl_num.load(); ++i)
        if (ctl_tab[i].store_no == store_no) return &ctl_tab[i];
    return nullptr;
}

// Adds a store to the area unless another thread did since seen entries
// were counted, or an entry shows free pieces again (a value was freed
// meanwhile): the caller then looks at the entries again. The first
// overflow store must be store 3, where the start-up looks for the chain.
void add_ov_store(int seen) {
    MutexGuard g(&ov_spin);
    if (ctl_num.load() > seen) return;
    for (int i = 0; i < seen; ++i)
        if (ctl_tab[i].free.load() > 0) return;
    if (seen >= OV_MAX_STORES) rk_throw(LV_ERROR, ERR_ALLOC_OV);
    Store* s = seen == 0 ? create_store(0, OV_STORE_SIZE, STO_DATA, STA_PRIMARY)
                         : append_store(ov_store(ctl_tab[seen - 1].store_no));
    if (seen == 0 && s->store_no != STO_FIRST) rk_throw(LV_ERROR, ERR_ALLOC_OV);
    XlogRoom room(blk_change_room(1, 64, 1), true);
    BuffGuard b0;
    lock_store_page(b0, s, 0, BUF_LOCK_X, true);
    if (!b0.b) rk_throw(LV_ERROR, ERR_ALLOC_OV);
    format_bmp(b0.b, s);
    add_entry(s->store_no, get<uint32_t>(b0.page(), OV_FREE));
}

// Takes free pieces from bitmap byte j on of store s (block 0 held X in
// b0, its free count in free) until want are had, the bitmap ends or
// TAKE_RUN bytes changed; for the current transaction, undoably, when
// trans. Held pieces are not free. Returns the byte to go on from.
uint32_t take_run(OvEntry& e, Store* s, Buffer* b0, uint32_t j, uint32_t& want, uint32_t& free,
                  std::vector<uint64_t>& ids, bool trans) {
    uint8_t* page = b0->frame;
    const uint32_t u = bmp_bytes(s);
    for (uint32_t run = 0; run < TAKE_RUN && j < u && want > 0 && free > 0; ++j) {
        const uint8_t used = static_cast<uint8_t>(page[OV_BMP + j] | (e.held ? e.held[j] : 0));
        if (used == 0xFF) continue;
        // A block none of whose pieces was taken may never have been written.
        if (used == 0) take_store_page(s, j + 1);
        uint8_t took = 0;
        for (uint32_t k = 0; k < 8 && want > 0; ++k) {
            if (used >> k & 1) continue;
            took = static_cast<uint8_t>(took | 1u << k);
            ids.push_back(uint64_t{s->store_no} << 32 | uint64_t{j + 1} << 16 | k);
            --want;
            --free;
        }
        page[OV_BMP + j] = static_cast<uint8_t>(page[OV_BMP + j] | took);
        put(page, OV_FREE, free);
        const BmpUndo undo{took, 1};
        log_bmp_byte(b0, bump_seq(page), s->store_no, j, trans ? &undo : nullptr);
        ++run;
    }
    return j;
}

// Takes up to want free pieces of an entry's store, first fit, lowest bits
// first, appending their ids (take_run). The entry's hint is left at what
// the bitmap still offers: 0 once a whole scan ran out of free bits, even
// when the block's count says otherwise, so that no insertion comes back
// to it. Block 0 is locked for a run at a time, its log room taken before.
void take_pieces(OvEntry& e, uint32_t want, std::vector<uint64_t>& ids, bool trans) {
    Store* s = ov_store(e.store_no);
    const uint32_t u = bmp_bytes(s);
    uint32_t free = 0;
    for (uint32_t j = 0; j < u && want > 0;) {
        XlogRoom room(take_room(), true);
        BuffGuard b0;
        lock_store_page(b0, s, 0, BUF_LOCK_X);
        if (!b0.b) {
            e.free = 0;
            return;
        }
        free = get<uint32_t>(b0.page(), OV_FREE);
        if (free == 0) break;
        j = take_run(e, s, b0.b, j, want, free, ids, trans);
        if (free == 0) break;
    }
    e.free = want > 0 ? 0 : free;
}

// Clears busy when the insertion leaves an entry, also on an error, and
// wakes the insertions waiting for a busy entry.
struct BusyGuard {
    OvEntry& e;
    ~BusyGuard() {
        e.busy = 0;
        busy_gen.fetch_add(1);
        if (busy_waiters.load() > 0) {
            MutexGuard g(&busy_mutex);
            pthread_cond_broadcast(&busy_cv);
        }
    }
};

// Sleeps until an insertion left its entry after busy_gen was seen, or a
// few milliseconds passed. The count of waiters is raised before busy_gen
// is read again, so a release either sees the waiter or moved busy_gen.
void wait_busy_entry(uint64_t seen) {
    busy_waiters.fetch_add(1);
    {
        MutexGuard g(&busy_mutex);
        if (busy_gen.load() == seen) {
            const timespec until = mono_deadline(BUSY_WAIT_MS);
            pthread_cond_clockwait(&busy_cv, &busy_mutex, CLOCK_MONOTONIC, &until);
        }
    }
    busy_waiters.fetch_sub(1);
}

enum class PassEnd { took, busy, empty };

// One pass of an insertion over the first num entries, first fit: takes
// pieces from every entry that shows room and is not busy until n ids are
// had. took: some pieces were taken; busy: none, but a busy entry showed
// room; empty: no entry had room.
PassEnd take_from_entries(int num, uint32_t n, std::vector<uint64_t>& ids, bool trans) {
    const size_t had = ids.size();
    bool busy = false;
    for (int i = 0; i < num && ids.size() < n; ++i) {
        OvEntry& en = ctl_tab[i];
        if (en.free.load() == 0) continue;
        if (en.busy.exchange(1)) {
            busy = true;
            continue;
        }
        BusyGuard bg{en};
        take_pieces(en, n - static_cast<uint32_t>(ids.size()), ids, trans);
    }
    if (ids.size() > had) return PassEnd::took;
    return busy ? PassEnd::busy : PassEnd::empty;
}

// Writes one piece into its block (held X) and logs it.
void write_piece(Buffer* b, uint64_t id, uint64_t next, const uint8_t* data, uint32_t n) {
    uint8_t* page = b->frame;
    uint8_t* p = page + piece_off(id_piece(id));
    const uint32_t seq = bump_seq(page);
    blk_put16(page, BLK_KIND, 0);
    std::memset(p, 0, piece_size());
    put(p, 0, next);
    put(p, 8, static_cast<int16_t>(n));
    std::memcpy(p + OV_PIECE_HDR, data, n);
    uint8_t rec[18 + 8192] = {};
    const uint32_t len = OV_PIECE_HDR + n;
    xlog_set_header(rec, X_SET_OV_DATA, seq);
    put(rec, 8, id_store(id));
    put(rec, 12, static_cast<uint16_t>(id_blk(id)));
    put(rec, 14, static_cast<uint16_t>(id_piece(id)));
    put(rec, 16, static_cast<uint16_t>(len));
    std::memcpy(rec + 18, p, len);
    reg_buff_redo(b, rec, static_cast<uint16_t>(18 + len));
}

// Locks the block of a piece X into g unless g holds it already.
void lock_piece_blk(BuffGuard& g, uint64_t id, int mode, uint32_t& held_store, uint32_t& held_blk) {
    if (g.b && held_store == id_store(id) && held_blk == id_blk(id)) return;
    const uint32_t blk = id_blk(id);
    Store* s = ov_store(id_store(id));
    if (blk == 0 || blk > bmp_bytes(s) || id_piece(id) > 7) rk_throw(LV_ERROR, ERR_TUP_DATA);
    lock_store_page(g, s, blk, mode);
    if (!g.b) rk_throw(LV_ERROR, ERR_TUP_DATA);
    held_store = id_store(id);
    held_blk = blk;
}

// Writes data over pieces ids in order, chaining them (the last gets
// last_next); returns the bytes written.
void write_pieces(const std::vector<uint64_t>& ids, const uint8_t* data, uint32_t len, uint64_t last_next) {
    const uint32_t per = ov_piece_data();
    std::optional<XlogRoom> room;
    BuffGuard g;
    uint32_t hs = 0, hb = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        // Each block's log room is taken before it is locked.
        if (!g.b || hs != id_store(ids[i]) || hb != id_blk(ids[i])) {
            g.release();
            room.reset();
            room.emplace(piece_run_room(), true);
        }
        lock_piece_blk(g, ids[i], BUF_LOCK_X, hs, hb);
        const uint32_t n = std::min(per, len - static_cast<uint32_t>(i) * per);
        write_piece(g.b, ids[i], i + 1 < ids.size() ? ids[i + 1] : last_next, data + i * per, n);
    }
}

// Sets (took) or clears the bits of mask in bitmap byte j of a store,
// logged, the free count and the entry's hint following; the bits that
// changed. When trans, the change is the current transaction's, logged
// with its undo record.
uint8_t change_bits(Buffer* b0, uint32_t store_no, uint32_t j, uint8_t mask, bool took, bool trans) {
    uint8_t* page = b0->frame;
    const uint8_t byte = page[OV_BMP + j];
    const uint8_t changed = static_cast<uint8_t>(took ? mask & ~byte : mask & byte);
    if (!changed) return 0;
    page[OV_BMP + j] = static_cast<uint8_t>(took ? byte | changed : byte & ~changed);
    const uint32_t n = static_cast<uint32_t>(std::popcount(changed));
    const uint32_t free = took ? get<uint32_t>(page, OV_FREE) - n : get<uint32_t>(page, OV_FREE) + n;
    put(page, OV_FREE, free);
    const BmpUndo undo{changed, static_cast<uint8_t>(took)};
    log_bmp_byte(b0, bump_seq(page), store_no, j, trans ? &undo : nullptr);
    if (OvEntry* e = entry_of(store_no)) e->free = free;
    return changed;
}

// Gives the bits of mask back in the bitmap of store for data block blk;
// when trans, for the current transaction (undoably), holding them.
void free_bits(uint32_t store_no, uint32_t blk, uint8_t mask, bool trans = false) {
    Store* s = ov_store(store_no);
    XlogRoom room(bmp_change_room(), true);
    BuffGuard b0;
    lock_store_page(b0, s, 0, BUF_LOCK_X);
    if (!b0.b) return;
    const uint8_t gone = change_bits(b0.b, store_no, blk - 1, mask, false, trans);
    OvEntry* e = entry_of(store_no);
    if (trans && e && e->held) e->held[blk - 1] = static_cast<uint8_t>(e->held[blk - 1] | gone);
}

// Calls f(store, block, mask) for each run of pieces of ids in one block.
template <class F>
void for_piece_runs(const uint64_t* ids, size_t n, F f) {
    for (size_t i = 0; i < n;) {
        uint8_t mask = 0;
        size_t k = i;
        for (; k < n && id_store(ids[k]) == id_store(ids[i]) && id_blk(ids[k]) == id_blk(ids[i]); ++k)
            mask = static_cast<uint8_t>(mask | 1u << id_piece(ids[k]));
        f(id_store(ids[i]), id_blk(ids[i]), mask);
        i = k;
    }
}

// Frees the pieces of ids, one bitmap change per run of pieces in one block.
void give_back_pieces(const std::vector<uint64_t>& ids) {
    for_piece_runs(ids.data(), ids.size(), [](uint32_t st, uint32_t blk, uint8_t mask) { free_bits(st, blk, mask); });
}

// The pieces of a value in chain order.
std::vector<uint64_t> chain_pieces(uint64_t id) {
    std::vector<uint64_t> out;
    BuffGuard g;
    uint32_t hs = 0, hb = 0;
    while (id != OV_NONE) {
        if (out.size() > 65536) rk_throw(LV_ERROR, ERR_TUP_DATA);
        lock_piece_blk(g, id, BUF_LOCK_S, hs, hb);
        out.push_back(id);
        id = get<uint64_t>(g.page() + piece_off(id_piece(id)), 0);
    }
    return out;
}

// Pieces a transaction frees when it commits: a value (its first piece),
// or pieces listed; once freed, the pieces it holds until the end record
// is placed. Kept in the transaction's memory.
struct CommitFree {
    uint64_t id;
    uint32_t n;
    uint64_t* pieces;
};

void release_held(void* arg) {
    const CommitFree* f = static_cast<const CommitFree*>(arg);
    for_piece_runs(f->pieces, f->n, [](uint32_t st, uint32_t blk, uint8_t mask) {
        OvEntry* e = entry_of(st);
        Store* s = get_store(st);
        if (!e || !e->held || !s) return;
        BuffGuard b0;
        lock_store_page(b0, s, 0, BUF_LOCK_X);
        if (!b0.b) return;
        e->held[blk - 1] = static_cast<uint8_t>(e->held[blk - 1] & ~mask);
        e->free = get<uint32_t>(b0.page(), OV_FREE);
    });
}

// The commit's work: the pieces freed undoably and held; the hold ends
// once the end record is placed, or after the rollback should the commit
// fail.
void commit_free(void* arg) {
    CommitFree* f = static_cast<CommitFree*>(arg);
    if (f->id != OV_NONE) {
        const std::vector<uint64_t> ids = chain_pieces(f->id);
        TransCtl* t = curr_trans();
        f->pieces = static_cast<uint64_t*>(mc_alloc(as_ctx(t->mem), static_cast<uint32_t>(ids.size() * 8)));
        std::copy(ids.begin(), ids.end(), f->pieces);
        f->n = static_cast<uint32_t>(ids.size());
    }
    on_trans_committed(release_held, f);
    on_trans_abort2(release_held, f);
    for_piece_runs(f->pieces, f->n,
                   [](uint32_t st, uint32_t blk, uint8_t mask) { free_bits(st, blk, mask, true); });
}

void push_commit_free(uint64_t id, const std::vector<uint64_t>& pieces) {
    TransCtl* t = curr_trans();
    CommitFree* f = static_cast<CommitFree*>(mc_alloc0(as_ctx(t->mem), sizeof(CommitFree)));
    f->id = id;
    if (!pieces.empty()) {
        f->pieces = static_cast<uint64_t*>(mc_alloc(as_ctx(t->mem), static_cast<uint32_t>(pieces.size() * 8)));
        std::copy(pieces.begin(), pieces.end(), f->pieces);
        f->n = static_cast<uint32_t>(pieces.size());
    }
    on_trans_commit(commit_free, f);
}

// Stores a value chained to next; its pieces taken for the current
// transaction when trans.
uint64_t store_value(const uint8_t* data, uint32_t len, uint64_t next, bool trans) {
    ZV_ASSERT(len >= 1);
    const uint32_t per = ov_piece_data();
    const uint32_t n = (len + per - 1) / per;
    std::vector<uint64_t> ids;
    ids.reserve(n);
    try {
        // Every pass without pieces either waits for a busy entry or leaves
        // the entries it tried at 0, so the passes end: with the pieces, or
        // with a store added once no entry shows room.
        while (ids.size() < n) {
            const uint64_t gen = busy_gen.load();
            const int num = ctl_num.load();
            const PassEnd end = take_from_entries(num, n, ids, trans);
            if (end == PassEnd::busy) wait_busy_entry(gen);
            else if (end == PassEnd::empty) add_ov_store(num);
        }
        write_pieces(ids, data, len, next);
    } catch (const RkError&) {
        // No value names the pieces taken: kept, they would be lost for
        // good. Those of a transaction have undo records, which a rollback
        // runs: given back now, a rollback would free them a second time.
        if (trans) push_commit_free(OV_NONE, ids);
        else give_back_pieces(ids);
        throw;
    }
    return ids[0];
}

// Undo of record 110: the bitmap byte's bits as they were before the
// change, its undone mark placed under the bitmap block's lock.
int undo_ov_bmp(const uint8_t* rec, uint32_t len) {
    if (len != OV_UNDO_LEN) return 0;
    const uint32_t store_no = get<uint32_t>(rec, 24);
    const uint32_t j = get<uint16_t>(rec, 28);
    Store* s = get_store(store_no);
    BuffGuard b0;
    if (s && s->blk_num >= 2 && j < bmp_bytes(s)) lock_store_page(b0, s, 0, BUF_LOCK_X);
    if (!b0.b) {
        reg_sys_trace("undo_ov_bmp", "no bitmap(sto_no=%u byte=%u)", store_no, j);
        return 1;
    }
    change_bits(b0.b, store_no, j, rec[30], rec[31] == 0, false);
    place_undone_mark();
    return 1;
}

// The page of a replayed record locked X, or false (store or tablespace
// missing).
bool replay_blk(BuffGuard& g, uint32_t store_no, uint32_t blk) {
    Store* s = get_store(store_no);
    if (!s) return false;
    lock_store_page(g, s, blk, BUF_LOCK_X);
    return g.b != nullptr;
}

}  // namespace

uint32_t ov_piece_data() { return piece_size() - OV_PIECE_HDR; }

void init_ov_mgr() {
    MutexGuard g(&ov_spin);
    ctl_num.store(0);
    uint32_t no = STO_FIRST;
    for (int steps = 0; no != 0 && steps < OV_MAX_STORES; ++steps) {
        Store* s = get_store(no);
        if (!s || s->blk_num < 2) break;
        BuffGuard b0;
        lock_store_page(b0, s, 0, BUF_LOCK_X);
        if (!b0.b) break;
        // Block 0 of a heap store is a heap page: the chain is not an
        // overflow area (the area starts empty then).
        if (blk_get16(b0.page(), BLK_KIND) != 0) break;
        if (get<uint32_t>(b0.page(), OV_FREE) == 0 && get<uint32_t>(b0.page(), OV_BMP) == 0) format_bmp(b0.b, s);
        add_entry(no, get<uint32_t>(b0.page(), OV_FREE));
        no = s->next_no;
    }
}

void create_ov_area() {
    if (ctl_num.load() == 0) add_ov_store(0);
}

uint64_t insert_ov(const uint8_t* data, uint32_t len) { return store_value(data, len, OV_NONE, false); }

uint64_t insert_ov_linked(const uint8_t* data, uint32_t len, uint64_t next) {
    return store_value(data, len, next, false);
}

uint64_t insert_trans_ov(const uint8_t* data, uint32_t len) { return store_value(data, len, OV_NONE, true); }

void free_ov_at_commit(uint64_t id) {
    if (id != OV_NONE) push_commit_free(id, {});
}

uint32_t copy_ov(uint64_t id, uint8_t* buf, uint32_t len) {
    uint32_t done = 0;
    BuffGuard g;
    uint32_t hs = 0, hb = 0;
    // A chain longer than any value is damaged.
    for (uint32_t steps = 0; id != OV_NONE && done < len; ++steps) {
        if (steps > 65536) rk_throw(LV_ERROR, ERR_TUP_DATA);
        lock_piece_blk(g, id, BUF_LOCK_S, hs, hb);
        const uint8_t* p = g.page() + piece_off(id_piece(id));
        const int16_t used = get<int16_t>(p, 8);
        if (used < 0 || static_cast<uint32_t>(used) > ov_piece_data()) rk_throw(LV_ERROR, ERR_TUP_DATA);
        const uint32_t n = std::min<uint32_t>(len - done, static_cast<uint32_t>(used));
        std::memcpy(buf + done, p + OV_PIECE_HDR, n);
        done += n;
        id = get<uint64_t>(p, 0);
    }
    return done;
}

void delete_ov(uint64_t id) {
    uint32_t store_no = 0, blk = 0;
    uint8_t mask = 0;
    for (uint32_t steps = 0; id != OV_NONE; ++steps) {
        if (steps > 65536) rk_throw(LV_ERROR, ERR_TUP_DATA);
        if (mask && (id_store(id) != store_no || id_blk(id) != blk)) {
            free_bits(store_no, blk, mask);
            mask = 0;
        }
        BuffGuard g;
        uint32_t hs = 0, hb = 0;
        lock_piece_blk(g, id, BUF_LOCK_X, hs, hb);
        store_no = id_store(id);
        blk = id_blk(id);
        mask = static_cast<uint8_t>(mask | 1u << id_piece(id));
        id = get<uint64_t>(g.page() + piece_off(id_piece(id)), 0);
    }
    if (mask) free_bits(store_no, blk, mask);
}

uint64_t replace_ov(uint64_t id, const uint8_t* data, uint32_t len) {
    if (id == OV_NONE) return len ? insert_ov(data, len) : OV_NONE;
    if (len == 0) {
        delete_ov(id);
        return id;
    }
    const uint32_t per = ov_piece_data();
    // The old chain, as far as the new data reach.
    std::vector<uint64_t> old;
    uint64_t rest = id;
    {
        BuffGuard g;
        uint32_t hs = 0, hb = 0;
        while (rest != OV_NONE && old.size() * per < len) {
            if (old.size() > 65536) rk_throw(LV_ERROR, ERR_TUP_DATA);
            lock_piece_blk(g, rest, BUF_LOCK_S, hs, hb);
            old.push_back(rest);
            rest = get<uint64_t>(g.page() + piece_off(id_piece(rest)), 0);
        }
    }
    const uint32_t in_old = std::min<uint32_t>(len, static_cast<uint32_t>(old.size()) * per);
    // The tail beyond the old chain is stored first, so the last old piece
    // can point at it.
    const uint64_t tail = in_old < len ? insert_ov(data + in_old, len - in_old) : OV_NONE;
    write_pieces(old, data, in_old, tail);
    if (rest != OV_NONE) delete_ov(rest);
    return id;
}

int redo_init_ov_bmp(const uint8_t* rec, uint32_t len) {
    if (len != 12) return 0;
    BuffGuard g;
    const uint32_t store_no = get<uint32_t>(rec, 8);
    if (!replay_blk(g, store_no, 0)) return 0;
    const uint32_t seq = xlog_rec_seq(rec);
    if (!xlog_seq_ahead(seq, blk_get32(g.page(), BLK_STAMP) & XLOG_SEQ_MASK)) return 1;
    const Store* s = get_store(store_no);
    blk_put32(g.page(), BLK_STAMP, seq);
    blk_put16(g.page(), BLK_KIND, 0);
    std::memset(g.page() + OV_BMP, 0, bmp_bytes(s));
    put(g.page(), OV_FREE, bmp_bytes(s) * 8);
    return 1;
}

int redo_alloc_ov(const uint8_t* rec, uint32_t len) {
    if (len != 20) return 0;
    BuffGuard g;
    const uint32_t store_no = get<uint32_t>(rec, 8);
    if (!replay_blk(g, store_no, 0)) return 0;
    const uint32_t seq = xlog_rec_seq(rec);
    const uint32_t j = get<uint16_t>(rec, 14);
    if (j >= bmp_bytes(get_store(store_no))) return 0;
    if (!xlog_seq_ahead(seq, blk_get32(g.page(), BLK_STAMP) & XLOG_SEQ_MASK)) return 1;
    blk_put32(g.page(), BLK_STAMP, seq);
    const uint32_t free = get<uint16_t>(rec, 12);
    put(g.page(), OV_FREE, free);
    g.page()[OV_BMP + j] = rec[16];
    for (int i = 0; i < ctl_num.load(); ++i)
        if (ctl_tab[i].store_no == store_no) ctl_tab[i].free = free;
    return 1;
}

int redo_set_ov_data(const uint8_t* rec, uint32_t len) {
    if (len < 18 + OV_PIECE_HDR || get<uint16_t>(rec, 16) != len - 18) return 0;
    const uint32_t piece = get<uint16_t>(rec, 14);
    if (piece > 7 || len - 18 > piece_size()) return 0;
    BuffGuard g;
    if (!replay_blk(g, get<uint32_t>(rec, 8), get<uint16_t>(rec, 12))) return 0;
    const uint32_t seq = xlog_rec_seq(rec);
    if (blk_get16(g.page(), BLK_KIND) != 0) return 1;
    if (!xlog_seq_ahead(seq, blk_get32(g.page(), BLK_STAMP) & XLOG_SEQ_MASK)) return 1;
    blk_put32(g.page(), BLK_STAMP, seq);
    std::memcpy(g.page() + piece_off(piece), rec + 18, len - 18);
    return 1;
}

void init_ov_xlog() {
    register_xlog_type(X_INIT_OV_BMP, "format overflow bitmap", redo_init_ov_bmp);
    register_xlog_type(X_ALLOC_OV, "overflow bitmap byte", redo_alloc_ov);
    register_xlog_type(X_SET_OV_DATA, "overflow piece", redo_set_ov_data);
    register_xlog_type(X_UNDO_OV_BMP, "undo overflow bitmap byte", nullptr, undo_ov_bmp);
}

}  // namespace zv::access
