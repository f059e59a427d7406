// Large-object lets, single slots: zeroing, index entries, and the control
// record (opening for reading or writing, saving with an undo record).
#include <cstddef>
#include <cstring>
#include <optional>

#include "access/lob/lob_let.h"
#include "access/lob/lob_route.h"
#include "access/lob/lob_xlog.h"
#include "access/store/store_blk.h"
#include "access/store/store_lsn.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "storage/buffer/buff_guard.h"
#include "storage/page/blk.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog_read.h"
#include "txn/log/xlog_type.h"
#include "txn/trans/snapshot.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

uint64_t* entries(uint8_t* slot) { return reinterpret_cast<uint64_t*>(slot + LET_SLOT_HDR); }

uint32_t ctl_stamp(const uint8_t* ctl) { return uint32_t{ctl[12]} << 16 | uint32_t{ctl[13]} << 8 | ctl[14]; }
void set_ctl_stamp(uint8_t* ctl, uint32_t v) {
    ctl[12] = static_cast<uint8_t>(v >> 16);
    ctl[13] = static_cast<uint8_t>(v >> 8);
    ctl[14] = static_cast<uint8_t>(v);
}

// Whether the control record at ctl names the slot id as its first piece.
bool names_slot(const uint8_t* ctl, LobId id) {
    uint64_t first;
    std::memcpy(&first, ctl + offsetof(LobCtl, pieces), 8);
    return first == id;
}

// The version of a control record the caller's snapshot sees, following
// its undo records back. ERR_BI_LOST when that version is gone.
void visible_ctl(LobCtl& out) {
    for (uint32_t steps = 0;; ++steps) {
        if (let_visible(let_get48(out.trx_id))) return;
        uint64_t at = let_get48(out.undo_pos);
        if (at == LET_NO_UNDO || steps > (1u << 24)) rk_throw(LV_ERROR, ERR_BI_LOST);
        uint16_t len = 0;
        uint8_t* rec = read_x(1, &at, &len);
        if (!rec || xlog_rec_type(rec) != X_UNDO_LOB_CTL || len != 32 + LOB_CTL_SIZE) rk_throw(LV_ERROR, ERR_BI_LOST);
        std::memcpy(&out, rec + 32, LOB_CTL_SIZE);
        mc_free(curr_mem(), rec);
    }
}

}  // namespace

bool let_visible(uint64_t tid) { return is_visible_trans(tid) != 0; }

bool let_undoing(const uint8_t* p) {
    const uint64_t at = curr_trans()->undo_at;
    return at != XPOS_NONE && let_get48(p) == (at & LET_NO_UNDO);
}

uint8_t* let_lock_slot(BuffGuard& g, const Store* s, uint64_t pos, int mode, uint32_t& held) {
    const uint32_t blk = lob_pos_block(pos), slot = lob_pos_slot(pos);
    if (blk == 0 || blk >= s->blk_num || slot > 3 || (blk - 1) / 2 >= let_bmp_bytes(s) ||
        lob_pos_offset(pos) >= lob_slot_data())
        rk_throw(LV_ERROR, ERR_INVALID_LOB);
    if (!g.b || held != blk) {
        lock_store_page(g, s, blk, mode);
        if (!g.b) rk_throw(LV_ERROR, ERR_INVALID_LOB);
        held = blk;
    }
    return g.page() + let_slot_off(slot);
}

// The log room (XlogRoom) of a record of bytes bytes naming a slot's block
// (its image reserved), taken before the block is locked: the checkpoint
// that frees room flushes it.
uint64_t slot_room(uint64_t bytes) { return blk_change_room(1, bytes, 1); }

int loblet_init_meta(Store* s, uint64_t position) {
    TransLockGuard lk(store_lock_id(s->store_no), LOCK_IX, -1, true);
    if (store_state(s) != STA_PRIMARY) return LET_NOT_PRIMARY;
    XlogRoom room(slot_room(64), true);
    BuffGuard g;
    uint32_t held = 0;
    let_lock_slot(g, s, position, BUF_LOCK_X, held);
    const uint32_t seq = let_stamp(s, g.b, true);
    let_apply_zero_slot(g.page(), lob_pos_slot(position));
    xlog_init_lob_meta(g.b, seq, s->store_no, held, lob_pos_slot(position));
    return 0;
}

int loblet_get_lob_meta_idx(Store* s, uint64_t index_slot, short n, uint64_t& out) {
    out = 0;
    if (store_state(s) != STA_PRIMARY) return LET_NOT_PRIMARY;
    if (n < 0 || static_cast<uint32_t>(n) >= lob_idx_entries()) rk_throw(LV_ERROR, ERR_INVALID_LOB);
    BuffGuard g;
    uint32_t held = 0;
    std::memcpy(&out, entries(let_lock_slot(g, s, index_slot, BUF_LOCK_S, held)) + n, 8);
    if (out != 0) return 0;
    g.release();
    const uint64_t made = create_lob_meta_blk(s->gsto_no);
    XlogRoom room(slot_room(64), true);
    uint8_t* slot = let_lock_slot(g, s, index_slot, BUF_LOCK_X, held);
    std::memcpy(&out, entries(slot) + n, 8);
    if (out != 0) {
        // Another writer filled the entry meanwhile: the new slot goes back.
        g.release();
        if (made) free_lob_positions(&made, 1);
        return 0;
    }
    out = made;
    const uint32_t seq = let_stamp(s, g.b, false);
    let_apply_idx(g.page(), lob_pos_slot(index_slot), static_cast<uint32_t>(n), &out, 1);
    xlog_reg_set_lob_idx(g.b, seq, s->store_no, held, lob_pos_slot(index_slot), static_cast<uint32_t>(n), 1);
    return 0;
}

int loblet_reg_lob_idx(Store* s, uint64_t index_slot, int first, const uint64_t* positions, int n) {
    TransLockGuard lk(store_lock_id(s->store_no), LOCK_IX, -1, true);
    if (store_state(s) != STA_PRIMARY) return LET_NOT_PRIMARY;
    if (first < 0 || n < 0 || static_cast<uint32_t>(first) + static_cast<uint32_t>(n) > lob_idx_entries())
        rk_throw(LV_ERROR, ERR_INVALID_LOB);
    XlogRoom room(slot_room(64 + 8 * static_cast<uint64_t>(n)), true);
    BuffGuard g;
    uint32_t held = 0;
    let_lock_slot(g, s, index_slot, BUF_LOCK_X, held);
    const uint32_t seq = let_stamp(s, g.b, false);
    let_apply_idx(g.page(), lob_pos_slot(index_slot), static_cast<uint32_t>(first), positions,
                  static_cast<uint32_t>(n));
    xlog_reg_set_lob_idx(g.b, seq, s->store_no, held, lob_pos_slot(index_slot), static_cast<uint32_t>(first),
                         static_cast<uint32_t>(n));
    return 0;
}

int loblet_get_lob_idx(Store* s, uint64_t index_slot, int first, uint64_t* out, int n) {
    if (store_state(s) != STA_PRIMARY) return LET_NOT_PRIMARY;
    if (first < 0 || n < 0 || static_cast<uint32_t>(first) + static_cast<uint32_t>(n) > lob_idx_entries())
        rk_throw(LV_ERROR, ERR_INVALID_LOB);
    BuffGuard g;
    uint32_t held = 0;
    std::memcpy(out, entries(let_lock_slot(g, s, index_slot, BUF_LOCK_S, held)) + first, 8 * static_cast<size_t>(n));
    return 0;
}

int loblet_open_lob(Store* s, LobId id, LobCtl& out, bool for_write) {
    lock(store_lock_id(s->store_no), LOCK_IX, -1);
    if (store_state(s) != STA_PRIMARY) return LET_NOT_PRIMARY;
    // A writer's stamp logs the block's image when due, holding it X.
    std::optional<XlogRoom> room;
    if (for_write) room.emplace(slot_room(0), true);
    BuffGuard g;
    uint32_t held = 0;
    uint8_t* ctl = let_lock_slot(g, s, id, for_write ? BUF_LOCK_X : BUF_LOCK_S, held) + LET_SLOT_HDR;
    if (!for_write) {
        std::memcpy(&out, ctl, LOB_CTL_SIZE);
        g.release();
        visible_ctl(out);
        return 0;
    }
    const TransCtl* t = curr_trans();
    const uint32_t own = static_cast<uint32_t>(t->tid & 0xFFFFFF);
    // A slot whose record does not name it (a bad LobId, or a slot freed
    // and taken again while waiting) holds no object: its stamp bytes are
    // another object's data or index entries, never to be waited on or set.
    auto no_object = [&] {
        if (names_slot(ctl, id)) return false;
        std::memset(&out, 0, LOB_CTL_SIZE);
        return true;
    };
    if (no_object()) return 0;
    // Wait for the transaction holding the object for writing to end; a
    // stamp whose transaction holds no lock is left over.
    for (uint32_t stamp = ctl_stamp(ctl); stamp != own && stamp != 0;) {
        if (wait_unlock(trans_lock_id(stamp), 0) != 0) break;
        g.release();
        if (wait_unlock(trans_lock_id(stamp), -1) == 0) rk_throw(LV_ERROR, ERR_LOCK_WAIT);
        ctl = let_lock_slot(g, s, id, BUF_LOCK_X, held) + LET_SLOT_HDR;
        if (no_object()) return 0;
        const uint32_t now = ctl_stamp(ctl);
        if (now == stamp) break;
        stamp = now;
    }
    const bool visible = let_visible(let_get48(ctl + 6));
    if (!visible && t->iso_level > ISO_READ_COMMITTED) rk_throw(LV_ERROR, ERR_SERIALIZE);
    set_ctl_stamp(ctl, own);
    // The stamp has no record of its own; a torn write of the block would
    // leave it beyond repair without an image since the checkpoint.
    reg_buff_first_image(g.b);
    // A writer works on the newest committed record, also one committed
    // after its snapshot (read committed): that is the object's content.
    if (ctl[15] == 0) {
        std::memcpy(&out, ctl, LOB_CTL_SIZE);
    } else {
        std::memset(&out, 0, LOB_CTL_SIZE);
    }
    return 0;
}

int loblet_save_lob_ctl(Store* s, LobCtl* ctl) {
    lock(store_lock_id(s->store_no), LOCK_IX, -1);
    if (store_state(s) != STA_PRIMARY) return LET_NOT_PRIMARY;
    // The record and its undo record (with a command mark due ahead of it).
    XlogRoom room(slot_room(2 * (LOB_CTL_SIZE + 64)) + slot_room(512), true);
    BuffGuard g;
    uint32_t held = 0;
    const LobId id = ctl->pieces[0];
    let_lock_slot(g, s, id, BUF_LOCK_X, held);
    const uint32_t slot = lob_pos_slot(id);
    const uint64_t u = undo_reg_lob_ctl(g.b, s->store_no, held, slot);
    let_put48(ctl->undo_pos, u ? u : LET_NO_UNDO);
    let_put48(ctl->trx_id, curr_trans()->tid);
    const uint32_t seq = let_stamp(s, g.b, true);
    let_apply_ctl(g.page(), slot, reinterpret_cast<const uint8_t*>(ctl));
    xlog_set_lob_ctl(g.b, seq, s->store_no, held, slot);
    return 0;
}

}  // namespace zv::access
