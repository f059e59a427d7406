// Internal to pl/run: the plain case of the member reads and writes and
// EXTEND of packed tables, inline in the interpreter's dispatch. Each takes
// the value stack as the instruction finds it and runs only when the
// collection operand is a borrowed copy of a variable's packed table, the
// index an INTEGER (or the table's own key width) and the member's page
// the one the pack used last; then it leaves what run_packed_op would
// leave. Anything else returns false with nothing changed, and the
// instruction goes the general way.
#pragma once

#include <cstdint>

#include "pl/run/pl_cell.h"
#include "pl/run/pl_coll.h"
#include "pl/run/pl_coll_pack.h"

namespace zv::pl {

// The table a collection operand borrows: one it owns is released by the
// general way.
template <class T>
inline T* hot_table(const ZVVar* c) {
    constexpr uint32_t obj = VAR_NOTNULL | VAR_OBJ;
    if ((c->len & obj) != obj || (c->cap & CAP_OWNS_OBJ) || c->buf) return nullptr;
    return static_cast<T*>(c->v.ptr);
}

// An index operand of 4 or 8 bytes.
inline bool hot_index(const ZVVar* c, int64_t* k) {
    if (c->len == (VAR_NOTNULL | 4)) *k = c->v.i32;
    else if (c->len == (VAR_NOTNULL | 8)) *k = c->v.i64;
    else return false;
    return true;
}

// GET_TAB_MEMBER and GET_ITAB_MEMBER: the member replaces the table.
inline bool hot_get(PlsPack* p, int64_t k, ZVVar* st, int32_t* top) {
    PackPage* g = pack_hint_page(p, k);
    const int32_t o = pack_offset(k);
    if (!g || !pack_bit(g->live, o)) return false;
    cell_clear(&st[--*top]);
    pack_member(p, g, o, &st[*top - 1]);
    return true;
}
inline bool hot_get_tab(ZVVar* st, int32_t* top) {
    const PlsTab* t = hot_table<PlsTab>(&st[*top - 2]);
    int64_t k;
    return t && t->pack && hot_index(&st[*top - 1], &k) && k >= 1 && k <= t->size && hot_get(t->pack, k, st, top);
}
inline bool hot_get_itab(ZVVar* st, int32_t* top) {
    const PlsITab* t = hot_table<PlsITab>(&st[*top - 2]);
    int64_t k;
    return t && t->pack && hot_index(&st[*top - 1], &k) && hot_get(t->pack, k, st, top);
}

// SET_TAB_MEMBER and SET_ITAB_MEMBER: table, index and value go.
[[gnu::always_inline]] inline bool hot_set(PlsPack* p, int32_t* count, int64_t k, ZVVar* st, int32_t* top) {
    ZVVar* v = &st[*top - 1];
    PackPage* g = pack_hint_page(p, k);
    if (!g || !pack_fits(p, v)) return false;
    // A deleted or new member comes to exist and counts.
    if (!pack_set_member(p, g, pack_offset(k), v)) ++*count;
    for (int32_t i = 0; i < 3; ++i) cell_clear(&st[--*top]);
    return true;
}
inline bool hot_set_tab(ZVVar* st, int32_t* top) {
    PlsTab* t = hot_table<PlsTab>(&st[*top - 3]);
    int64_t k;
    return t && t->pack && hot_index(&st[*top - 2], &k) && k >= 1 && k <= t->size &&
           hot_set(t->pack, &t->count, k, st, top);
}
inline bool hot_set_itab(ZVVar* st, int32_t* top) {
    PlsITab* t = hot_table<PlsITab>(&st[*top - 3]);
    const ZVVar* key = &st[*top - 2];
    int64_t k;
    // The key of the table's width on a page that exists: never one that
    // makes the table sparse.
    return t && t->pack && key->len == (VAR_NOTNULL | static_cast<uint32_t>(t->key_width)) && hot_index(key, &k) &&
           hot_set(t->pack, &t->count, k, st, top);
}

// APPEND_TAB (EXTEND): a NULL member after the last, on the last page; the
// result (NULL) replaces the table.
inline bool hot_append_tab(ZVVar* st, int32_t* top) {
    PlsTab* t = hot_table<PlsTab>(&st[*top - 1]);
    if (!t || !t->pack || t->size >= INT32_MAX - TAB_CHUNK - 1) return false;
    const int64_t k = static_cast<int64_t>(t->size) + 1;
    PackPage* g = pack_hint_page(t->pack, k);
    if (!g) return false;
    const ZVVar null{};
    pack_set_member(t->pack, g, pack_offset(k), &null);
    ++t->size;
    ++t->count;
    st[*top - 1] = ZVVar{};
    return true;
}

}  // namespace zv::pl
