// The log records of large-object stores: applying changes to blocks,
// writing the redo and undo records, replaying the one and rolling back
// with the other. Replay takes only the block's buffer; undo works as the
// change did (block X, counter, a redo record of what it restores), so that
// a crash during a rollback replays the undo too.
#include "access/lob/lob_xlog.h"

#include <cstring>
#include <memory>
#include <vector>

#include "access/lob/lob_let.h"
#include "access/store/store_blk.h"
#include "access/store/store_lsn.h"
#include "runtime/byte_at.h"
#include "runtime/sys_state.h"
#include "storage/buffer/buff_guard.h"
#include "storage/page/blk.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog_put.h"
#include "txn/log/xlog_type.h"
#include "txn/trans/trans.h"
#include "txn/trans/trans_xlog.h"

namespace zv::access {

namespace {

using byte_at::put;
using byte_at::get;

// The length of a bitmap record (X_ALLOC_LOB): one byte of the bitmap.
constexpr uint32_t ALLOC_REC_LEN = 20;

uint8_t* slot_at(uint8_t* page, uint32_t slot) { return page + let_slot_off(slot); }
uint32_t slot_in_use(const uint8_t* s) { return get<uint16_t>(s, LET_IN_USE); }

// A record buffer of len zeroed bytes.
struct RecBuf {
    std::unique_ptr<uint8_t[]> p;
    explicit RecBuf(uint32_t len) : p(new uint8_t[len]()) {}
    uint8_t* get() { return p.get(); }
};

void put_place(uint8_t* rec, uint8_t type, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot) {
    xlog_set_header(rec, type, seq);
    put(rec, 8, store_no);
    put(rec, 12, static_cast<uint16_t>(blk));
    put(rec, 14, static_cast<uint16_t>(slot));
}

uint64_t place_undo(const Buffer* b, uint8_t* rec, uint8_t type, uint32_t len, uint32_t store_no, uint32_t blk,
                    uint32_t slot) {
    TransCtl* t = curr_trans();
    place_due_cmd_mark(t);
    make_undo_hdr(rec, type, XUndoHdr{t->last_undo, t->tid});
    put(rec, LOB_UNDO_BODY, store_no);
    put(rec, LOB_UNDO_BODY + 4, static_cast<uint16_t>(blk));
    put(rec, LOB_UNDO_BODY + 6, static_cast<uint16_t>(slot));
    t->cmd_wrote = 1;
    const uint64_t pos = reg_redo_item(rec, static_cast<uint16_t>(len));
    if (pos) {
        t->last_undo = pos;
        add_undo_debt(len, b);
    }
    // Before the slot changes: a failure here leaves a record whose undo
    // finds the slot not naming it and changes nothing.
    check_log_held();
    return pos;
}

// Whether a slot record's block and slot may be a slot of its store (a
// missing store is the replay's own answer).
bool slot_place_ok(const uint8_t* rec) {
    const Store* s = get_store(get<uint32_t>(rec, 8));
    const uint32_t blk = get<uint16_t>(rec, 12);
    return !s || (blk != 0 && blk < s->blk_num && get<uint16_t>(rec, 14) <= 3);
}

// A replayed change of a slot block marks the block as changed.
void mark_changed(uint8_t* page) {
    blk_put16(page, BLK_KIND, static_cast<uint16_t>(blk_get16(page, BLK_KIND) | LET_KIND_CHANGED));
}

// Replays a change of one slot (block and slot at bytes 12 and 14):
// apply(page, slot) when the record is newer than the block.
template <class Apply>
int replay_slot(const uint8_t* rec, Apply apply) {
    if (!slot_place_ok(rec)) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12));
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    if (r.newer(seq)) {
        apply(r.page(), get<uint16_t>(rec, 14));
        r.done(seq);
        mark_changed(r.page());
    }
    return 1;
}

// Whether a slot image (header and data in use) fits a slot.
bool slot_image_ok(const uint8_t* hdr, uint32_t avail) {
    return avail >= LET_SLOT_HDR && slot_in_use(hdr) <= lob_slot_data() && slot_in_use(hdr) == avail - LET_SLOT_HDR;
}

// Whether a slot image (header and data in use) holds a control record
// naming the slot at pos as its first piece.
bool names_itself(const uint8_t* slot, uint64_t pos) {
    if (slot_in_use(slot) < LOB_CTL_SIZE) return false;
    LobCtl c;
    std::memcpy(&c, slot + LET_SLOT_HDR, LOB_CTL_SIZE);
    return c.pieces[0] == pos;
}

// The store of an undo record, its block locked X; null when there is
// nothing to undo there.
Store* undo_blk(const uint8_t* rec, BuffGuard& g) {
    Store* s = let_undo_store(rec);
    if (!s) return nullptr;
    lock_store_page(g, s, get<uint16_t>(rec, LOB_UNDO_BODY + 4), BUF_LOCK_X);
    return g.b ? s : nullptr;
}

}  // namespace

Store* let_undo_store(const uint8_t* rec) {
    Store* s = get_store(get<uint32_t>(rec, LOB_UNDO_BODY));
    const uint32_t blk = get<uint16_t>(rec, LOB_UNDO_BODY + 4);
    if (!s || (store_state(s) != STA_PRIMARY && store_state(s) != STA_MIRROR) || blk == 0 || blk >= s->blk_num)
        return nullptr;
    if (sys_state.load() == SYS_RECOVERING) note_store_repaired(s);
    return s;
}

void let_apply_init_bmp(uint8_t* page, const Store* s) {
    const uint32_t n = let_bmp_bytes(s);
    std::memset(page + LET_AREA, 0, blk_size() - LET_AREA);
    uint32_t total = n * 8;
    // The upper half of the last byte would be block blk_num, which the
    // store does not have.
    if (n == s->blk_num / 2u && n > 0) {
        page[LET_AREA + n - 1] = 0xF0;
        total -= 4;
    }
    put(page, LET_TOTAL, total);
    put(page, LET_FREE, total);
    blk_put16(page, BLK_KIND, static_cast<uint16_t>(blk_get16(page, BLK_KIND) | LET_KIND_BMP));
}

void let_apply_zero_slot(uint8_t* page, uint32_t slot) { std::memset(slot_at(page, slot), 0, lob_slot_size()); }

void let_apply_alloc(uint8_t* page, uint32_t free_slots, uint32_t k, uint8_t value) {
    put(page, LET_FREE, free_slots);
    page[LET_AREA + k] = value;
}

void let_apply_ctl(uint8_t* page, uint32_t slot, const uint8_t* ctl) {
    std::memcpy(slot_at(page, slot) + LET_SLOT_HDR, ctl, LOB_CTL_SIZE);
}

void let_apply_idx(uint8_t* page, uint32_t slot, uint32_t first, const uint64_t* positions, uint32_t n) {
    std::memcpy(slot_at(page, slot) + LET_SLOT_HDR + 8 * first, positions, 8 * n);
}

void let_apply_data(uint8_t* page, uint32_t slot, const uint8_t* hdr_and_data) {
    std::memcpy(slot_at(page, slot), hdr_and_data, LET_SLOT_HDR + slot_in_use(hdr_and_data));
}

uint32_t let_stamp(Store* s, Buffer* b, bool kind) {
    const uint32_t seq = bump_store_lsn(s);
    blk_put32(b->frame, BLK_STAMP, seq);
    if (kind) blk_put16(b->frame, BLK_KIND, static_cast<uint16_t>(blk_get16(b->frame, BLK_KIND) | LET_KIND_CHANGED));
    return seq;
}

void xlog_init_lob_bmp(Buffer* b, uint32_t seq, uint32_t store_no) {
    uint8_t rec[12] = {};
    xlog_set_header(rec, X_INIT_LOB_BMP, seq);
    put(rec, 8, store_no);
    reg_buff_redo(b, rec, sizeof rec);
}

void xlog_init_lob_meta(Buffer* b, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot) {
    uint8_t rec[16] = {};
    put_place(rec, X_INIT_LOB_META, seq, store_no, blk, slot);
    reg_buff_redo(b, rec, sizeof rec);
}

void xlog_alloc_lob(Buffer* b, uint32_t seq, uint32_t store_no, uint32_t k) {
    uint8_t rec[ALLOC_REC_LEN] = {};
    xlog_set_header(rec, X_ALLOC_LOB, seq);
    put(rec, 8, store_no);
    put(rec, 12, static_cast<uint16_t>(get<uint32_t>(b->frame, LET_FREE)));
    put(rec, 14, static_cast<uint16_t>(k));
    rec[16] = b->frame[LET_AREA + k];
    reg_buff_redo(b, rec, sizeof rec);
}

void add_alloc_undo_debt(const Buffer* b0, uint32_t n) {
    if (n) add_undo_debt(n * (ALLOC_REC_LEN + XFRAME_EXTRA), b0);
}

void xlog_set_lob_ctl(Buffer* b, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot) {
    uint8_t rec[16 + LOB_CTL_SIZE] = {};
    put_place(rec, X_SET_LOB_CTL, seq, store_no, blk, slot);
    std::memcpy(rec + 16, slot_at(b->frame, slot) + LET_SLOT_HDR, LOB_CTL_SIZE);
    reg_buff_redo(b, rec, sizeof rec);
}

void xlog_reg_set_lob_idx(Buffer* b, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot, uint32_t first,
                          uint32_t n) {
    const uint32_t len = 24 + 8 * n;
    RecBuf rec(len);
    put_place(rec.get(), X_SET_LOB_IDX, seq, store_no, blk, slot);
    put(rec.get(), 16, first);
    put(rec.get(), 20, n);
    std::memcpy(rec.get() + 24, slot_at(b->frame, slot) + LET_SLOT_HDR + 8 * first, 8 * n);
    reg_buff_redo(b, rec.get(), static_cast<uint16_t>(len));
}

void xlog_reg_set_lob_data(Buffer* b, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot) {
    const uint8_t* sl = slot_at(b->frame, slot);
    const uint32_t len = 16 + LET_SLOT_HDR + slot_in_use(sl);
    RecBuf rec(len);
    put_place(rec.get(), X_SET_LOB_DATA, seq, store_no, blk, slot);
    std::memcpy(rec.get() + 16, sl, LET_SLOT_HDR + slot_in_use(sl));
    reg_buff_redo(b, rec.get(), static_cast<uint16_t>(len));
}

uint64_t undo_reg_lob_ctl(const Buffer* b, uint32_t store_no, uint32_t blk, uint32_t slot) {
    uint8_t rec[LOB_UNDO_OLD + LOB_CTL_SIZE] = {};
    std::memcpy(rec + LOB_UNDO_OLD, slot_at(b->frame, slot) + LET_SLOT_HDR, LOB_CTL_SIZE);
    return place_undo(b, rec, X_UNDO_LOB_CTL, sizeof rec, store_no, blk, slot);
}

uint64_t undo_reg_replace_lob_data(const Buffer* b, uint32_t store_no, uint32_t blk, uint32_t slot) {
    const uint8_t* sl = slot_at(b->frame, slot);
    const uint32_t n = LET_SLOT_HDR + std::min<uint32_t>(slot_in_use(sl), lob_slot_data());
    RecBuf rec(LOB_UNDO_OLD + n);
    std::memcpy(rec.get() + LOB_UNDO_OLD, sl, n);
    // A damaged count is kept as the bytes that were there.
    put(rec.get(), LOB_UNDO_OLD + LET_IN_USE, static_cast<uint16_t>(n - LET_SLOT_HDR));
    return place_undo(b, rec.get(), X_UNDO_LOB_DATA, LOB_UNDO_OLD + n, store_no, blk, slot);
}

int redo_init_lob_bmp(const uint8_t* rec, uint32_t len) {
    if (len != 12) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), 0);
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    if (r.newer(seq)) {
        let_apply_init_bmp(r.page(), r.s);
        r.done(seq);
    }
    return 1;
}

int redo_init_lob_meta(const uint8_t* rec, uint32_t len) {
    if (len != 16) return 0;
    return replay_slot(rec, [](uint8_t* page, uint32_t slot) { let_apply_zero_slot(page, slot); });
}

int redo_alloc_lob(const uint8_t* rec, uint32_t len) {
    if (len != ALLOC_REC_LEN) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), 0);
    if (!r.live) return r.ok;
    const uint32_t k = get<uint16_t>(rec, 14);
    if (k >= let_bmp_bytes(r.s)) return 0;
    const uint32_t seq = xlog_rec_seq(rec);
    if (r.newer(seq)) {
        let_apply_alloc(r.page(), get<uint16_t>(rec, 12), k, rec[16]);
        // Taking slots marks block 0 as changed; freeing follows a take.
        r.done(seq);
        mark_changed(r.page());
    }
    return 1;
}

int redo_set_lob_ctl(const uint8_t* rec, uint32_t len) {
    if (len != 16 + LOB_CTL_SIZE) return 0;
    return replay_slot(rec, [&](uint8_t* page, uint32_t slot) { let_apply_ctl(page, slot, rec + 16); });
}

int redo_set_lob_idx(const uint8_t* rec, uint32_t len) {
    if (len < 24) return 0;
    const uint32_t first = get<uint32_t>(rec, 16), n = get<uint32_t>(rec, 20);
    if (n > lob_idx_entries() || first > lob_idx_entries() - n || len != 24 + 8 * n) return 0;
    return replay_slot(rec, [&](uint8_t* page, uint32_t slot) {
        std::unique_ptr<uint64_t[]> pos(new uint64_t[n]);
        std::memcpy(pos.get(), rec + 24, 8 * n);
        let_apply_idx(page, slot, first, pos.get(), n);
    });
}

int redo_set_lob_data(const uint8_t* rec, uint32_t len) {
    if (len < 16 || !slot_image_ok(rec + 16, len - 16)) return 0;
    return replay_slot(rec, [&](uint8_t* page, uint32_t slot) { let_apply_data(page, slot, rec + 16); });
}

int undo_set_lob_data(const uint8_t* rec, uint32_t len) {
    if (len < LOB_UNDO_OLD || !slot_image_ok(rec + LOB_UNDO_OLD, len - LOB_UNDO_OLD)) return 0;
    const uint32_t slot = get<uint16_t>(rec, LOB_UNDO_BODY + 6);
    if (slot > 3) return 0;
    BuffGuard g;
    Store* s = undo_blk(rec, g);
    if (!s) return 1;
    uint8_t* now = slot_at(g.page(), slot);
    // The rewrite being taken back left this record's position in the slot
    // header; any other means the slot was freed and written again.
    if (!let_undoing(now)) return 1;
    std::vector<uint8_t> img(rec + LOB_UNDO_OLD, rec + len);
    // An object's first slot keeps the control record it has: its
    // versions are undone by their own records, and a record that a
    // deletion marked or a truncation shortened must stay so.
    const uint32_t blk = get<uint16_t>(rec, LOB_UNDO_BODY + 4);
    if (names_itself(now, lob_make_pos(s->gsto_no, blk, slot)) &&
        names_itself(img.data(), lob_make_pos(s->gsto_no, blk, slot)))
        std::memcpy(img.data() + LET_SLOT_HDR, now + LET_SLOT_HDR, LOB_CTL_SIZE);
    const uint32_t seq = let_stamp(s, g.b, false);
    let_apply_data(g.page(), slot, img.data());
    xlog_reg_set_lob_data(g.b, seq, s->store_no, blk, slot);
    return 1;
}

void init_lob_xlog() {
    register_xlog_type(X_INIT_LOB_BMP, "format large-object bitmap", redo_init_lob_bmp);
    register_xlog_type(X_INIT_LOB_META, "zero large-object slot", redo_init_lob_meta);
    register_xlog_type(X_ALLOC_LOB, "large-object bitmap byte", redo_alloc_lob);
    register_xlog_type(X_SET_LOB_CTL, "large-object control record", redo_set_lob_ctl);
    register_xlog_type(X_SET_LOB_IDX, "large-object index entries", redo_set_lob_idx);
    register_xlog_type(X_SET_LOB_DATA, "large-object slot data", redo_set_lob_data);
    register_xlog_type(X_UNDO_LOB_CTL, "undo large-object control record", nullptr, undo_set_lob_ctl);
    register_xlog_type(X_UNDO_LOB_DATA, "undo large-object slot data", nullptr, undo_set_lob_data);
}

}  // namespace zv::access
