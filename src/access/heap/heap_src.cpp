// The row source of index builds (heap_src.h).
#include "access/heap/heap_src.h"

#include "access/gstore/gstore.h"
#include "access/heap/heap_int.h"
#include "access/heap/heap_tup.h"
#include "runtime/error.h"
#include "txn/trans/trans.h"

namespace zv::access {

// Hands out a row's current image first, then older images stepped back through its undo chain,
// before moving to the next slot. The cursor carries that walk between calls: heap_src_next first
// tries to step back from the image already in row, so callers must leave the cursor unchanged.
// The two single-row readers apply the same slot checks, and fetch_settled_row turns the writer
// and delete mark into a verdict.
void heap_src_begin(HeapSrcScan& sc, Store* s) {
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    sc.store = s;
    sc.last_blk = s->hot_blk_no;
    sc.blk = 0;
    // One before slot 0, as heap_src_next increments before it reads.
    sc.slot = -1;
    sc.horizon = get_min_snapshot_low();
    sc.undo = ROW_NO_UNDO;
    sc.walking = false;
    sc.pos = 0;
    sc.row.clear();
    sc.writer = 0;
    sc.current = sc.deleted = false;
}

namespace {

// The older version of the row in sc.row, when one still matters.
bool next_older(HeapSrcScan& sc) {
    for (;;) {
        // With horizon 100 and versions written by 120, 105 and 90, all three are yielded; the
        // walk stops at 90.
        if (!sc.walking || sc.writer < sc.horizon) return sc.walking = false;
        uint64_t writer = 0;
        const int r = undo_step_bi_row(&sc.undo, sc.row, &writer);
        if (r == UNDO_LOST) rk_throw(LV_ERROR, ERR_BI_LOST);
        if (r != UNDO_OLDER) return sc.walking = false;
        // The step back over a delete gives the same fields unmarked.
        const bool repeat = sc.deleted && sc.current;
        // Taken over even when the version is skipped as a repeat, so the next horizon test judges
        // the version just reached.
        sc.writer = writer;
        sc.current = sc.deleted = false;
        if (!repeat) return true;
    }
}

// The current image at the scan's slot of the page g holds, when a row
// stands there that still matters.
bool take_current(HeapSrcScan& sc, BuffGuard& g) {
    uint32_t len;
    const uint8_t* t = heap_slot_tup(g.page(), sc.slot, &len);
    if (!t || !heap_tup_ok(t, len)) return false;
    sc.writer = row_writer(t);
    sc.deleted = row_deleted(t);
    if (sc.deleted && sc.writer < sc.horizon) return false;
    copy_ai_row(g.b, sc.slot, sc.row);
    // Set on the copy, as the page is held only under a shared lock.
    if (sc.deleted) set_row_flag(sc.row.data(), ROW_DELETED, true);
    sc.current = true;
    sc.undo = row_undo_pos(t);
    sc.walking = true;
    return true;
}

}  // namespace

bool heap_src_next(HeapSrcScan& sc) {
    // Older versions come first and need no block lock from here.
    if (next_older(sc)) return true;
    BuffGuard g;
    for (; sc.blk <= sc.last_blk; ++sc.blk, sc.slot = -1) {
        if (!lock_heap_page(g, sc.store, sc.blk, BUF_LOCK_S)) continue;
        while (++sc.slot < static_cast<int>(blk_slot_count(g.page()))) {
            if (!take_current(sc, g)) continue;
            const uint32_t id = sc.store->gsto_no ? sc.store->gsto_no : sc.store->store_no;
            // Older versions keep this position, since next_older leaves pos alone.
            sc.pos = make_row_pos(id, static_cast<uint32_t>(sc.blk), static_cast<uint32_t>(sc.slot));
            return true;
        }
        g.release();
    }
    // blk stays past last_blk, so a further call returns false again.
    sc.row.clear();
    return false;
}

// On false, out is empty and writer and deleted are left unset.
bool heap_src_fetch(Store* s, uint32_t blk, uint32_t slot, RowImage& out, uint64_t* writer, bool* deleted) {
    out.clear();
    BuffGuard g;
    if (!lock_heap_page(g, s, static_cast<int>(blk), BUF_LOCK_S) || slot >= blk_slot_count(g.page())) return false;
    uint32_t len;
    const uint8_t* t = heap_slot_tup(g.page(), static_cast<int>(slot), &len);
    if (!t || !heap_tup_ok(t, len)) return false;
    *writer = row_writer(t);
    *deleted = row_deleted(t);
    copy_ai_row(g.b, static_cast<int>(slot), out);
    return true;
}

RowVerdict fetch_settled_row(uint64_t pos, uint64_t horizon, RowImage& out) {
    uint16_t node = 0;
    uint32_t store = 0;
    // Position 0x0000000500030007 means global store 5, block 3, slot 7.
    get_major_info(static_cast<uint32_t>(pos >> 32), &node, &store);
    // Rows on other nodes are not judged here.
    if (node != store_node_id) return RowVerdict::keep;
    Store* s = get_store(store);
    if (!s) return RowVerdict::keep;
    uint64_t writer = 0;
    bool deleted = false;
    if (!heap_src_fetch(s, static_cast<uint32_t>(pos >> 16 & 0xFFFF), static_cast<uint32_t>(pos & 0xFFFF), out,
                        &writer, &deleted))
        return RowVerdict::gone;
    // Tested before the delete mark: at horizon 100, a delete by 120 gives keep, one by 90 gives
    // gone.
    if (writer >= horizon) return RowVerdict::keep;
    return deleted ? RowVerdict::gone : RowVerdict::read;
}

bool scan_chain_versions(uint32_t first_gstore, const std::function<bool(HeapSrcScan&)>& take) {
    GStore rec;
    int members = 0;
    for (uint32_t g = first_gstore; g; g = get_next_gstore(g, &rec)) {
        if (++members > (1 << 24)) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        uint16_t node;
        uint32_t store;
        get_major_info(g, &node, &store);
        if (node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        // Each store gets a fresh cursor and so its own horizon; a null store raises in
        // heap_src_begin.
        HeapSrcScan sc{};
        heap_src_begin(sc, get_store(store));
        while (heap_src_next(sc))
            if (!take(sc)) return false;
    }
    return true;
}

}  // namespace zv::access
