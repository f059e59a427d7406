// The stored heap row (row_fmt.h) as the heap store reads and stamps it in
// place: an 18-byte version stamp in front of a packed row. Stamp fields
// are big-endian:
//
//   0-5   log position of the undo record holding the previous version
//         (all 0xFF: none, which equals XPOS_NONE)
//   6-11  id of the transaction that last wrote the row
//   12-14 command id of that write
//   15-17 row-lock stamp: low 24 bits of the id of the transaction that
//         holds the row
//
// The packed row behind it: a little-endian u16 header word (bits 0-10
// field count n, bit 11 two-byte offsets, bit 13 overflow tail, bit 15
// deleted), a null bitmap of (n+7)/8 bytes, n big-endian offsets of 1 or 2
// bytes (entry 0 the data length D, entry i the start of field i), then D
// data bytes. A row is stored in a tuple of at least ROW_PAD bytes, the
// bytes past the row zero.
//
// Pure functions on the caller's bytes; the readers trust a row only after
// heap_row_len checked it against the bytes that hold it.
#pragma once

#include <cstdint>
#include <cstring>

#include "access/row/row_fmt.h"

namespace zv::access {

constexpr uint32_t ROW_HDR_OFF = ROW_STAMP;

// Bytes 6-17: the writer, its command and the row lock of the writer, as
// row_set_writer, row_set_cmd and row_set_lock_stamp write them, in two
// stores (bytes 6-13 and 14-17): every row change stamps its row.
inline void stamp_row(uint8_t* r, uint64_t tid, uint32_t cmd) {
    row_put_be_fixed<8>(r + 6, tid << 16 | (cmd >> 8 & 0xFFFF));
    row_put_be_fixed<4>(r + 14, (cmd & 0xFF) << 24 | (static_cast<uint32_t>(tid) & 0xFFFFFF));
}

inline uint16_t row_hdr(const uint8_t* r) { return srow_head(r + ROW_HDR_OFF); }
inline void put_row_hdr(uint8_t* r, uint16_t h) { srow_set_head(r + ROW_HDR_OFF, h); }
inline bool row_deleted(const uint8_t* r) { return row_hdr(r) & ROW_DELETED; }
inline bool row_has_ov(const uint8_t* r) { return row_hdr(r) & ROW_OVERFLOW; }
inline void set_row_flag(uint8_t* r, uint16_t f, bool on) {
    put_row_hdr(r, static_cast<uint16_t>(on ? row_hdr(r) | f : row_hdr(r) & ~f));
}
inline uint32_t row_field_num(const uint8_t* r) { return row_hdr(r) & SROW_COUNT_MASK; }
inline uint32_t row_bitmap_bytes(const uint8_t* r) { return (row_field_num(r) + 7) / 8; }

// Length of the row from its header, or 0 when the header does not fit in
// avail bytes (a damaged or cut row). Inline: every row read and change
// asks.
inline uint32_t heap_row_len(const uint8_t* r, uint32_t avail) {
    if (avail < ROW_HDR_OFF + 2) return 0;
    // The header is read once.
    const uint16_t h = row_hdr(r);
    const uint32_t n = h & SROW_COUNT_MASK;
    const bool wide = h & SROW_WIDE;
    const uint32_t offs = ROW_HDR_OFF + 2 + (n + 7) / 8;
    const uint32_t data = offs + n * (wide ? 2 : 1);
    if (data > avail) return 0;
    const uint32_t d = n == 0 ? 0 : wide ? uint32_t{r[offs]} << 8 | r[offs + 1] : r[offs];
    const uint32_t len = data + d;
    return len <= avail ? len : 0;
}

// Whether every field of a row that passed heap_row_len begins and ends
// within its data bytes.
bool heap_row_fields_ok(const uint8_t* r);

// Where field i lies within the row (offset from the row's start) and its
// length; a field at or above the count has length 0. The row must have
// passed heap_row_len. Inline: every row change and every field read asks,
// mostly for a field or two.
inline void row_field_span(const uint8_t* r, uint32_t i, uint32_t* off, uint32_t* len) {
    // The header is read once.
    const uint16_t h = row_hdr(r);
    const uint32_t n = h & SROW_COUNT_MASK;
    const bool wide = h & SROW_WIDE;
    const uint8_t* offs = r + ROW_HDR_OFF + 2 + (n + 7) / 8;
    const uint32_t data = static_cast<uint32_t>(offs - r) + n * (wide ? 2 : 1);
    if (i >= n) {
        *off = data;
        *len = 0;
        return;
    }
    const auto at = [&](uint32_t j) -> uint32_t { return wide ? uint32_t{offs[2 * j]} << 8 | offs[2 * j + 1] : offs[j]; };
    const uint32_t d = at(0);
    const uint32_t start = i == 0 ? 0 : at(i);
    const uint32_t end = i + 1 < n ? at(i + 1) : d;
    *off = data + start;
    // A damaged offset table yields an empty field rather than a span past
    // the row.
    *len = end >= start && end <= d ? end - start : 0;
}
inline bool row_field_null(const uint8_t* r, uint32_t i) { return srow_is_null(r + ROW_HDR_OFF, i); }
inline void set_row_field_null(uint8_t* r, uint32_t i, bool null) {
    uint8_t& b = r[ROW_HDR_OFF + 2 + i / 8];
    b = static_cast<uint8_t>(null ? b | 1u << (i % 8) : b & ~(1u << (i % 8)));
}

}  // namespace zv::access
