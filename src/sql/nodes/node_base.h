// What every record of the SQL layer builds on: the source location that the
// grammars stamp on their records, the typed allocation of a record in the
// current memory context, and checked access to a record's tag.
#pragma once

#include <cassert>
#include <cstdint>

#include "sql/ns.h"
#include "runtime/node_list.h"
#include "types/type_var.h"

namespace zv::sql {

// Where a token or a production lies in the parsed text: byte offsets of its
// first byte and of the byte behind its last one, and the position words
// (line << 16 | column, both from 0) of the same two places.
struct SrcLoc {
    uint32_t start_off;
    uint32_t end_off;
    uint32_t start_pos;
    uint32_t end_pos;
};

inline uint32_t tag_of(const void* n) { return static_cast<uint32_t>(node_tag(n)); }

// Whether n is a record of type T (false for null).
template <class T>
inline bool is_a(const void* n) {
    return n && node_tag(n) == T::TAG;
}

// n seen as a T; n must be null or a T.
template <class T>
inline T* as_a(void* n) {
    assert(!n || is_a<T>(n));
    return static_cast<T*>(n);
}
template <class T>
inline const T* as_a(const void* n) {
    assert(!n || is_a<T>(n));
    return static_cast<const T*>(n);
}

// Value-node tags (the runtime's records).
constexpr uint32_t TAG_BOOLEAN = 151, TAG_INTEGER = 152, TAG_NUMERIC = 153, TAG_STRING = 154,
                   TAG_BITSTRING = 155, TAG_NULL = 156, TAG_MAXVALUE = 157;
constexpr uint32_t TAG_LIST = 4;

inline bool is_value_tag(uint32_t tag) { return tag >= TAG_BOOLEAN && tag <= TAG_MAXVALUE; }
// Whether a value node's slot holds a text.
inline bool value_has_text(uint32_t tag) { return tag >= TAG_NUMERIC && tag <= TAG_BITSTRING; }

// One literal of a row of literals: its value as a ConstNode holds it (a
// text by pointer), and whether a minus sign was written before it, with
// the sign's position word (a source location: zero in copies, not
// compared).
struct RowConst {
    Value val;
    uint32_t negated;
    uint32_t minus_pos;
};

// Literals in one block: this head, then room items of which the first
// count are used (a field of kind consts points at one).
struct RowConsts {
    uint32_t count;
    uint32_t room;

    RowConst* items() { return reinterpret_cast<RowConst*>(this + 1); }
    const RowConst* items() const { return reinterpret_cast<const RowConst*>(this + 1); }
};

static_assert(sizeof(RowConsts) % alignof(RowConst) == 0, "the items follow the head");

// The bytes of a block with room for room literals (a memory error past 4 GB).
inline uint32_t row_consts_bytes(uint32_t room) {
    if (room > (UINT32_MAX - sizeof(RowConsts)) / sizeof(RowConst)) MemError();
    return static_cast<uint32_t>(sizeof(RowConsts) + room * sizeof(RowConst));
}

// A block of ctx with room for room literals, none used yet.
inline RowConsts* new_row_consts(MemCtx* ctx, uint32_t room) {
    auto* b = static_cast<RowConsts*>(mc_alloc(ctx, row_consts_bytes(room)));
    b->count = 0;
    b->room = room;
    return b;
}

}  // namespace zv::sql
