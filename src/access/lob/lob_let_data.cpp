// Large-object lets, slot data: writing new pieces, rewriting pieces with
// their earlier content kept for rollback and older snapshots, and reading
// the version a snapshot sees. One block lock serves every consecutive
// position in the same block.
#include <algorithm>
#include <cstring>
#include <optional>

#include "access/lob/lob_let.h"
#include "access/lob/lob_xlog.h"
#include "access/store/store_lsn.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "storage/buffer/buff_guard.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog_read.h"
#include "txn/log/xlog_type.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

uint16_t in_use(const uint8_t* slot) {
    uint16_t v;
    std::memcpy(&v, slot + LET_IN_USE, 2);
    return v;
}

// The log room (XlogRoom) of writing the four slots of a block: per slot
// its record and the undo record of its earlier content (with a command
// mark due ahead of it), each naming the block. Taken before the block is
// locked: the checkpoint that frees room flushes it.
uint64_t block_data_room() { return 4 * blk_change_room(2, 2 * (uint64_t{lob_slot_size()} + 64) + 512, 3); }

int put_data(Store* s, const uint64_t* positions, int n, const char* data, int len, int& done, bool keep_old) {
    done = 0;
    lock(store_lock_id(s->store_no), LOCK_IX, -1);
    if (store_state(s) != STA_PRIMARY) return LET_NOT_PRIMARY;
    const uint64_t tid = curr_trans()->tid;
    const uint32_t d = lob_slot_data();
    std::optional<XlogRoom> room;
    BuffGuard g;
    uint32_t held = 0;
    for (int i = 0; i < n && done < len; ++i) {
        // New pieces place no undo record: a command writing only them
        // must fail too when it holds the log back, before a slot changes
        // (the control record's undo gives the object's slots back).
        check_log_held();
        // Each block's log room is taken before it is locked.
        if (!g.b || held != lob_pos_block(positions[i])) {
            g.release();
            room.reset();
            room.emplace(block_data_room(), true);
        }
        uint8_t* slot = let_lock_slot(g, s, positions[i], BUF_LOCK_X, held);
        const uint32_t o = lob_pos_offset(positions[i]);
        const uint32_t chunk = std::min<uint32_t>(d - o, static_cast<uint32_t>(len - done));
        uint64_t undo = LET_NO_UNDO;
        // A rewrite keeps every byte in use, so that its undo restores all
        // it may overwrite.
        uint32_t used = o + chunk;
        if (keep_old) {
            const uint64_t u = undo_reg_replace_lob_data(g.b, s->store_no, held, lob_pos_slot(positions[i]));
            if (u) undo = u;
            used = std::max<uint32_t>(used, std::min<uint32_t>(in_use(slot), d));
        }
        const uint32_t seq = let_stamp(s, g.b, true);
        let_put48(slot, undo);
        let_put48(slot + 6, tid);
        const uint16_t u16 = static_cast<uint16_t>(used);
        std::memcpy(slot + LET_IN_USE, &u16, 2);
        std::memcpy(slot + LET_SLOT_HDR + o, data + done, chunk);
        xlog_reg_set_lob_data(g.b, seq, s->store_no, held, lob_pos_slot(positions[i]));
        done += static_cast<int>(chunk);
    }
    return 0;
}

// Copies chunk bytes from data offset o of the version of a slot that the
// snapshot sees, walking its undo records back from position at.
void read_old(uint64_t at, uint32_t o, uint32_t chunk, char* out) {
    for (uint32_t steps = 0;; ++steps) {
        if (at == LET_NO_UNDO || steps > (1u << 24)) rk_throw(LV_ERROR, ERR_BI_LOST);
        uint16_t len = 0;
        uint8_t* rec = read_x(1, &at, &len);
        if (!rec || xlog_rec_type(rec) != X_UNDO_LOB_DATA || len < 32 + LET_SLOT_HDR ||
            in_use(rec + 32) != len - 32u - LET_SLOT_HDR)
            rk_throw(LV_ERROR, ERR_BI_LOST);
        const uint8_t* old = rec + 32;
        if (let_visible(let_get48(old + 6))) {
            if (o + chunk > in_use(old)) rk_throw(LV_ERROR, ERR_BI_LOST);
            std::memcpy(out, old + LET_SLOT_HDR + o, chunk);
            mc_free(curr_mem(), rec);
            return;
        }
        at = let_get48(old);
        mc_free(curr_mem(), rec);
    }
}

}  // namespace

int loblet_write_data(Store* s, const uint64_t* positions, int n, const char* data, int len, int& done) {
    return put_data(s, positions, n, data, len, done, false);
}

int loblet_replace_data(Store* s, const uint64_t* positions, int n, const char* data, int len, int& done) {
    return put_data(s, positions, n, data, len, done, true);
}

int loblet_read_data(Store* s, const uint64_t* positions, int n, char* buf, int len) {
    const uint32_t d = lob_slot_data();
    int done = 0;
    BuffGuard g;
    uint32_t held = 0;
    for (int i = 0; i < n && done < len; ++i) {
        const uint8_t* slot = let_lock_slot(g, s, positions[i], BUF_LOCK_S, held);
        const uint32_t o = lob_pos_offset(positions[i]);
        const uint32_t chunk = std::min<uint32_t>(d - o, static_cast<uint32_t>(len - done));
        if (let_visible(let_get48(slot + 6))) {
            std::memcpy(buf + done, slot + LET_SLOT_HDR + o, chunk);
        } else {
            // The version the snapshot sees is behind the slot's undo
            // records. A slot written fresh (no undo record) by such a
            // transaction was free when it was taken: the object read was
            // deleted or truncated since the snapshot and the bytes are
            // another object's, so the walk raises ERR_BI_LOST.
            read_old(let_get48(slot), o, chunk, buf + done);
        }
        done += static_cast<int>(chunk);
    }
    return done;
}

}  // namespace zv::access
