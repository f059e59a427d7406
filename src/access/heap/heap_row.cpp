// Row changes on the primary copy of a heap store: insert, whole-row and
// in-place update, delete, and the tuple replacement that undo shares.
//
// Each change follows the same order: the store lock IX (and, for an
// insert, the insertion lock X around the page choice), the page locked X,
// the store's change counter bumped, the undo record, then the page change
// and its redo record carrying the new counter value (an in-place rewrite
// places its undo and redo records together ahead of its page change, as
// the redo record names the undo record). A row whose bytes do not fit its
// page keeps a head in the page whose last 8 bytes name an overflow value
// holding the rest (ov.h).
//
// An overflow value is never rewritten in place: an update writes its new
// tail to fresh pieces bound to its transaction before the head's record,
// and the old tail stays as the old head names it until the commit frees
// it. So a crash at any point leaves a head and the tail it names, and
// the rollback puts the old head back and gives the new pieces back.
#include <algorithm>
#include <cstring>
#include <vector>

#include "access/heap/heap_int.h"
#include "access/ov/ov.h"
#include "runtime/error.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

// Sets HAVE_OV once, saving the record with its log.
void mark_have_ov(Store* s) {
    if (s->flags & STO_HAVE_OV) return;
    set_store_flags(s, STO_HAVE_OV);
    save_store_ctl(s, true);
}

// Runs an overflow-area step; false when it raised an error below the abort
// levels (the area has no room), which the caller turns into HEAP_FULL.
template <class F>
bool ov_step(F f) {
    return ex_run(f, [](int) {}) == 0;
}

// Writes head bytes [0, h) of row with the overflow id in its last 8 bytes
// through put, then restores the row's own bytes.
template <class F>
void with_head(uint8_t* row, uint32_t h, uint64_t id, F put) {
    uint8_t saved[8];
    std::memcpy(saved, row + h - 8, 8);
    std::memcpy(row + h - 8, &id, 8);
    set_row_flag(row, ROW_OVERFLOW, true);
    put();
    std::memcpy(row + h - 8, saved, 8);
}

// Puts a row image (len bytes) at the slot of the page pg holds X, stamped
// c, logged: whole when head is 0, else as a head of head bytes whose last
// 8 name the overflow value ov, which holds the rest.
void put_row_at(Store* s, BuffGuard& pg, int blk, int slot, uint32_t c, uint8_t* row, uint32_t len, uint32_t head,
                uint64_t ov) {
    auto put = [&](const uint8_t* bytes, uint32_t n) {
        set_page_stamp(pg.page(), c);
        blk_replace_nth_tup(pg.page(), slot, bytes, static_cast<int>(n));
        xlog_heap_tup(pg.b, X_HEAP_REPLACE, c, s->store_no, static_cast<uint32_t>(blk), static_cast<uint32_t>(slot),
                      bytes, n);
    };
    if (head == 0) {
        Padded tup(row, len);
        set_row_flag(tup.p, ROW_OVERFLOW, false);
        put(tup.p, tup.len);
        return;
    }
    with_head(row, head, ov, [&] { put(row, head); });
    set_row_flag(row, ROW_OVERFLOW, false);
}

// Upper bounds of what a row change logs, for the log room it takes before
// it locks its page (XlogRoom): a page locked X waits for nothing that only
// a checkpoint frees, since the checkpoint flushes that page. Each
// placement reserves the image of the block it names, due or not.

// A new overflow value of len bytes: per piece its bitmap bit and its
// bytes, the store record of the flag, and a new overflow store (its
// directory blocks).
uint64_t tail_room(uint32_t len) {
    const uint32_t pieces = len / ov_piece_data() + 2;
    return blk_change_room(2 * pieces + 1, len + pieces * 64 + 512, 2 * pieces + 1) + blk_change_room(8, 8 * 512, 8);
}

// An insert: its page's link, the store record twice (the page taken off
// the free list, or a new page), the row with its undo and lead records;
// the tail of a row that may not fit whole.
uint64_t insert_room(uint32_t len) {
    const uint32_t bs = blk_size();
    return blk_change_room(4, std::min(len, bs) + 2048, 8) + (len > bs / 4 ? tail_room(len) : 0);
}

// A whole-row update to len bytes: the old row whole in the undo record,
// the new one or its head in the redo, and a tail when it outgrows its page.
uint64_t update_room(uint32_t len) {
    return blk_change_room(2, XLOG_REC_MAX + std::min(len, blk_size()) + 1024, 4) + tail_room(len);
}

// An in-place or delete change of a row on its page: an undo record and a
// redo record, each at most a block.
uint64_t mark_room() { return blk_change_room(2, 2 * blk_size() + 512, 4); }

}  // namespace

int insert_heap_row(Store* s, uint8_t* row, int pctfree, RowId* id) {
    const uint32_t bs = blk_size();
    TransCtl* t = curr_trans();
    Padded tup(row, stamp_new_row(row, t));
    const uint32_t len = tup.len;
    id->extra = 0;
    lock(store_lock_id(s->store_no), LOCK_IX, -1);
    if (store_state(s) != STA_PRIMARY) return HEAP_NOT_PRIMARY;
    if (!store_space(s)) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    const uint32_t need = std::min(std::max(len, row_bitmap_bytes(row) + 32), bs / 4);
    const uint32_t reserve = static_cast<uint32_t>(std::clamp(pctfree, 0, 100)) * bs / 100;
    XlogRoom room(insert_room(len), true);
    TransLockGuard ins(ins_lock_id(s->store_no), LOCK_X, -1, false, true);
    BuffGuard pg;
    int blk = -1;
    uint32_t avail = 0;
    // A page of the free list, when the row fits it whole.
    if (s->root_blk_no >= 0 && len < bs - reserve) {
        lock_store_page(pg, s, static_cast<uint32_t>(s->root_blk_no), BUF_LOCK_X);
        if (pg.b && len <= (avail = page_room(pg.page(), reserve))) {
            blk = s->root_blk_no;
            const uint16_t next = blk_get16(pg.page(), BLK_LINK);
            s->root_blk_no = next >= HEAP_LINK_NONE ? -1 : static_cast<int16_t>(next);
            // The counter moves for this change too, so that replay never
            // takes the link change for one the page already has.
            const uint32_t c = bump_store_lsn(s);
            blk_put16(pg.page(), BLK_LINK, HEAP_LINK_NONE);
            set_page_stamp(pg.page(), c);
            xlog_heap_blk(pg.b, X_HEAP_BLK_LINK, c, s->store_no, static_cast<uint32_t>(blk), HEAP_LINK_NONE);
            save_store_ctl(s, true);
        } else {
            pg.release();
        }
    }
    // The append page, when the part the row demands of it fits.
    if (blk < 0 && s->hot_blk_no >= 0) {
        lock_store_page(pg, s, static_cast<uint32_t>(s->hot_blk_no), BUF_LOCK_X);
        if (pg.b && need <= (avail = page_room(pg.page(), reserve))) blk = s->hot_blk_no;
        else pg.release();
    }
    // A new page.
    if (blk < 0) {
        if (s->hot_blk_no >= static_cast<int>(s->blk_num) - 1) {
            id->pos = ~uint64_t{0};
            return HEAP_FULL;
        }
        // The page is formatted and logged before the store records it as
        // its append page: a crash between the two leaves a formatted page
        // the store does not use yet, never a page in use that was never
        // written (a page of zeros there is damage).
        blk = s->hot_blk_no + 1;
        lock_store_page(pg, s, static_cast<uint32_t>(blk), BUF_LOCK_X, true);
        if (!pg.b) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        const uint32_t c = bump_store_lsn(s);
        format_fresh_heap_page(pg.page(), HEAP_LINK_NONE, c);
        xlog_heap_blk(pg.b, X_NEW_HEAP_BLK, c, s->store_no, static_cast<uint32_t>(blk), 0);
        s->hot_blk_no = static_cast<int16_t>(blk);
        save_store_ctl(s, true);
        avail = page_room(pg.page(), 0);
    }
    const uint32_t c = bump_store_lsn(s);
    uint8_t* page = pg.page();
    int slot;
    if (len <= avail) {
        slot = blk_insert_tup(page, tup.p, static_cast<int>(len));
        set_page_stamp(page, c);
        xlog_heap_insert(t, pg.b, c, s->store_no, static_cast<uint32_t>(blk), static_cast<uint32_t>(slot), tup.p, len);
    } else {
        const uint32_t h = split_head_len(len, avail, need);
        const uint32_t v = len - h + 8;
        mark_have_ov(s);
        uint64_t ov = OV_NONE;
        if (!ov_step([&] { ov = insert_ov(row + h - 8, v); })) {
            id->pos = ~uint64_t{0};
            return HEAP_FULL;
        }
        slot = -1;
        with_head(row, h, ov, [&] {
            slot = blk_insert_tup(page, row, static_cast<int>(h));
            set_page_stamp(page, c);
            xlog_heap_insert(t, pg.b, c, s->store_no, static_cast<uint32_t>(blk), static_cast<uint32_t>(slot), row, h);
        });
        set_row_flag(row, ROW_OVERFLOW, false);
    }
    id->pos = make_row_pos(s->gsto_no ? s->gsto_no : s->store_no, static_cast<uint32_t>(blk),
                           static_cast<uint32_t>(slot));
    pg.release();
    ins.release();
    count_trans_row(s, s->store_no, true);
    return HEAP_OK;
}

int update_heap_row(Store* s, int blk, int slot, uint8_t* row) {
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    const uint32_t new_len = heap_row_len(row, 65536);
    if (new_len == 0) rk_throw(LV_ERROR, ERR_REC_LEN);
    lock(store_lock_id(s->store_no), LOCK_IX, -1);
    if (store_state(s) != STA_PRIMARY) return HEAP_NOT_PRIMARY;
    XlogRoom room(update_room(new_len), true);
    BuffGuard pg;
    uint32_t old_len;
    const uint8_t* old = lock_heap_page(pg, s, blk, BUF_LOCK_X) ? heap_slot_tup(pg.page(), slot, &old_len) : nullptr;
    std::vector<uint8_t> old_image;
    if (!old) return HEAP_NO_ROW;
    if (!join_heap_row(old, old_len, old_image)) rk_throw(LV_ERROR, ERR_TUP_DATA);
    const uint32_t c = bump_store_lsn(s);
    const uint64_t lpos = local_row_pos(s->store_no, static_cast<uint32_t>(blk), static_cast<uint32_t>(slot));
    const uint64_t old_ov = row_has_ov(old) ? head_ov_id(old, old_len) : OV_NONE;
    TransCtl* t = curr_trans();
    stamp_row(row, t->tid, t->cmd_id);
    set_row_flag(row, ROW_DELETED | ROW_OVERFLOW, false);
    const uint32_t len = std::max(new_len, ROW_PAD);
    // The head keeps its size when the row no longer fits the page.
    const uint32_t head = len + 4 <= old_len + blk_free_bytes(pg.page()) ? 0 : old_len;
    // The new tail is bound to the transaction, its undo records ahead of
    // the row's: the rollback puts the old head back before it gives the
    // new pieces back.
    uint64_t ov = OV_NONE;
    if (head) {
        if (!ov_step([&] { ov = insert_trans_ov(row + head - 8, new_len - head + 8); })) return HEAP_FULL;
        mark_have_ov(s);
    }
    row_set_undo_pos(row, undo_reg_heap_update(pg.b, lpos, old_image.data(), static_cast<uint32_t>(old_image.size()),
                                               old_ov, old_len));
    put_row_at(s, pg, blk, slot, c, row, new_len, head, ov);
    pg.release();
    // The undo of this change puts the old tail back: it goes at the commit.
    free_ov_at_commit(old_ov);
    return HEAP_OK;
}

namespace {

// Writes the fields' new values into row as apply_part_fields does, at
// the places the pick gave when it gave them: it had to find each field to
// tell that it may be rewritten in place. Inline: every in-place rewrite
// writes a field or two.
inline void put_part_values(uint8_t* row, const HeapField* f, int k, const HeapSpan* spans) {
    if (!spans) {
        apply_part_fields(row, f, k);
        return;
    }
    for (int i = 0; i < k; ++i) {
        const bool null = f[i].len == HEAP_NULL_LEN;
        if (!null) {
            const uint32_t n = std::min<uint32_t>(f[i].len, spans[i].width);
            copy_value(row + spans[i].off, f[i].bytes, n);
            if (n < spans[i].width) std::memset(row + spans[i].off + n, 0, spans[i].width - n);
        }
        set_row_field_null(row, f[i].no, null);
    }
}

// The fields rewritten in place in row, a tuple without a tail on the page
// held X in pg.
int rewrite_part(Store* s, BuffGuard& pg, int blk, int slot, uint8_t* row, const HeapField* f, int k,
                 const HeapSpan* spans) {
    const uint32_t c = bump_store_lsn(s);
    TransCtl* t = curr_trans();
    const uint64_t undo = xlog_heap_part_change(t, pg.b, c, s->store_no, static_cast<uint32_t>(blk),
                                                static_cast<uint32_t>(slot), row, f, k, spans);
    put_part_values(row, f, k, spans);
    row_set_undo_pos(row, undo);
    stamp_row(row, t->tid, t->cmd_id);
    set_page_stamp(pg.page(), c);
    return HEAP_OK;
}

// The log room of an in-place rewrite: a row with a tail is rewritten
// whole, which only a store that has had one needs.
uint64_t part_room(const Store* s) { return s->flags & STO_HAVE_OV ? mark_room() + update_room(65536) : mark_room(); }

}  // namespace

namespace {

// The in-place rewrite of the fields pick chooses on the row's image under
// its page's X lock; a row marked deleted is no row unless deleted_ok.
int update_part_picked(Store* s, int blk, int slot, bool deleted_ok, HeapPartPick pick, void* arg) {
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    lock(store_lock_id(s->store_no), LOCK_IX, -1);
    if (store_state(s) != STA_PRIMARY) return HEAP_NOT_PRIMARY;
    XlogRoom room(part_room(s), true);
    BuffGuard pg;
    uint32_t tup_len;
    const uint8_t* tup = lock_heap_page(pg, s, blk, BUF_LOCK_X) ? heap_slot_tup(pg.page(), slot, &tup_len) : nullptr;
    if (!tup || !heap_tup_ok(tup, tup_len) || (!deleted_ok && row_deleted(tup))) return HEAP_NO_ROW;
    const HeapField* f = nullptr;
    int k = 0;
    const HeapSpan* spans = nullptr;
    if (row_has_ov(tup)) {
        // Rewritten whole: the fields may lie in the tail.
        std::vector<uint8_t> row;
        if (!join_heap_row(tup, tup_len, row)) rk_throw(LV_ERROR, ERR_TUP_DATA);
        pg.release();
        if (!pick(row.data(), arg, &f, &k, &spans)) return HEAP_WHOLE;
        put_part_values(row.data(), f, k, spans);
        return update_heap_row(s, blk, slot, row.data());
    }
    if (!pick(tup, arg, &f, &k, &spans)) return HEAP_WHOLE;
    return rewrite_part(s, pg, blk, slot, const_cast<uint8_t*>(tup), f, k, spans);
}

struct GivenFields {
    const HeapField* f;
    int k;
};

}  // namespace

int update_heap_part(Store* s, int blk, int slot, const HeapField* f, int k) {
    GivenFields given{f, k};
    return update_part_picked(s, blk, slot, true, [](const uint8_t*, void* arg, const HeapField** pf, int* pk,
                                                     const HeapSpan**) {
        const auto* g = static_cast<const GivenFields*>(arg);
        *pf = g->f;
        *pk = g->k;
        return true;
    }, &given);
}

int update_heap_picked(Store* s, int blk, int slot, HeapPartPick pick, void* arg) {
    return update_part_picked(s, blk, slot, false, pick, arg);
}

int delete_heap_row(Store* s, int blk, int slot) {
    lock(store_lock_id(s->store_no), LOCK_IX, -1);
    if (store_state(s) != STA_PRIMARY) return HEAP_NOT_PRIMARY;
    XlogRoom room(mark_room(), true);
    BuffGuard pg;
    uint32_t tup_len;
    uint8_t* row =
        lock_heap_page(pg, s, blk, BUF_LOCK_X) ? const_cast<uint8_t*>(heap_slot_tup(pg.page(), slot, &tup_len)) : nullptr;
    if (!row || !heap_tup_ok(row, tup_len) || row_deleted(row)) return HEAP_NO_ROW;
    const uint32_t c = bump_store_lsn(s);
    const uint64_t lpos = local_row_pos(s->store_no, static_cast<uint32_t>(blk), static_cast<uint32_t>(slot));
    const uint64_t undo = undo_reg_heap_del(pg.b, lpos, row);
    TransCtl* t = curr_trans();
    row_set_undo_pos(row, undo);
    stamp_row(row, t->tid, t->cmd_id);
    set_row_flag(row, ROW_DELETED, true);
    set_page_stamp(pg.page(), c);
    xlog_heap_mark(pg.b, X_HEAP_MKDEL, c, t->tid, s->store_no, static_cast<uint32_t>(blk),
                   static_cast<uint32_t>(slot));
    pg.release();
    count_trans_row(s, s->store_no, false);
    return HEAP_OK;
}

namespace {

// The page of a row locked X into pg, with the row's tuple; null when the
// slot holds none.
const uint8_t* lock_row_tup(Store* s, BuffGuard& pg, int blk, int slot, uint32_t* len) {
    lock_store_page(pg, s, static_cast<uint32_t>(blk), BUF_LOCK_X);
    return pg.b ? heap_slot_tup(pg.page(), slot, len) : nullptr;
}

}  // namespace

int replace_heap_row_at(Store* s, int blk, int slot, uint8_t* image, int v) {
    const uint32_t img_len = heap_row_len(image, 65536);
    if (img_len == 0) return HEAP_NO_ROW;
    uint64_t old_ov = OV_NONE;
    {
        XlogRoom room(update_room(img_len), true);
        BuffGuard pg;
        uint32_t cur_len;
        const uint8_t* cur = lock_row_tup(s, pg, blk, slot, &cur_len);
        if (!cur) return HEAP_NO_ROW;
        old_ov = row_has_ov(cur) ? head_ov_id(cur, cur_len) : OV_NONE;
        const uint32_t c = bump_store_lsn(s);
        const uint32_t len = std::max(img_len, ROW_PAD);
        if (v < 0) v = len <= cur_len + blk_free_bytes(pg.page()) ? 0 : static_cast<int>(len - cur_len + 8);
        const uint32_t head = v > 0 ? len - static_cast<uint32_t>(v) + 8 : 0;
        uint64_t ov = OV_NONE;
        if (head) {
            if (!ov_step([&] { ov = insert_ov(image + head - 8, img_len - head + 8); })) return HEAP_FULL;
            mark_have_ov(s);
        }
        put_row_at(s, pg, blk, slot, c, image, img_len, head, ov);
    }
    // Nothing undoes this change: the old tail goes once no head names it.
    // Out of the change's log room, which is sized for the new image: a
    // long old tail frees its pieces in many bitmap steps, each taking a
    // room of its own (nested in the change's, they would add none).
    if (old_ov != OV_NONE) delete_ov(old_ov);
    return HEAP_OK;
}

int undo_heap_row_at(Store* s, int blk, int slot, uint8_t* image, uint64_t old_ov, uint32_t old_tup) {
    const uint32_t img_len = heap_row_len(image, 65536);
    if (img_len == 0) return HEAP_NO_ROW;
    BuffGuard pg;
    uint32_t cur_len;
    const uint8_t* cur = lock_row_tup(s, pg, blk, slot, &cur_len);
    if (!cur) return HEAP_NO_ROW;
    // A row that no longer holds the change had it undone before.
    if (!heap_tup_ok(cur, cur_len) || !row_holds_undone(cur)) return HEAP_OK;
    const uint32_t room = cur_len + blk_free_bytes(pg.page());
    const uint32_t c = bump_store_lsn(s);
    const uint32_t head = old_ov != OV_NONE ? old_tup : 0;
    if ((head ? head : std::max(img_len, ROW_PAD)) <= room) {
        put_row_at(s, pg, blk, slot, c, image, img_len, head, old_ov);
        return HEAP_OK;
    }
    // Rows placed since took the room the change had freed: a head that
    // fits, the bytes after it up to the old tail in fresh pieces chained
    // to it (or up to the end). Unlike the change, no undo binds them: a
    // crash before the head's record leaves them to no one.
    const uint32_t upto = head ? head - 8 : img_len;
    uint64_t ov = OV_NONE;
    if (!ov_step([&] { ov = insert_ov_linked(image + room - 8, upto - (room - 8), old_ov); })) return HEAP_FULL;
    mark_have_ov(s);
    put_row_at(s, pg, blk, slot, c, image, img_len, room, ov);
    return HEAP_OK;
}

}  // namespace zv::access
