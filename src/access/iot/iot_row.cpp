// Rows of index-organized lets once placed: finding a row again by its
// record id, updates in place, delete marks, the version a snapshot sees,
// the key counts of unique checks, the let's descriptor and its check.
#include <string>

#include "access/btree/btidx.h"
#include "access/heap/heap_tup.h"
#include "access/iot/iot_int.h"
#include "access/store/store_blk.h"
#include "access/store/store_lsn.h"
#include "runtime/error.h"
#include "txn/lock/lock.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"
#include "txn/trans/snapshot.h"
#include "txn/trans/trans.h"

namespace zv::access {

// The slot in ref is only a hint: it is tried first, then the whole page is scanned, then each
// leaf to the right. Rows match by record id, not by key, so no key definition is needed. On
// success ref gives the row's present place and g keeps that page locked X, so the returned
// pointer holds only as long as g does.
uint8_t* iot_repos(Store* s, BuffGuard& g, IotRowRef* ref) {
    uint32_t blk = ref->blk;
    // A block past the hot block, or a let with no root yet, cannot hold the row, so this counts
    // as not found rather than as damage.
    if (blk > static_cast<uint32_t>(s->hot_blk_no) || s->root_blk_no < 0) {
        g.release();
        return nullptr;
    }
    iot_lock_page(g, s, blk, BUF_LOCK_X);
    if (blk_get16(g.page(), BLK_KIND) != IOT_LEAF) {
        g.release();
        return nullptr;
    }
    {
        uint32_t len;
        if (ref->slot < blk_slot_count(g.page())) {
            uint8_t* t = iot_tup(g.page(), ref->slot, &len);
            // The sentinel is no row, so an equal record id in its bytes must not count as a
            // match.
            if (brow_rec_id(t) == ref->rec_id && !brow_sentinel(t)) return t;
        }
    }
    // Rows only move right: from this page along the leaf chain.
    for (;;) {
        uint8_t* page = g.page();
        for (uint32_t i = 0; i < blk_slot_count(page); ++i) {
            uint32_t len;
            uint8_t* t = iot_tup(page, i, &len);
            if (brow_rec_id(t) == ref->rec_id && !brow_sentinel(t)) {
                ref->blk = static_cast<uint16_t>(blk);
                ref->slot = static_cast<uint16_t>(i);
                return t;
            }
        }
        const uint16_t next = blk_get16(page, BLK_LINK);
        if (next == BLK_NO_LINK) {
            g.release();
            return nullptr;
        }
        blk = next;
        iot_lock_page(g, s, blk, BUF_LOCK_X);
    }
}

bool iot_find_row(Store* s, IotRowRef* ref) {
    BuffGuard g;
    return iot_repos(s, g, ref) != nullptr;
}

// The caller holds the page X and has already put the undo position into row. Only growth needs
// room: replacing 100 bytes by 130 needs 30 free bytes, while an equal or shorter row always fits.
bool iot_replace_at(Store* s, Buffer* b, uint32_t blk, uint32_t slot, const uint8_t* row, uint32_t len) {
    uint8_t* page = b->frame;
    uint32_t old_len;
    iot_tup(page, slot, &old_len);
    if (len > old_len && len - old_len > blk_free_bytes(page)) return false;
    // One sequence number goes into both the page stamp and the redo record, which ties the page's
    // state to that record.
    const uint32_t c = bump_store_lsn(s);
    blk_replace_nth_tup(page, static_cast<int>(slot), row, static_cast<int>(len));
    blk_put32(page, BLK_STAMP, c);
    xlog_iot_tup(b, X_IOT_UPDATE, c, s->store_no, blk, slot, row, len);
    return true;
}

// The row keeps its slot and no key is compared here, so new_row must sort where the old row did.
// new_row itself is left unstamped, since the stamps go into a copy. When IOT_NO_ROOM comes back
// the page is unchanged, but ref may already name the row's new place.
int update_iot_row(Store* s, IotRowRef* ref, uint8_t* new_row) {
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_X, -1, true);
    if (store_state(s) != STA_PRIMARY) return IOT_NOT_PRIMARY;
    const uint32_t len = brow_len(new_row);
    if (len > BT_IROW_MAX) rk_throw(LV_ERROR, CLU_REC_OVERSIZE);
    // Log room is taken before the page is locked, for the reason given at iot_insert_room. It
    // covers two rows of the largest size, the old image in the undo record and the new one in the
    // redo record.
    XlogRoom room(blk_change_room(1, 2 * BT_IROW_MAX + 256, 3), true);
    BuffGuard g;
    uint8_t* t = iot_repos(s, g, ref);
    if (!t) return IOT_NO_ROW;
    uint32_t old_len;
    iot_tup(g.page(), ref->slot, &old_len);
    // Tested before the undo record is written, so an update that does not fit leaves nothing to
    // undo.
    if (len > old_len && len - old_len > blk_free_bytes(g.page())) return IOT_NO_ROOM;
    const TransCtl* tr = curr_trans();
    // The tuple never shrinks: the undo puts the old image back in place.
    std::vector<uint8_t> image(new_row, new_row + len);
    // With an old tuple of 120 bytes and a new row of 100, the image is the row and 20 zero bytes.
    // The tuple may thus be longer than brow_len says, and readers that want the row alone copy
    // brow_len bytes.
    if (image.size() < old_len) image.resize(old_len, 0);
    uint8_t* img = image.data();
    img[0] = 0;
    brow_set_rec_id(img, ref->rec_id);
    row_set_writer(brow_row(img), tr->tid);
    row_set_cmd(brow_row(img), tr->cmd_id);
    // The row stays locked by whoever held it.
    row_set_lock_stamp(brow_row(img), row_lock_stamp(brow_row(t)));
    // The undo record must come first: it copies the old tuple while that is still in the page,
    // and its position becomes the new image's link to that version.
    const uint64_t pos = undo_reg_iot_update(g.b, s->store_no, *ref, t, old_len);
    row_set_undo_pos(brow_row(img), pos ? pos : ROW_NO_UNDO);
    // The image is longer than the old tuple only if the row is, so the room test above has
    // already decided this one, and a failure here means a damaged page.
    if (!iot_replace_at(s, g.b, ref->blk, ref->slot, img, static_cast<uint32_t>(image.size())))
        bt_damaged(s, ref->blk);
    return IOT_OK;
}

// The row is only marked: its tuple keeps its slot and bytes, so older snapshots can still reach
// it and the undo has just the mark and stamps to reset.
int delete_iot_row(Store* s, IotRowRef* ref) {
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_X, -1, true);
    if (store_state(s) != STA_PRIMARY) return IOT_NOT_PRIMARY;
    XlogRoom room(blk_change_room(1, 256, 3), true);
    BuffGuard g;
    uint8_t* t = iot_repos(s, g, ref);
    if (!t) return IOT_NO_ROW;
    uint8_t* r = brow_row(t);
    // A second delete changes nothing; stamping again would replace the first delete's writer and
    // undo link.
    if (row_deleted(r)) return IOT_OK;
    const TransCtl* tr = curr_trans();
    const uint64_t pos = undo_reg_iot_del(g.b, s->store_no, *ref, t);
    const uint32_t c = bump_store_lsn(s);
    xlog_iot_mark(g.b, X_IOT_MKDEL, c, s->store_no, ref->blk, ref->slot, tr->tid, pos ? pos : ROW_NO_UNDO);
    row_set_undo_pos(r, pos ? pos : ROW_NO_UNDO);
    row_set_writer(r, tr->tid);
    row_set_cmd(r, tr->cmd_id);
    set_row_flag(r, ROW_DELETED, true);
    blk_put32(g.page(), BLK_STAMP, c);
    return IOT_OK;
}

// The image in the page is judged first by its writer, and the undo chain is walked only when that
// image is too new and has an older version. After a return of 0, out may still hold a version the
// walk rejected.
int iot_visible(const uint8_t* t, RowImage& out) {
    const TransCtl* tr = curr_trans();
    const uint8_t* row = brow_row(t);
    const uint64_t w = row_writer(row);
    const bool older = row_undo_pos(row) != ROW_NO_UNDO;
    bool current;
    if (row_deleted(row)) {
        if (is_visible_trans(w)) return 0;
        current = !older;
    } else if (w == tr->tid) {
        // A command does not see its own writes: a row written by command 5 is current from
        // command 6 on, and during command 5 the walk looks for the version before it.
        current = row_cmd(row) < tr->cmd_id;
        if (!current && !older) return 0;
    } else {
        current = is_visible_trans(w);
        if (!current && !older) return 0;
    }
    if (current) return 1;
    // The walk works on this copy, turning it back one version per step, so the page itself is not
    // touched.
    out.assign(t, t + brow_len(t));
    uint64_t pos = row_undo_pos(row);
    // The limit of 16,777,216 steps makes a chain that loops end in ERR_BI_LOST instead of holding
    // the page forever.
    for (uint32_t steps = 0; steps < (1u << 24); ++steps) {
        uint64_t writer = 0;
        switch (undo_step_bi_brow(&pos, out, &writer)) {
        case UNDO_END: return 0;
        case UNDO_INSERTED: return is_visible_trans(writer) ? 2 : 0;
        case UNDO_OLDER:
            // The first version with a visible writer decides, even if it is a deleted one: going
            // further back would bring up a row the snapshot knows as gone.
            if (is_visible_trans(writer)) return row_deleted(brow_row(out.data())) ? 0 : 2;
            break;
        default: rk_throw(LV_ERROR, ERR_BI_LOST);
        }
    }
    rk_throw(LV_ERROR, ERR_BI_LOST);
}

// An empty out means that the row was not found or that the snapshot sees no version of it.
void copy_vi_brow(Store* s, IotRowRef* ref, RowImage& out) {
    out.clear();
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    BuffGuard g;
    const uint8_t* t = iot_repos(s, g, ref);
    if (!t) return;
    const int v = iot_visible(t, out);
    if (v == 1) out.assign(t, t + brow_len(t));
    // Needed because a walk that finds nothing visible leaves its working copy in out.
    if (v == 0) out.clear();
}

// Takes the newest image whoever wrote it, without asking the snapshot; a missing or delete-marked
// row gives an empty out.
void copy_ai_brow(Store* s, IotRowRef* ref, RowImage& out) {
    out.clear();
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    BuffGuard g;
    const uint8_t* t = iot_repos(s, g, ref);
    if (t && !row_deleted(brow_row(t))) out.assign(t, t + brow_len(t));
}

// Counting stops at 2, which already proves a duplicate. For key 5 among rows 3, 5 (deleted, its
// writer ended), 5 and 7, the scan starts at 3, skips it and the deleted row, counts one and
// returns 1 at row 7. busy is written only when another transaction stops the count, so the caller
// must clear it beforehand.
int iot_check_ukey(Store* s, const IotKeyDef& kd, const Key* key, uint64_t* busy) {
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    if (s->root_blk_no < 0) return 0;
    const TransCtl* tr = curr_trans();
    BuffGuard g;
    uint32_t blk;
    uint32_t slot = iot_find_leaf(s, key, kd, g, &blk);
    int n = 0;
    for (;;) {
        const uint8_t* page = g.page();
        for (; slot < blk_slot_count(page); ++slot) {
            uint32_t len;
            const uint8_t* t = iot_tup(page, slot, &len);
            const int d = iot_cmp_key(kd, key, t);
            if (d > 0) continue;
            if (d < 0) return n;
            const uint8_t* r = brow_row(t);
            const uint64_t w = row_writer(r);
            // A row another active transaction is writing: its outcome
            // decides, so the caller waits and counts again.
            if (w != tr->tid && !trans_sees(tr, w) && wait_unlock(trans_lock_id(w), 0) != 1) {
                *busy = w;
                return n;
            }
            // Its writer is this transaction or has ended: a delete stands.
            if (row_deleted(r)) continue;
            if (++n == 2) return n;
        }
        // Rows with equal keys may run on into the next leaf, so the end of a page does not end
        // the count.
        const uint16_t next = blk_get16(page, BLK_LINK);
        if (next == BLK_NO_LINK) return n;
        iot_lock_page(g, s, next, BUF_LOCK_S);
        slot = 0;
    }
}

// Counts slots, not live rows: the sentinel and delete-marked rows are included, so a new let with
// one row gives 2.
uint32_t iotlet_get_irow_num(Store* s) {
    if (!s || s->root_blk_no < 0) return 0;
    uint32_t n = 0;
    BuffGuard g;
    for (uint32_t blk = 0;;) {
        iot_lock_page(g, s, blk, BUF_LOCK_S);
        n += blk_slot_count(g.page());
        const uint16_t next = blk_get16(g.page(), BLK_LINK);
        if (next == BLK_NO_LINK) return n;
        blk = next;
    }
}

void get_iotlet_info(uint32_t store, const IotKeyDef& kd, std::vector<uint8_t>& out) {
    Store* s = get_store(store);
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    std::vector<uint8_t> first;
    const auto read = [&] {
        BuffGuard g;
        iot_lock_page(g, s, 0, BUF_LOCK_S);
        if (blk_slot_count(g.page()) == 0) bt_damaged(s, 0);
        uint32_t len;
        const uint8_t* t = iot_tup(g.page(), 0, &len);
        first.assign(t, t + len);
    };
    {
        // The lock is X because an empty let gets its root page here, and two callers must not
        // both create it.
        TransLockGuard sl(store_lock_id(s->store_no), LOCK_X, -1, true);
        if (s->root_blk_no < 0) iotlet_init_root_page(s);
        read();
    }
    std::vector<uint8_t> key;
    if (brow_sentinel(first.data())) {
        key.assign(16, 0);
        // The sentinel has no key columns to take a key from, so a bare header of 16 bytes stands
        // in, with its length at byte 8 where iot_key_of puts it.
        std::memset(key.data(), 0xFF, 8);
        key[8] = 16;
    } else {
        iot_key_of(kd, first.data(), key);
    }
    make_btlet(key.data(), s->gsto_no, kd.count, out);
}

// Returns an empty string when nothing is wrong, else the first problem found. The store lock
// keeps writers out for the whole walk, since the pages are locked one at a time.
std::string iotlet_check(Store* s, const IotKeyDef& kd) {
    if (!s) return "no store";
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_S, -1, true);
    if (s->root_blk_no < 0) return "";
    const IotCmp c(kd);
    BuffGuard g;
    // Down the leftmost path, then each level along its chain.
    uint32_t first = static_cast<uint32_t>(s->root_blk_no);
    for (;;) {
        iot_lock_page(g, s, first, BUF_LOCK_S);
        if (blk_get16(g.page(), BLK_KIND) == IOT_LEAF) break;
        first = static_cast<uint32_t>(bt_nl_child(bt_tup(g.page(), 0)));
    }
    // The first root is block 0, and a split moves the upper rows to a new block, so the lowest
    // rows stay here. iotlet_get_irow_num and get_iotlet_info start at block 0 because of this.
    if (first != 0) return "the leftmost leaf is not block 0";
    std::vector<uint8_t> prev;
    for (uint32_t blk = 0;;) {
        iot_lock_page(g, s, blk, BUF_LOCK_S);
        const uint8_t* page = g.page();
        if (blk_get16(page, BLK_KIND) != IOT_LEAF) return "a non-leaf page on the leaf chain";
        for (uint32_t i = 0; i < blk_slot_count(page); ++i) {
            uint32_t len;
            const uint8_t* t = iot_tup(page, i, &len);
            // Only a tuple too short is wrong; a longer one is what an update to a shorter row
            // leaves.
            if (len < brow_len(t)) return "a row longer than its tuple";
            if (brow_sentinel(t)) {
                if (blk != 0 || i != 0) return "a sentinel past the let's first slot";
                continue;
            }
            // prev is carried from page to page, so the order across a leaf boundary is tested
            // too. Equal keys pass, as an insert puts a row after those with the same key.
            if (!prev.empty() && iot_cmp(c, prev.data(), t) > 0)
                return "rows out of key order at block " + std::to_string(blk) + " slot " + std::to_string(i);
            iot_key_of(kd, t, prev);
        }
        const uint16_t next = blk_get16(page, BLK_LINK);
        if (next == BLK_NO_LINK) break;
        blk = next;
    }
    return "";
}

}  // namespace zv::access
