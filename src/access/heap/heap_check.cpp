// Consistency check of a heap store's pages, repairing damaged rows by
// removing them, and the drop of a heap store with its overflow values.
#include <vector>

#include "access/heap/heap_int.h"
#include "access/heap/heap_vacuum.h"
#include "access/ov/ov.h"
#include "runtime/error.h"
#include "runtime/trace.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog_type.h"

namespace zv::access {

namespace {

// The first fault of the row in tuple t (len bytes), as the trace names
// it, or null for a sound row; *live tells whether it counts.
const char* row_fault(const uint8_t* t, uint32_t len, bool* live) {
    std::vector<uint8_t> joined;
    const uint8_t* row = t;
    if (!row_has_ov(t)) {
        const uint32_t row_len = heap_row_len(t, len);
        if (row_len == 0 || !heap_tup_len_ok(t, len, row_len)) return "Row len";
    } else {
        // A failed read of the tail is the row's fault unless it is
        // serious enough to stop the thread.
        bool ok = false;
        ex_run([&] { ok = len >= ROW_PAD && join_heap_row(t, len, joined); });
        if (!ok) return "Ov";
        row = joined.data();
    }
    if (!heap_row_fields_ok(row)) return "Col";
    *live = !row_deleted(t);
    return nullptr;
}

// Removes tuple slot of page b (held X in g), logged as a change of its own.
void remove_bad_tup(Store* s, BuffGuard& g, uint32_t b, uint32_t slot) {
    blk_delete_nth_tup(g.page(), static_cast<int>(slot));
    const uint32_t c = bump_store_lsn(s);
    set_page_stamp(g.page(), c);
    xlog_heap_mark(g.b, X_HEAP_DEL, c, 0, s->store_no, b, slot);
}

int check_heap_page(Store* s, BuffGuard& g, uint32_t b) {
    uint8_t* page = g.page();
    if (blk_get16(page, BLK_KIND) != HEAP_PAGE_KIND) {
        reg_sys_trace("BLK_ERR", "Block type error(Store=%d,BLK_NO=%d,BLK_SN=%d)", s->store_no, b, b);
        blk_put16(page, BLK_KIND, HEAP_PAGE_KIND);
        // No record of its own: the page's image carries the repair.
        reg_buff_first_image(g.b);
    }
    int count = 0;
    // A slot array or tuple area that does not fit the page is the block
    // check's to repair (check_block): its tuples cannot be read or cut here.
    const uint32_t n = blk_slot_count(page);
    if (uint64_t{4} * n + blk_free_bytes(page) + BLK_HDR_SIZE > blk_size()) {
        reg_sys_trace("BLK_ERR", "Block slot error(Store=%d,BLK_NO=%d,BLK_SN=%d)", s->store_no, b, b);
        return 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t len;
        const uint8_t* t = blk_tup(page, i, &len);
        if (!t) continue;
        const uint32_t off = static_cast<uint32_t>(t - page);
        if (off < BLK_HDR_SIZE || off + len > blk_tup_end(page)) {
            reg_sys_trace("ROW_ERR", "Row len error(Store=%d,BLK_NO=%d,BLK_SN=%d,ROW_NO=%d)", s->store_no, b, b, i);
            continue;
        }
        bool live = false;
        if (const char* fault = row_fault(t, len, &live)) {
            reg_sys_trace("ROW_ERR", "%s error(Store=%d,BLK_NO=%d,BLK_SN=%d,ROW_NO=%d)", fault, s->store_no, b, b, i);
            remove_bad_tup(s, g, b, i);
            continue;
        }
        count += live;
    }
    return count;
}

}  // namespace

int check_heap(Store* s) {
    int count = 0;
    for (int32_t b = 0; b < s->hot_blk_no; ++b) {
        BuffGuard g;
        lock_store_page(g, s, static_cast<uint32_t>(b), BUF_LOCK_X);
        if (g.b) count += check_heap_page(s, g, static_cast<uint32_t>(b));
    }
    return count;
}

void drop_heap(Store* s) {
    const uint32_t store_no = s->store_no;
    if ((s->flags & STO_HAVE_OV) && s->hot_blk_no >= 0) {
        // Pages above the append page were never used: they hold no rows.
        for (int32_t b = 0; b <= s->hot_blk_no; ++b) {
            std::vector<uint64_t> ov;
            {
                BuffGuard g;
                g.keep = KEEP_SHORTEST;
                lock_store_page(g, s, static_cast<uint32_t>(b), BUF_LOCK_S);
                if (!g.b || blk_get16(g.page(), BLK_KIND) != HEAP_PAGE_KIND) continue;
                const uint32_t n = blk_slot_count(g.page());
                for (uint32_t i = 0; i < n; ++i) {
                    uint32_t len;
                    const uint8_t* t = blk_tup(g.page(), i, &len);
                    if (t && len >= ROW_PAD && row_has_ov(t)) ov.push_back(head_ov_id(t, len));
                }
            }
            // Freed after the page is released: the overflow area takes
            // its own block locks.
            for (uint64_t id : ov) delete_ov(id);
        }
    }
    drop_store(store_no);
}

}  // namespace zv::access
