// Internal to pl/run: the packed members of nested and index-by tables.
//
// A table whose members are scalars of a fixed size up to 8 bytes (and,
// for an index-by table, whose keys are integers) keeps them packed: in
// pages of PACK_PAGE consecutive indexes, each page a bitmap of the members
// that exist, a bitmap of those that hold a value (the others are NULL) and
// the values, `width` bytes each. A member costs its value's bytes and two
// bits instead of a cell (and, in an index-by table, a key cell and a
// pointer). Pages are kept sorted by number in a directory; a page whose
// last member goes is freed, so every page holds at least one member.
//
// The packed form keeps exactly what the general form would hold: a value
// is packed only when its cell is a plain not-NULL value of the width (or
// NULL); the owning table turns itself into the general form before it
// stores anything else, or hands out the address of a member.
#pragma once

#include <cstdint>

#include "pl/ns.h"
#include "runtime/mem.h"
#include "types/type_var.h"

namespace zv::pl {

constexpr int32_t PACK_SHIFT = 8;
constexpr int32_t PACK_PAGE = 1 << PACK_SHIFT;
constexpr int32_t PACK_WORDS = PACK_PAGE / 64;

struct PackPage {
    int64_t no;                 // the indexes no * PACK_PAGE ..
    int32_t live_count;         // members that exist
    int32_t unused;
    uint64_t live[PACK_WORDS];  // members that exist
    uint64_t set[PACK_WORDS];   // members that exist and are not NULL
    // PACK_PAGE values of the pack's width follow
};

struct PlsPack {
    int32_t width;   // bytes of a value: 1, 2, 4 or 8
    int32_t pages;   // directory entries in use
    int32_t slots;   // directory room
    int32_t hint;    // the entry last found: walks in order search nothing
    PackPage** dir;  // sorted by page number
    MemCtx* ctx;     // where the pages and the directory come from
};

// The bytes a packed value of type_id takes; 0 when such values are not
// packed (they own memory, or have no fixed size up to 8).
int32_t pack_width(int32_t type_id);

// A new empty pack in ctx; releasing and copying one (its pages with it).
PlsPack* pack_new(MemCtx* ctx, int32_t width);
void pack_free(PlsPack* p);
PlsPack* pack_clone(MemCtx* ctx, const PlsPack* p);

// Whether v can be packed exactly: NULL, or a plain value of the width.
inline bool pack_fits(const PlsPack* p, const ZVVar* v) {
    return var_is_null(v) || v->len == (VAR_NOTNULL | static_cast<uint32_t>(p->width));
}

// Whether member k exists.
bool pack_live(PlsPack* p, int64_t k);
// The value of member k as a cell owning nothing into out; false (out
// untouched) when the member does not exist.
bool pack_read(PlsPack* p, int64_t k, ZVVar* out);
// Member k (made to exist) takes v, which fits; true when it existed.
bool pack_put(PlsPack* p, int64_t k, const ZVVar* v);
// Member k goes; true when it existed.
bool pack_kill(PlsPack* p, int64_t k);
// Every member goes.
void pack_clear(PlsPack* p);
// Whether a member at k may be added without a page of its own while the
// pack holds count members: keeps a sparse index-by table from costing a
// page a member.
bool pack_room(PlsPack* p, int64_t k, int64_t count);

// The first existing index from k upwards (pack_above) or downwards
// (pack_below), k itself included when inclusive; false when none.
bool pack_above(PlsPack* p, int64_t k, bool inclusive, int64_t* out);
bool pack_below(PlsPack* p, int64_t k, bool inclusive, int64_t* out);

}  // namespace zv::pl
