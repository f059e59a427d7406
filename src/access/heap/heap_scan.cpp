// The sequential scan of a heap store, and the row locks of a locking scan.
#include "access/heap/heap_scan.h"

#include <optional>

#include "access/heap/heap_int.h"
#include "runtime/error.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"
#include "txn/trans/snapshot.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

bool passes(const HeapScan& sc, const RowImage& row) {
    return !sc.filter || sc.filter(row.data(), static_cast<uint32_t>(row.size()), sc.filter_arg);
}

// The row at the scan's slot of the page g holds, when it still holds one;
// whole as heap_tup_ok gives it.
uint8_t* row_at(BuffGuard& g, int slot, uint32_t* len, uint32_t* whole) {
    uint8_t* t = const_cast<uint8_t*>(heap_slot_tup(g.page(), slot, len));
    return t && heap_tup_ok(t, *len, whole) ? t : nullptr;
}
uint8_t* row_at(BuffGuard& g, int slot, uint32_t* len) {
    uint32_t whole;
    return row_at(g, slot, len, &whole);
}

// Copies the row t (len bytes at the scan's slot of the page g holds,
// whole as row_at gave it) into sc.row: a whole row straight from the page,
// any other through copy_ai_row, which joins an overflow tail or raises on
// damage.
void copy_row(HeapScan& sc, const BuffGuard& g, const uint8_t* t, uint32_t len, uint32_t whole) {
    if (whole != 0 && heap_tup_len_ok(t, len, whole))
        sc.row.assign(t, t + whole);
    else
        copy_ai_row(g.b, sc.slot, sc.row);
}

// Whether a row is passed over before any copy: its delete is seen, or it
// was inserted by a transaction (or a command) the scan does not see.
bool unseen(const HeapScan& sc, const TransCtl* tr, const uint8_t* t) {
    if (sc.all_versions) return row_deleted(t);
    if (row_deleted(t)) return trans_sees(tr, row_writer(t));
    return row_undo_pos(t) == ROW_NO_UNDO && !is_visible_cmd(row_writer(t), row_cmd(t), sc.cmd);
}

// Locks the current row of the page g holds shared: waits while another
// active transaction holds it, then writes this transaction's stamp. The
// row read again after a wait (or fetched as an older version) is tested
// again; false when it no longer qualifies or is deleted. Releases the
// page. t (len bytes, whole as row_at gave it) is the row as take_row found
// it in the page; tr is the calling transaction.
bool lock_row(HeapScan& sc, BuffGuard& g, uint8_t* t, uint32_t len, uint32_t whole, bool older,
              const TransCtl* tr) {
    const uint32_t own = static_cast<uint32_t>(tr->tid & 0xFFFFFF);
    bool again = older;
    if (row_lock_stamp(t) != own) {
        // An upgrade that never let the page go leaves the row as found.
        if (chg_buff_lock(g.b, BUF_LOCK_X) == 1) {
            again = true;
            t = row_at(g, sc.slot, &len, &whole);
        }
        for (;;) {
            if (!t) return false;
            const uint32_t stamp = row_lock_stamp(t);
            if (stamp == own || stamp == 0 || wait_row_holder(stamp, 0) > 0) break;
            // Never wait holding the block.
            g.release();
            const int32_t limit = tr->row_lock_wait_ms;
            if (wait_row_holder(stamp, limit > 0 ? limit : -1) == 0) rk_throw(LV_ERROR, ERR_LOCK_WAIT);
            lock_store_page(g, sc.store, static_cast<uint32_t>(sc.blk), BUF_LOCK_X);
            if (!g.b) return false;
            again = true;
            t = row_at(g, sc.slot, &len, &whole);
            if (!t || row_lock_stamp(t) == stamp) break;
        }
        if (!t) return false;
        // Above READ COMMITTED a row changed by a transaction the snapshot
        // does not see cannot be locked: the statement would act on a row
        // its own reads never showed.
        if (tr->iso_level > ISO_READ_COMMITTED && !trans_sees(tr, row_writer(t))) {
            g.release();
            rk_throw(LV_ERROR, ERR_SERIALIZE);
        }
        row_set_lock_stamp(t, own);
        // The stamp has no record of its own; a torn write of the page
        // would leave it beyond repair without an image since the
        // checkpoint.
        reg_buff_first_image(g.b);
    }
    // A row deleted by a transaction that ended after the snapshot was
    // taken is gone, whether this scan waited for it or not.
    if (row_deleted(t)) return false;
    copy_row(sc, g, t, len, whole);
    g.release();
    return !again || passes(sc, sc.row);
}

}  // namespace

void heap_scan_begin(HeapScan& sc, Store* s, bool all_versions) {
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    sc.store = s;
    sc.last_blk = s->hot_blk_no;
    sc.blk = 0;
    sc.slot = -1;
    sc.all_versions = all_versions;
    sc.lock_rows = false;
    sc.filter = nullptr;
    sc.filter_arg = nullptr;
    const TransCtl* tr = curr_trans();
    sc.cmd = tr ? tr->cmd_id : 0;
    sc.pos = 0;
    sc.row.clear();
    sc.batch.clear();
    sc.batch_rows.clear();
    sc.batch_at = 0;
    sc.next_blk = 0;
}

int heap_scan_begin(HeapScan& sc, Store* s, bool lock_rows, HeapScanFilter filter, void* arg) {
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    if (lock_rows) {
        // Held to the end of the transaction: the store is neither dropped
        // nor moved under the rows this scan locks.
        lock(store_lock_id(s->store_no), LOCK_IX, -1);
        if (store_state(s) != STA_PRIMARY) {
            unlock(store_lock_id(s->store_no), LOCK_IX);
            return HEAP_SCAN_MOVED;
        }
    }
    heap_scan_begin(sc, s);
    sc.lock_rows = lock_rows;
    sc.filter = filter;
    sc.filter_arg = arg;
    return 0;
}

namespace {

// Whether the current version of the row t (len bytes in the page g
// holds, whole as row_at gave it) passes the scan's filter. A whole row is
// tested where it lies: lock_row copies the version it yields.
bool current_passes(HeapScan& sc, BuffGuard& g, const uint8_t* t, uint32_t len, uint32_t row_len) {
    if (!sc.filter) return true;
    // A row with an overflow tail is joined first; a damaged one raises in
    // the copy.
    if (row_len == 0 || !heap_tup_len_ok(t, len, row_len)) {
        copy_ai_row(g.b, sc.slot, sc.row);
        return passes(sc, sc.row);
    }
    return sc.filter(t, row_len, sc.filter_arg);
}

// Examines the row at the scan's slot of the page g holds shared: true
// when it is yielded (in sc.row). A locking scan leaves the page released
// once it sought the row's lock.
bool take_row(HeapScan& sc, BuffGuard& g, const TransCtl* tr) {
    uint32_t len, whole;
    uint8_t* t = row_at(g, sc.slot, &len, &whole);
    if (!t || unseen(sc, tr, t)) return false;
    if (sc.lock_rows) {
        // The current version decides; an older one the snapshot sees may
        // qualify instead, tested again once locked.
        bool older = false;
        if (!current_passes(sc, g, t, len, whole)) {
            if (visible_version(g.b, sc.slot, t, sc.row) != 2 || !passes(sc, sc.row)) return false;
            older = true;
        }
        // A row passed after its lock was sought lets its page go, which
        // may be held exclusive by then.
        if (lock_row(sc, g, t, len, whole, older, tr)) return true;
        g.release();
        return false;
    }
    const int v = sc.all_versions ? 1 : visible_version(g.b, sc.slot, t, sc.row);
    if (v == 0) return false;
    if (v == 1) copy_row(sc, g, t, len, whole);
    return passes(sc, sc.row);
}

uint32_t scan_store_id(const HeapScan& sc) { return sc.store->gsto_no ? sc.store->gsto_no : sc.store->store_no; }

// The common case of a batched scan: a whole row (no overflow tail) whose
// current version the snapshot sees, filtered where it lies in the page and
// copied once, into the batch. True when the row was dealt with here
// (yielded or filtered out); false sends it to take_row, which decides
// every other case (older versions, deleted rows, damage) as before.
bool take_current_row(HeapScan& sc, BuffGuard& g, const TransCtl* tr) {
    uint32_t len;
    const uint8_t* t = heap_slot_tup(g.page(), sc.slot, &len);
    if (!t || len < ROW_HDR_OFF + 2 || row_hdr(t) & (ROW_DELETED | ROW_OVERFLOW)) return false;
    // Rows of the own transaction are left to take_row: their commands
    // decide.
    const uint64_t writer = row_writer(t);
    if (writer == tr->tid || !trans_sees(tr, writer)) return false;
    const uint32_t row_len = heap_row_len(t, len);
    if (row_len == 0 || !heap_tup_len_ok(t, len, row_len)) return false;
    if (sc.filter && !sc.filter(t, row_len, sc.filter_arg)) return true;
    sc.batch.insert(sc.batch.end(), t, t + row_len);
    sc.batch_rows.push_back(static_cast<uint32_t>(sc.batch.size()));
    sc.batch_rows.push_back(static_cast<uint32_t>(sc.slot));
    return true;
}

// Reads the next block holding rows the scan yields into the batch, under
// one shared lock of it; false past the last block.
bool fill_batch(HeapScan& sc, const TransCtl* tr) {
    sc.batch.clear();
    sc.batch_rows.clear();
    sc.batch_at = 0;
    BuffGuard g;
    for (; sc.next_blk <= sc.last_blk && sc.batch_rows.empty(); ++sc.next_blk) {
        sc.blk = sc.next_blk;
        lock_store_page(g, sc.store, static_cast<uint32_t>(sc.blk), BUF_LOCK_S);
        if (!g.b) continue;
        const int n = static_cast<int>(blk_slot_count(g.page()));
        for (sc.slot = 0; sc.slot < n; ++sc.slot) {
            // A scan that locks no rows keeps the block while it examines
            // one.
            if (take_current_row(sc, g, tr) || !take_row(sc, g, tr)) continue;
            sc.batch.insert(sc.batch.end(), sc.row.begin(), sc.row.end());
            sc.batch_rows.push_back(static_cast<uint32_t>(sc.batch.size()));
            sc.batch_rows.push_back(static_cast<uint32_t>(sc.slot));
        }
        g.release();
    }
    return !sc.batch_rows.empty();
}

bool next_batched(HeapScan& sc, const TransCtl* tr) {
    if (sc.batch_at == sc.batch_rows.size() && !fill_batch(sc, tr)) {
        sc.row.clear();
        return false;
    }
    const uint32_t from = sc.batch_at ? sc.batch_rows[sc.batch_at - 2] : 0;
    sc.row.assign(sc.batch.begin() + from, sc.batch.begin() + sc.batch_rows[sc.batch_at]);
    sc.slot = static_cast<int32_t>(sc.batch_rows[sc.batch_at + 1]);
    sc.batch_at += 2;
    sc.pos = make_row_pos(scan_store_id(sc), static_cast<uint32_t>(sc.blk), static_cast<uint32_t>(sc.slot));
    return true;
}

// The log room of a row lock's stamp: the image of its page, when due.
// lock_row places it holding the page X, which the checkpoint that frees
// log room flushes: the room is taken before the page is locked (XlogRoom).
// A locking scan stamps at most one row each time it locks a page.
uint64_t stamp_room() { return blk_change_room(1, 0, 0); }

// Locks the scan's block shared into g; for a locking scan, with the room
// of one stamp taken anew first, holding no page.
void lock_scan_page(HeapScan& sc, BuffGuard& g, std::optional<XlogRoom>& room) {
    if (sc.lock_rows) {
        g.release();
        room.reset();
        room.emplace(stamp_room(), true);
    }
    lock_store_page(g, sc.store, static_cast<uint32_t>(sc.blk), BUF_LOCK_S);
}

}  // namespace

bool heap_scan_next(HeapScan& sc) {
    const TransCtl* tr = curr_trans();
    if (!sc.lock_rows && !sc.all_versions) return next_batched(sc, tr);
    std::optional<XlogRoom> room;
    BuffGuard g;
    for (; sc.blk <= sc.last_blk; ++sc.blk, sc.slot = -1) {
        lock_scan_page(sc, g, room);
        if (!g.b) continue;
        while (++sc.slot < static_cast<int>(blk_slot_count(g.page()))) {
            if (!take_row(sc, g, tr)) {
                if (g.b) continue;
                lock_scan_page(sc, g, room);
                if (!g.b) break;
                continue;
            }
            sc.pos = make_row_pos(scan_store_id(sc), static_cast<uint32_t>(sc.blk), static_cast<uint32_t>(sc.slot));
            return true;
        }
    }
    sc.row.clear();
    return false;
}

bool heap_scan_fetch(HeapScan& sc, uint32_t blk, uint32_t slot) {
    sc.blk = static_cast<int32_t>(blk);
    sc.slot = static_cast<int32_t>(slot);
    std::optional<XlogRoom> room;
    if (sc.lock_rows) room.emplace(stamp_room(), true);
    BuffGuard g;
    // A slot past the page's count holds no row: take_row finds none.
    if (!lock_heap_page(g, sc.store, sc.blk, BUF_LOCK_S) || !take_row(sc, g, curr_trans())) {
        sc.row.clear();
        return false;
    }
    sc.pos = make_row_pos(scan_store_id(sc), blk, slot);
    return true;
}

void heap_scan_load(const HeapScan& sc, const uint16_t* blks, size_t n) {
    const Store* s = sc.store;
    Tablespace* space = s ? store_space(s) : nullptr;
    if (!space) return;
    std::vector<uint32_t> at;
    at.reserve(n);
    for (size_t i = 0; i < n; ++i)
        if (static_cast<int32_t>(blks[i]) <= s->hot_blk_no && blks[i] < s->blk_num) at.push_back(store_blk(s, blks[i]));
    load_space_blks(space, at.data(), at.size(), FETCH_LOAD_GAP);
}

void heap_row_positions(Store* s, std::vector<uint64_t>& out) {
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    const uint32_t id = s->gsto_no ? s->gsto_no : s->store_no;
    const int32_t last = s->hot_blk_no;
    BuffGuard g;
    for (int32_t blk = 0; blk <= last; ++blk) {
        if (!lock_heap_page(g, s, blk, BUF_LOCK_S)) continue;
        const int n = static_cast<int>(blk_slot_count(g.page()));
        for (int slot = 0; slot < n; ++slot) {
            uint32_t len;
            if (row_at(g, slot, &len))
                out.push_back(make_row_pos(id, static_cast<uint32_t>(blk), static_cast<uint32_t>(slot)));
        }
    }
}

}  // namespace zv::access
