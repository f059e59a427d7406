// Rolling back a control record (undo record 108): the slot gets the
// record's earlier version back, and the slots the rolled-back version
// took beyond that version go back to their bitmaps. Taking slots is
// logged for replay only; the control record that names them is what a
// rollback meets, so its undo is where they are given back, on a live
// rollback and on the rollback of recovery alike.
//
// Order: the slots to give back are gathered first (index slots are read,
// each under its own block lock), then block 0 of every store of this
// node concerned is locked X, in store number order, then the record's
// block. The bits are cleared and logged, the record is restored and
// logged, and only then are the bitmaps released: no other transaction
// can take a freed slot before the restored record is in the log. A crash
// between the two leaves a log whose repeated rollback clears the same
// bits again, which changes nothing. Slots in stores whose primary copy is
// on another node are freed afterwards through that node.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "access/lob/lob_index.h"
#include "access/lob/lob_let.h"
#include "access/lob/lob_route.h"
#include "access/lob/lob_xlog.h"
#include "access/store/store.h"
#include "access/store/store_blk.h"
#include "runtime/byte_at.h"
#include "runtime/error.h"
#include "storage/buffer/buff_guard.h"

namespace zv::access {

namespace {

using byte_at::get;

// Whether a control record is a live object whose first slot is id, with
// a slot count three index levels can hold.
bool live(const LobCtl& c, LobId id) {
    const uint64_t p = lob_idx_entries();
    return c.pieces[0] == id && c.flag == 0 && c.slots >= 1 && c.slots <= LOB_DIRECT + p + p * p + p * p * p;
}

// The record to restore: the earlier version old, except that a record
// the object's deletion marked keeps its mark (the deletion freed its
// slots), and that a version with fewer slots than old (a delayed
// truncation freed the others) keeps its slot count, its positions past
// it and a length those slots hold.
LobCtl restored(const LobCtl& cur, const LobCtl& old, LobId id) {
    LobCtl back = old;
    if (cur.pieces[0] != id) return back;
    if (cur.flag != 0) back.flag = cur.flag;
    if (old.pieces[0] == id && cur.slots >= 1 && cur.slots < old.slots) {
        back.slots = cur.slots;
        for (uint32_t k = cur.slots; k < LOB_DIRECT; ++k) back.pieces[k] = cur.pieces[k];
        const uint64_t room = uint64_t{cur.slots} * lob_slot_data() - LOB_CTL_SIZE;
        back.length = static_cast<uint32_t>(std::min<uint64_t>(back.length, room));
    }
    return back;
}

// The slots to give back, by store: those of this node's stores (by store
// number) and those to free through another node.
struct GiveBack {
    struct Local {
        Store* s;
        LobPositions pos;
    };
    std::map<uint32_t, Local> here;
    LobPositions far;
};

// What cur names beyond old, sorted into stores. Positions that cannot be
// slots of their store are left out; a step that fails (a store that
// cannot be read) gives nothing back: space is lost, no slot is freed
// that may still be in use.
GiveBack plan_give_back(const LobCtl& cur, const LobCtl& old) {
    GiveBack out;
    const int level = ex_run([&] {
        LobPositions all = lob_grown_positions(cur, old);
        std::sort(all.begin(), all.end());
        for (size_t i = 0; i < all.size();) {
            const uint32_t g = lob_pos_gstore(all[i]);
            size_t j = i;
            while (j < all.size() && lob_pos_gstore(all[j]) == g) ++j;
            Store* s = lob_local_primary(g);
            if (!s) {
                out.far.insert(out.far.end(), all.begin() + static_cast<long>(i), all.begin() + static_cast<long>(j));
            } else {
                GiveBack::Local& l = out.here.try_emplace(s->store_no, GiveBack::Local{s, {}}).first->second;
                for (size_t k = i; k < j; ++k) {
                    const uint32_t blk = lob_pos_block(all[k]);
                    if (blk != 0 && (blk - 1) / 2 < let_bmp_bytes(s) && lob_pos_slot(all[k]) <= 3) l.pos.push_back(all[k]);
                }
            }
            i = j;
        }
    });
    if (level != 0) out = GiveBack{};
    return out;
}

// Copies the control record of a slot.
bool read_ctl(const Store* s, uint32_t blk, uint32_t slot, LobCtl& out) {
    BuffGuard g;
    lock_store_page(g, s, blk, BUF_LOCK_S);
    if (!g.b) return false;
    std::memcpy(&out, g.page() + let_slot_off(slot) + LET_SLOT_HDR, LOB_CTL_SIZE);
    return true;
}

}  // namespace

int undo_set_lob_ctl(const uint8_t* rec, uint32_t len) {
    if (len != LOB_UNDO_OLD + LOB_CTL_SIZE) return 0;
    const uint32_t blk = get<uint16_t>(rec, LOB_UNDO_BODY + 4), slot = get<uint16_t>(rec, LOB_UNDO_BODY + 6);
    if (slot > 3) return 0;
    Store* s = let_undo_store(rec);
    if (!s) return 1;
    const LobId id = lob_make_pos(s->gsto_no, blk, slot);
    LobCtl old, cur;
    std::memcpy(&old, rec + LOB_UNDO_OLD, LOB_CTL_SIZE);
    if (!read_ctl(s, blk, slot, cur)) return 1;
    // The record the undo takes back names this undo record as its
    // previous version; anything else means the slot was freed (the object
    // was deleted or truncated) and written again, by another transaction
    // or by this one: nothing here is the saved record's.
    if (!let_undoing(cur.undo_pos)) return 1;
    // Only the primary copy gives slots back; a mirror gets the bitmap
    // changes from it. An earlier version that is no live object of this
    // slot (the zeroed record a creation saves over) names no slot.
    GiveBack back;
    if (store_state(s) == STA_PRIMARY && live(cur, id)) back = plan_give_back(cur, live(old, id) ? old : LobCtl{});
    std::deque<BuffGuard> bmps;
    for (auto& [no, l] : back.here) {
        bmps.emplace_back();
        lock_store_page(bmps.back(), l.s, 0, BUF_LOCK_X);
    }
    BuffGuard g;
    lock_store_page(g, s, blk, BUF_LOCK_X);
    if (!g.b) return 1;
    // The slot was read before the locks were taken: a record that changed
    // meanwhile was freed (the object was deleted) and written again by
    // another transaction, and is not this record's to restore or free.
    if (std::memcmp(g.page() + let_slot_off(slot) + LET_SLOT_HDR, &cur, LOB_CTL_SIZE) != 0) return 1;
    auto b0 = bmps.begin();
    for (auto& [no, l] : back.here) {
        if (b0->b && !l.pos.empty()) let_free_bits(l.s, b0->b, l.pos.data(), static_cast<int>(l.pos.size()));
        ++b0;
    }
    const LobCtl put = restored(cur, old, id);
    const uint32_t seq = let_stamp(s, g.b, false);
    let_apply_ctl(g.page(), slot, reinterpret_cast<const uint8_t*>(&put));
    xlog_set_lob_ctl(g.b, seq, s->store_no, blk, slot);
    g.release();
    bmps.clear();
    if (!back.far.empty())
        ex_run([&] { free_lob_positions(back.far.data(), static_cast<int>(back.far.size())); });
    return 1;
}

}  // namespace zv::access
