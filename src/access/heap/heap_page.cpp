// Heap pages within their store: addressing, formatting and the in-place field rewrite shared by the update, its
// undo and its replay.
#include <algorithm>

#include "access/heap/heap_int.h"
#include "access/ov/ov.h"

void format_heap_page(uint8_t* page, uint16_t link, uint32_t c) {
    blk_init(page, HEAP_PAGE_KIND);
    blk_put16(page, BLK_LINK, link);
    set_page_stamp(page, c);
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
    if (len < ROW_HDR_OFF + 2) return false;
    if (row_has_ov(tup)) return len >= ROW_PAD;
    return heap_row_len(tup, len) != 0;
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
