// Row formats: how a row of value cells (Record) is packed into the byte
// string SRow, and the formats built on it: the stored heap row (Row), the
// leaf row of an index-organized table (BRow), the row of a virtual system
// table (TmpRow) and the row of an executor hash table (HashRow). Reading a
// field back needs only the bytes: every reader uses srow_field.
//
// SRow, n fields:
//   0-1      header word, little-endian: bits 0-10 n (at most 2047), bit 11
//            (SROW_WIDE) two-byte offsets, bits 12-15 flags of the
//            enclosing format
//   2        null bitmap, (n + 7) / 8 bytes: bit i % 8 of byte i / 8 set
//            means field i is NULL
//   then     n offsets of W bytes (1, or 2 with SROW_WIDE), big-endian:
//            entry 0 the data length D, entry i the start of field i
//   then     D data bytes, the fields back to back; a NULL field keeps its
//            offset entry and its bytes (if any) are zero
//
// Row: an 18-byte version stamp (undo position 48 bits, writer transaction
// 48 bits, command id 24 bits, row-lock stamp 24 bits, all big-endian), then
// an SRow whose header flags may carry ROW_OVERFLOW and ROW_DELETED. BRow:
// 6 bytes owned by the index, then a Row; at most 1023 bytes.
//
// Every builder takes its cells as they are, sizes the row in a first pass
// and raises before it allocates anything, then writes the row in one pass.
// Allocated rows come from the calling thread's current memory context and
// belong to it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "access/ns.h"
#include "runtime/mem.h"
#include "types/type_var.h"

namespace zv::access {

constexpr uint16_t SROW_COUNT_MASK = 0x07FF;
constexpr uint16_t SROW_WIDE = 0x0800;
constexpr uint16_t SROW_FLAGS = 0xF000;
constexpr int SROW_MAX_FIELDS = 2047;

// The stored heap row.
constexpr uint32_t ROW_STAMP = 18;         // bytes of the version stamp
constexpr uint16_t ROW_OVERFLOW = 0x2000;  // the tail is an overflow value
constexpr uint16_t ROW_DELETED = 0x8000;
constexpr uint32_t ROW_MAX = 65535;
constexpr uint32_t ROW_PAD = 28;           // a shorter row can be taken at this length
constexpr uint64_t ROW_NO_UNDO = 0xFFFFFFFFFFFFull;

// The index-organized leaf row.
constexpr uint32_t BROW_PREFIX = 6;
constexpr uint32_t BROW_MAX = 1023;

// A row in memory: one cell per column, in column order, after the head.
struct alignas(8) Record {
    uint32_t head;  // owned by the caller
    int16_t count;
};
static_assert(sizeof(Record) % alignof(ZVVar) == 0);

inline ZVVar* record_cells(Record* r) { return reinterpret_cast<ZVVar*>(r + 1); }
inline const ZVVar* record_cells(const Record* r) { return reinterpret_cast<const ZVVar*>(r + 1); }
// A record of n NULL cells from ctx.
Record* new_record(MemCtx* ctx, int16_t n);

// A column's type history, oldest change first: per entry the stamp of
// the change (rows whose writer is below it were stored before it), the
// column's type before the change and its value for rows stored before
// the column existed (NULL for none). Stored rows are never rewritten by
// a change of the column; readers convert them.
struct ColHisEntry {
    int64_t trans_id;
    int32_t type_id;
    ZVVar def;
};
struct ColHis {
    int32_t count;
    ColHisEntry* entries;
};
// The entry in force for a row its writer stored: the first change stamped
// after the writer; null when the row follows the current definition.
inline const ColHisEntry* col_his_at(const ColHis* h, uint64_t writer) {
    for (int32_t i = 0; h && i < h->count; ++i)
        if (static_cast<uint64_t>(h->entries[i].trans_id) > writer) return &h->entries[i];
    return nullptr;
}

// What the heap-row builder needs of a column definition.
struct Field {
    const char* name;
    int32_t type_id;    // TypeID number, or a user type's id
    bool varying;
    bool not_null;
    bool serial;
    bool deleted;       // a dropped column: stored as NULL, no bytes
    int32_t decl_len;   // declared length (CHAR), precision (NUMERIC)
    int32_t store_len;  // bytes a fixed-size value takes
    // Read by the table-level checks of new values only.
    int32_t scale = 0;         // NUMERIC scale (decl_len is the precision)
    uint32_t policy_id = 0;    // label policy of the column, 0 none
    bool has_history = false;  // the column keeps a history list
    const ColHis* history = nullptr;  // null: none
};

// Row of a virtual system table: its list links, then the SRow.
struct TmpRow {
    TmpRow* next;
    TmpRow* prev;
};
inline uint8_t* tmp_row_srow(TmpRow* r) { return reinterpret_cast<uint8_t*>(r + 1); }

// Row of an executor hash table: chain link and hash, then the SRow.
struct HashRow {
    HashRow* next;
    uint32_t hash;
};
inline uint8_t* hash_row_srow(HashRow* r) { return reinterpret_cast<uint8_t*>(r + 1); }

// Row positions: global store << 32 | block << 16 | slot. The log names a
// row by the same shape with the node-local store number.
using RowPos = uint64_t;
inline RowPos make_rowpos(uint32_t store, uint16_t blk, uint16_t slot) {
    return uint64_t{store} << 32 | uint64_t{blk} << 16 | slot;
}
inline uint32_t rowpos_store(RowPos p) { return static_cast<uint32_t>(p >> 32); }
inline uint16_t rowpos_blk(RowPos p) { return static_cast<uint16_t>(p >> 16); }
inline uint16_t rowpos_slot(RowPos p) { return static_cast<uint16_t>(p); }

// The ROWID value: a row position and a second word, 0 for heap rows.
struct RowId {
    RowPos pos;
    uint64_t extra;
};
static_assert(sizeof(RowId) == 16);

// --- Reading an SRow -------------------------------------------------------

inline uint16_t srow_head(const uint8_t* s) { return static_cast<uint16_t>(s[0] | s[1] << 8); }
inline void srow_set_head(uint8_t* s, uint16_t h) {
    s[0] = static_cast<uint8_t>(h);
    s[1] = static_cast<uint8_t>(h >> 8);
}
inline uint32_t srow_count(const uint8_t* s) { return srow_head(s) & SROW_COUNT_MASK; }
inline uint32_t srow_width(const uint8_t* s) { return (srow_head(s) & SROW_WIDE) ? 2 : 1; }
inline uint32_t srow_bitmap_len(uint32_t n) { return (n + 7) / 8; }

// Offset entry i (0: the data length).
inline uint32_t srow_entry(const uint8_t* s, uint32_t i) {
    const uint8_t* e = s + 2 + srow_bitmap_len(srow_count(s));
    return srow_width(s) == 2 ? uint32_t{e[2 * i]} << 8 | e[2 * i + 1] : e[i];
}
inline uint32_t srow_data_len(const uint8_t* s) { return srow_count(s) ? srow_entry(s, 0) : 0; }
inline const uint8_t* srow_data(const uint8_t* s) {
    const uint32_t n = srow_count(s);
    return s + 2 + srow_bitmap_len(n) + n * srow_width(s);
}
// Bytes of the whole SRow.
inline uint32_t srow_size(const uint8_t* s) {
    const uint32_t n = srow_count(s);
    return 2 + srow_bitmap_len(n) + n * srow_width(s) + srow_data_len(s);
}
inline bool srow_is_null(const uint8_t* s, uint32_t i) {
    return i < srow_count(s) && (s[2 + i / 8] >> (i % 8) & 1);
}
// Field i's bytes and their count; a field at or above the count has none.
// Inline: every column a scan decodes and every key a sort compares
// comes through here (forced: the compiler would keep it a call).
[[gnu::always_inline]] inline const uint8_t* srow_field(const uint8_t* s, uint32_t i, uint32_t* len) {
    const uint32_t n = srow_count(s);
    const uint8_t* data = srow_data(s);
    if (i >= n) {
        *len = 0;
        return data + srow_data_len(s);
    }
    const uint32_t start = i ? srow_entry(s, i) : 0;
    const uint32_t end = i + 1 < n ? srow_entry(s, i + 1) : srow_entry(s, 0);
    *len = end - start;
    return data + start;
}

// Field i's bytes and their count when the row has the field and it is not
// NULL; null otherwise. Decoded in one pass over the header: the read of
// every column value a scan delivers.
[[gnu::always_inline]] inline const uint8_t* srow_value(const uint8_t* s, uint32_t i, uint32_t* len) {
    const uint32_t head = srow_head(s);
    const uint32_t n = head & SROW_COUNT_MASK;
    if (i >= n || (s[2 + i / 8] >> (i % 8) & 1)) return nullptr;
    const uint8_t* e = s + 2 + srow_bitmap_len(n);
    // The field ends where the next one starts; the last at the data length
    // (entry 0).
    const uint32_t next = i + 1 < n ? i + 1 : 0;
    uint32_t start, end;
    const uint8_t* data;
    if (head & SROW_WIDE) {
        start = i ? uint32_t{e[2 * i]} << 8 | e[2 * i + 1] : 0;
        end = uint32_t{e[2 * next]} << 8 | e[2 * next + 1];
        data = e + 2 * n;
    } else {
        start = i ? e[i] : 0;
        end = e[next];
        data = e + n;
    }
    *len = end - start;
    return data + start;
}
// srow_value of a value of exactly w bytes (an integer operand); null for
// any other length.
[[gnu::always_inline]] inline const uint8_t* srow_fixed_field(const uint8_t* s, uint32_t i, uint32_t w) {
    uint32_t n;
    const uint8_t* p = srow_value(s, i, &n);
    return p && n == w ? p : nullptr;
}

// --- The stamp of a stored Row ---------------------------------------------

// Big-endian numbers of a width known at run time (offset entries).
inline uint64_t row_be(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int k = 0; k < bytes; ++k) v = v << 8 | p[k];
    return v;
}
inline void row_put_be(uint8_t* p, uint64_t v, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) {
        p[k] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}
// The stamp fields, of fixed widths: one copy and a byte swap instead of a
// loop over the bytes. Inline: the visibility test of every row a scan
// examines reads three, and every insert stamps its row twice.
template <int N>
inline uint64_t row_be_fixed(const uint8_t* p) {
    static_assert(N > 0 && N <= 8);
    uint64_t v = 0;
    std::memcpy(&v, p, N);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v >> (64 - 8 * N);
}
template <int N>
inline void row_put_be_fixed(uint8_t* p, uint64_t v) {
    static_assert(N > 0 && N <= 8);
    v <<= 64 - 8 * N;
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    std::memcpy(p, &v, N);
}
inline uint8_t* row_srow(uint8_t* row) { return row + ROW_STAMP; }
inline const uint8_t* row_srow(const uint8_t* row) { return row + ROW_STAMP; }
inline uint32_t row_size(const uint8_t* row) { return ROW_STAMP + srow_size(row + ROW_STAMP); }
inline uint64_t row_undo_pos(const uint8_t* row) { return row_be_fixed<6>(row); }
inline uint64_t row_writer(const uint8_t* row) { return row_be_fixed<6>(row + 6); }
inline uint32_t row_cmd(const uint8_t* row) { return static_cast<uint32_t>(row_be_fixed<3>(row + 12)); }
inline uint32_t row_lock_stamp(const uint8_t* row) { return static_cast<uint32_t>(row_be_fixed<3>(row + 15)); }
inline void row_set_undo_pos(uint8_t* row, uint64_t pos) { row_put_be_fixed<6>(row, pos); }
inline void row_set_writer(uint8_t* row, uint64_t trans) { row_put_be_fixed<6>(row + 6, trans); }
inline void row_set_cmd(uint8_t* row, uint32_t cmd) { row_put_be_fixed<3>(row + 12, cmd); }
inline void row_set_lock_stamp(uint8_t* row, uint32_t stamp) { row_put_be_fixed<3>(row + 15, stamp); }

// --- Builders --------------------------------------------------------------
// Every builder raises ERR_TOO_MANY_COLS for more than 2047 fields, and
// ERR_REC_LEN when the row exceeds its limit or its data exceeds what its
// offsets can hold; objects of records and varrays are stored packed.

// Into buf, which the caller zeroed and sized (srow_size of the result);
// keeps the flag bits already in buf's header. Allocates nothing.
void build_srow(const ZVVar* cells, int n, uint8_t* buf);
// Into buf when the row fits *len bytes, else into a block of the current
// context; always two-byte offsets. *len receives the size.
uint8_t* make_srow(const ZVVar* cells, int n, uint8_t* buf, uint32_t* len);
// Into a new zeroed block of the current context; at most 65535 bytes.
uint8_t* make_srow(const ZVVar* cells, int n, uint32_t* len);
// The SRow part at most 65535 bytes.
TmpRow* make_tmp_row(MemCtx* ctx, const Record* rec);
HashRow* make_hash_row(const Record* rec);
// A Row: undo position none, the rest of the stamp zero; at most 65535
// bytes, allocated at no less than ROW_PAD.
uint8_t* make_row(const Record* rec);
// A Row laid out by the table's columns (fields: one per cell): dropped
// columns are NULL without bytes; a NULL takes the column's fixed width in
// zero bytes (none when varying) and raises ERR_NULL_VAL in a NOT NULL or
// serial column; a fixed CHAR is padded with zeros to its width; a NUMERIC
// takes exactly its width.
uint8_t* make_heap_row(const Field* fields, const Record* rec);
// make_heap_row for a row that lives for one call: laid out in the
// holder's own bytes when it fits them, else in a block of the current
// context that the holder frees.
struct HeapRowBuf {
    static constexpr uint32_t LOCAL = 512;
    alignas(16) uint8_t local[LOCAL];
    uint8_t* row;
    MemCtx* owner = nullptr;  // the block's context, when the row has one
    HeapRowBuf(const Field* fields, const Record* rec);
    ~HeapRowBuf();
    HeapRowBuf(const HeapRowBuf&) = delete;
    HeapRowBuf& operator=(const HeapRowBuf&) = delete;
};
// A BRow (at most 1023 bytes): NULL cells take no bytes.
uint8_t* make_iot_row(const Record* rec);
// The BRow after an UPDATE: fields whose cell is assigned (CAP_ASSIGNED)
// come from the record, the others from old.
uint8_t* make_iot_row(const uint8_t* old, const Record* rec);

}  // namespace zv::access
