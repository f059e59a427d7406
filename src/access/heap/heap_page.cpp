// Heap pages within their store: addressing, formatting, the stamping and
// splitting of a row being placed (shared by the insert and the bulk load),
// and the in-place field rewrite shared by the update, its undo and its
// replay.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "access/heap/heap_int.h"
#include "access/ov/ov.h"
#include "runtime/error.h"
#include "txn/trans/trans.h"

namespace zv::access {

void format_heap_page(uint8_t* page, uint16_t link, uint32_t c) {
    std::memset(page, 0, blk_size());
    format_fresh_heap_page(page, link, c);
}

void format_fresh_heap_page(uint8_t* page, uint16_t link, uint32_t c) {
    blk_init_zeroed(page, HEAP_PAGE_KIND);
    blk_put16(page, BLK_LINK, link);
    set_page_stamp(page, c);
}

namespace {

// lock_heap_page for a guard that holds a page: released first.
[[gnu::noinline]] bool relock_heap_page(BuffGuard& g, const Store* s, int blk, int mode) {
    g.release();
    return lock_heap_page(g, s, blk, mode);
}

}  // namespace

bool lock_heap_page(BuffGuard& g, const Store* s, int blk, int mode) {
    // The guard mostly holds nothing: the release, a call, has a path of its
    // own, so that the lock keeps nothing but the guard across its call.
    if (g.b) return relock_heap_page(g, s, blk, mode);
    if (blk < 0 || blk > s->hot_blk_no) return false;
    lock_store_page(g, s, static_cast<uint32_t>(blk), mode);
    if (g.b && blk_get16(g.page(), BLK_KIND) == HEAP_PAGE_KIND) return true;
    g.release();
    return false;
}

uint32_t stamp_new_row(uint8_t* row, const TransCtl* t) {
    const uint32_t row_len = heap_row_len(row, 65536);
    if (row_len == 0) {
        std::printf("row_size(%u) error.\n", row_size(row));
        rk_throw(LV_ERROR, ERR_REC_LEN);
    }
    row_set_undo_pos(row, ROW_NO_UNDO);
    stamp_row(row, t->tid, t->cmd_id);
    set_row_flag(row, ROW_DELETED | ROW_OVERFLOW, false);
    return row_len;
}

bool row_holds_undone(const uint8_t* row) {
    const uint64_t at = curr_trans()->undo_at;
    return at != XPOS_NONE && row_undo_pos(row) == (at & ROW_NO_UNDO);
}

uint32_t split_head_len(uint32_t len, uint32_t avail, uint32_t need) {
    const int64_t p = ov_piece_data();
    const int64_t v = (static_cast<int64_t>(len) - avail + 8 + p - 1) / p * p;
    const int64_t h = static_cast<int64_t>(len) - v + 8;
    return h < static_cast<int64_t>(need) ? need : static_cast<uint32_t>(h);
}

const uint8_t* heap_slot_tup(const uint8_t* page, int n, uint32_t* len) {
    if (n < 0) return nullptr;
    return blk_tup(page, static_cast<uint32_t>(n), len);
}

void apply_part_fields(uint8_t* row, const HeapField* f, int k) {
    for (int i = 0; i < k; ++i) {
        if (f[i].no >= row_field_num(row)) continue;
        if (f[i].len == HEAP_NULL_LEN) {
            set_row_field_null(row, f[i].no, true);
            continue;
        }
        uint32_t off, len;
        row_field_span(row, f[i].no, &off, &len);
        std::memset(row + off, 0, len);
        std::memcpy(row + off, f[i].bytes, std::min<uint32_t>(len, f[i].len));
        set_row_field_null(row, f[i].no, false);
    }
}

bool read_part_fields(const uint8_t* p, const uint8_t* end, int k, HeapField* f) {
    const uint8_t* data = p + 4 * k;
    if (data > end) return false;
    for (int i = 0; i < k; ++i) {
        std::memcpy(&f[i].no, p + 4 * i, 2);
        std::memcpy(&f[i].len, p + 4 * i + 2, 2);
        f[i].bytes = data;
        if (f[i].len != HEAP_NULL_LEN) {
            if (f[i].len > end - data) return false;
            data += f[i].len;
        }
    }
    return true;
}

bool heap_tup_ok(const uint8_t* tup, uint32_t len) {
    uint32_t whole;
    return heap_tup_ok(tup, len, &whole);
}

bool heap_tup_ok(const uint8_t* tup, uint32_t len, uint32_t* whole) {
    *whole = 0;
    if (len < ROW_HDR_OFF + 2) return false;
    if (row_has_ov(tup)) return len >= ROW_PAD;
    *whole = heap_row_len(tup, len);
    return *whole != 0;
}

bool join_heap_row(const uint8_t* tup, uint32_t len, std::vector<uint8_t>& out) {
    if (!heap_tup_ok(tup, len)) return false;
    if (!row_has_ov(tup)) {
        out.assign(tup, tup + heap_row_len(tup, len));
        return true;
    }
    // A row is at most 64 KB: the tail is read into room for the largest.
    constexpr uint32_t MAX_TAIL = 65536;
    out.resize(len - 8 + MAX_TAIL);
    std::memcpy(out.data(), tup, len - 8);
    const uint32_t n = copy_ov(head_ov_id(tup, len), out.data() + len - 8, MAX_TAIL);
    out.resize(len - 8 + n);
    set_row_flag(out.data(), ROW_OVERFLOW, false);
    return heap_row_len(out.data(), static_cast<uint32_t>(out.size())) == out.size();
}

}  // namespace zv::access
