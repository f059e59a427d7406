// Reading the packed row behind a heap row's stamp: its length and
// whether its fields lie within it.
#include "access/heap/heap_tup.h"

namespace zv::access {

namespace {

uint32_t width(const uint8_t* r) { return row_hdr(r) & SROW_WIDE ? 2 : 1; }
uint32_t offsets_at(const uint8_t* r) { return ROW_HDR_OFF + 2 + row_bitmap_bytes(r); }
uint32_t entry(const uint8_t* r, uint32_t i) {
    return static_cast<uint32_t>(row_be(r + offsets_at(r) + i * width(r), static_cast<int>(width(r))));
}

}  // namespace

bool heap_row_fields_ok(const uint8_t* r) {
    const uint32_t n = row_field_num(r);
    if (n == 0) return true;
    const uint32_t d = entry(r, 0);
    uint32_t start = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t end = i + 1 < n ? entry(r, i + 1) : d;
        if (end < start || end > d) return false;
        start = end;
    }
    return true;
}

}  // namespace zv::access
