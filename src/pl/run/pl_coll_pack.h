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

// A page's values, and its bits (live or set) by offset.
inline unsigned char* pack_values(PackPage* g) { return reinterpret_cast<unsigned char*>(g + 1); }
inline bool pack_bit(const uint64_t* w, int32_t i) { return (w[i >> 6] >> (i & 63)) & 1; }
inline void pack_bit_on(uint64_t* w, int32_t i) { w[i >> 6] |= uint64_t{1} << (i & 63); }
inline void pack_bit_off(uint64_t* w, int32_t i) { w[i >> 6] &= ~(uint64_t{1} << (i & 63)); }
inline int32_t pack_offset(int64_t k) { return static_cast<int32_t>(k & (PACK_PAGE - 1)); }

// A value's bytes in and out of its place, by width (fixed-size copies).
inline void pack_store_value(unsigned char* at, const ZVVar* v, int32_t width) {
    switch (width) {
    case 1: __builtin_memcpy(at, v->v.bytes, 1); break;
    case 2: __builtin_memcpy(at, v->v.bytes, 2); break;
    case 4: __builtin_memcpy(at, v->v.bytes, 4); break;
    default: __builtin_memcpy(at, v->v.bytes, 8); break;
    }
}
inline void pack_load_value(ZVVar* out, const unsigned char* at, int32_t width) {
    switch (width) {
    case 1: __builtin_memcpy(out->v.bytes, at, 1); break;
    case 2: __builtin_memcpy(out->v.bytes, at, 2); break;
    case 4: __builtin_memcpy(out->v.bytes, at, 4); break;
    default: __builtin_memcpy(out->v.bytes, at, 8); break;
    }
}

// The page of member k when it is the one the pack found last (a walk in
// order finds it so 255 times in 256); null otherwise, with no search.
inline PackPage* pack_hint_page(const PlsPack* p, int64_t k) {
    if (p->hint >= p->pages) return nullptr;
    PackPage* g = p->dir[p->hint];
    return g->no == (k >> PACK_SHIFT) ? g : nullptr;
}

// Member o of page g (of pack p), which exists, as a cell owning nothing.
inline void pack_member(const PlsPack* p, PackPage* g, int32_t o, ZVVar* out) {
    *out = ZVVar{};
    if (!pack_bit(g->set, o)) return;
    out->len = VAR_NOTNULL | static_cast<uint32_t>(p->width);
    pack_load_value(out, pack_values(g) + static_cast<size_t>(o) * static_cast<size_t>(p->width), p->width);
}

// Member o of page g takes v, which fits; true when it existed.
inline bool pack_set_member(PlsPack* p, PackPage* g, int32_t o, const ZVVar* v) {
    const bool was = pack_bit(g->live, o);
    if (!was) {
        pack_bit_on(g->live, o);
        ++g->live_count;
    }
    if (var_is_null(v)) {
        pack_bit_off(g->set, o);
    } else {
        pack_bit_on(g->set, o);
        pack_store_value(pack_values(g) + static_cast<size_t>(o) * static_cast<size_t>(p->width), v, p->width);
    }
    return was;
}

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
