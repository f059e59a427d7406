// The stored heap row as the heap store reads and stamps it: an 18-byte
// version stamp in front of a packed row. Stamp fields are big-endian:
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
// data bytes. A row is stored in a tuple of at least HEAP_MIN_TUP bytes, the
// bytes past the row zero.
//
// Pure functions on the caller's bytes; the readers trust a row only after
// heap_row_len checked it against the bytes that hold it.
#pragma once

#include <cstdint>
#include <cstring>

constexpr uint32_t ROW_STAMP_SIZE = 18;
constexpr uint32_t ROW_HDR_OFF = 18;
constexpr uint32_t HEAP_MIN_TUP = 28;
constexpr uint16_t ROW_FIELDS_MASK = 0x7FF;
constexpr uint16_t ROW_WIDE = 0x800;
constexpr uint16_t ROW_OV_TAIL = 0x2000;
constexpr uint16_t ROW_DELETED = 0x8000;
constexpr uint64_t ROW_NO_UNDO = 0xFFFFFFFFFFFFull;

inline uint64_t get_be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}
inline void put_be(uint8_t* p, int n, uint64_t v) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

inline uint64_t row_undo_pos(const uint8_t* r) { return get_be(r, 6); }
inline uint64_t row_writer(const uint8_t* r) { return get_be(r + 6, 6); }
inline uint32_t row_cmd(const uint8_t* r) { return static_cast<uint32_t>(get_be(r + 12, 3)); }
inline uint32_t row_lock_stamp(const uint8_t* r) { return static_cast<uint32_t>(get_be(r + 15, 3)); }
inline void put_row_undo_pos(uint8_t* r, uint64_t pos) { put_be(r, 6, pos); }
inline void put_row_writer(uint8_t* r, uint64_t tid) { put_be(r + 6, 6, tid); }
inline void put_row_cmd(uint8_t* r, uint32_t cmd) { put_be(r + 12, 3, cmd); }
inline void put_row_lock_stamp(uint8_t* r, uint32_t s) { put_be(r + 15, 3, s & 0xFFFFFF); }
// Bytes 6-17: the writer, its command and the row lock of the writer.
inline void stamp_row(uint8_t* r, uint64_t tid, uint32_t cmd) {
    put_row_writer(r, tid);
    put_row_cmd(r, cmd);
    put_row_lock_stamp(r, static_cast<uint32_t>(tid));
}

inline uint16_t row_hdr(const uint8_t* r) {
    uint16_t h;
    std::memcpy(&h, r + ROW_HDR_OFF, 2);
    return h;
}
inline void put_row_hdr(uint8_t* r, uint16_t h) { std::memcpy(r + ROW_HDR_OFF, &h, 2); }
inline bool row_deleted(const uint8_t* r) { return row_hdr(r) & ROW_DELETED; }
inline bool row_has_ov(const uint8_t* r) { return row_hdr(r) & ROW_OV_TAIL; }
inline void set_row_flag(uint8_t* r, uint16_t f, bool on) {
    put_row_hdr(r, static_cast<uint16_t>(on ? row_hdr(r) | f : row_hdr(r) & ~f));
}
inline uint32_t row_field_num(const uint8_t* r) { return row_hdr(r) & ROW_FIELDS_MASK; }
inline uint32_t row_bitmap_bytes(const uint8_t* r) { return (row_field_num(r) + 7) / 8; }

// Length of the row from its header, or 0 when the header does not fit in
// avail bytes (a damaged or cut row).
uint32_t heap_row_len(const uint8_t* r, uint32_t avail);

// Where field i lies within the row (offset from the row's start) and its
// length; a field at or above the count has length 0. The row must have
// passed heap_row_len.
void row_field_span(const uint8_t* r, uint32_t i, uint32_t* off, uint32_t* len);
inline bool row_field_null(const uint8_t* r, uint32_t i) {
    return i < row_field_num(r) && (r[ROW_HDR_OFF + 2 + i / 8] >> (i % 8) & 1);
}
inline void set_row_field_null(uint8_t* r, uint32_t i, bool null) {
    uint8_t& b = r[ROW_HDR_OFF + 2 + i / 8];
    b = static_cast<uint8_t>(null ? b | 1u << (i % 8) : b & ~(1u << (i % 8)));
}
