// The sequential scan of a heap store.
#include "access/heap/heap_scan.h"

#include "access/heap/heap_int.h"
#include "runtime/error.h"

void heap_scan_begin(HeapScan& sc, Store* s, bool all_versions) {
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    sc.store = s;
    sc.last_blk = s->hot_blk_no;
    sc.blk = 0;
    sc.slot = -1;
    sc.all_versions = all_versions;
    sc.pos = 0;
    sc.row.clear();
}

bool heap_scan_next(HeapScan& sc) {
    const uint32_t store_id = sc.store->gsto_no ? sc.store->gsto_no : sc.store->store_no;
    BuffGuard g;
    for (; sc.blk <= sc.last_blk; ++sc.blk, sc.slot = -1) {
        lock_store_page(g, sc.store, static_cast<uint32_t>(sc.blk), BUF_LOCK_S);
        if (!g.b) continue;
        const int n = static_cast<int>(blk_slot_count(g.page()));
        while (++sc.slot < n) {
            uint32_t len;
            const uint8_t* t = heap_slot_tup(g.page(), sc.slot, &len);
            if (!t || !heap_tup_ok(t, len)) continue;
            int v = 1;
            if (sc.all_versions) {
                if (row_deleted(t)) continue;
            } else {
                v = visible_version(g.b, sc.slot, t, sc.row);
                if (v == 0) continue;
            }
            if (v == 1) copy_ai_row(g.b, sc.slot, sc.row);
            sc.pos = make_row_pos(store_id, static_cast<uint32_t>(sc.blk), static_cast<uint32_t>(sc.slot));
            return true;
        }
    }
    sc.row.clear();
    return false;
}
