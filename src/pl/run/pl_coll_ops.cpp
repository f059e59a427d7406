// The record and collection instructions of the interpreter: making
// records and collections, the collection methods, and member reads and
// writes. The dispatch loop hands every such opcode to run_coll_op.
//
// Operands are borrowed copies pushed by LOAD_VAR or by a member read, so
// the objects they point to belong to a variable; a collection built on
// the stack (a constructor) is owned by its cell and released when the
// result replaces it. Reads leave borrowed copies of members, or owned
// copies when the collection operand was owned. Writes follow the assign
// rule: the value's own storage moves into the member, anything borrowed
// is copied. A write into a NULL collection, or with a NULL index or key,
// raises; a read of a NULL collection gives NULL.
//
// A packed table (pl_coll_pack.h) is read and written in place while the
// values fit; before a store the packed form cannot hold, or a member's
// address is needed, the table turns into the general form (coll_unpack),
// and the instruction goes on there.
//
// The organisation: small cell helpers, then the nested-table, varray and
// index-by searches, then run_coll_op, one arm per instruction.
#include <cstring>
#include <utility>

#include "pl/code/pl_code.h"
#include "pl/pl_routine.h"
#include "pl/run/pl_cell.h"
#include "pl/run/pl_coll.h"
#include "pl/run/pl_coll_mem.h"
#include "pl/run/pl_coll_pack.h"
#include "pl/run/pl_frame.h"
#include "runtime/error.h"
#include "runtime/zv_assert.h"
#include "types/type_table.h"
#include "types/type_udt.h"

namespace zv::pl {

namespace {

using zv::types::new_udt_record;
using zv::types::new_udt_varray;
using zv::types::record_cells;
using zv::types::varray_cells;

void set_int(ZVVar* c, int32_t v) {
    *c = ZVVar{};
    c->len = VAR_NOTNULL | 4;
    c->v.i32 = v;
}

void set_obj(ZVVar* c, void* obj) {
    *c = ZVVar{};
    c->len = VAR_NOTNULL | VAR_PTR | VAR_OBJ | 8;
    c->cap = CAP_OWNS_OBJ;
    c->v.ptr = obj;
}

// The object a collection or record operand holds; null for NULL.
template <class T>
T* obj_in(const ZVVar* c) {
    if (var_is_null(c) || !(c->len & VAR_OBJ)) return nullptr;
    return static_cast<T*>(c->v.ptr);
}

// An index operand (the compiler converts it to INTEGER); false for NULL.
bool index_of(const ZVVar* c, int64_t* out) {
    if (var_is_null(c)) return false;
    switch (var_len(c)) {
    case 1: *out = c->v.i8; break;
    case 2: *out = c->v.i16; break;
    case 8: *out = c->v.i64; break;
    default: *out = c->v.i32; break;
    }
    return true;
}

// A method's or read's result r takes the place of the collection operand
// at slot; an object the operand owned is released first.
void put_result(ZVVar* slot, const ZVVar& r) {
    cell_clear(slot);
    *slot = r;
}

// A member (or key) read: a borrowed copy, or an owned copy when the
// collection operand at slot owns the collection about to be released.
void put_member(ZVVar* slot, const ZVVar* m) {
    ZVVar r{};
    if (slot->cap & CAP_OWNS_OBJ) copy_pl_cell(curr_mem(), &r, m);
    else cell_borrow(&r, m);
    put_result(slot, r);
}

// A cell reference to m: how a member becomes a by-reference target.
void put_pointer(ZVVar* slot, ZVVar* m) {
    ZVVar r{};
    r.len = VAR_NOTNULL | VAR_REF | VAR_PTR;
    r.v.ptr = m;
    put_result(slot, r);
}

// The memory a record's or collection's members live in: the one it was
// made in (a package variable's outlives the statement that writes it).
MemCtx* home_of(const void* obj) { return mc_owner(obj); }

// Whether s owns its value, and owns it in home: only then may it move.
bool movable(const ZVVar* s, MemCtx* home) {
    if (s->len & VAR_OBJ) return (s->cap & CAP_OWNS_OBJ) && mc_owner(s->v.ptr) == home;
    return cell_owns_bytes(s) && mc_owner(s->buf) == home;
}

// The assign rule: m (a member of an object made in home) receives s's
// value (moved when s owns it in home, else copied there) and any deleted
// mark goes; s is left owning nothing. The value is made first, so that s
// may be a borrowed copy of m itself.
void store_member(MemCtx* home, ZVVar* m, ZVVar* s) {
    ZVVar v{};
    if (!var_is_null(s)) {
        if (movable(s, home)) {
            v = *s;
            v.cap &= CAP_SIZE_MASK | CAP_OWNS_OBJ;
            *s = ZVVar{};
        } else {
            copy_pl_cell(home, &v, s);
        }
    }
    cell_clear(s);
    cell_clear(m);
    *m = v;
}

// A new record of n NULL fields, made in home, in a member or field cell
// that holds NULL.
PlsRecord* record_in(MemCtx* home, ZVVar* m, int32_t n) {
    if (PlsRecord* r = obj_in<PlsRecord>(m)) return r;
    PlsRecord* r = new_udt_record(home, n);
    cell_clear(m);
    set_obj(m, r);
    return r;
}

[[noreturn]] void null_collection() { rk_throw(LV_ERROR, ERR_COLL_NULL); }
[[noreturn]] void null_subscript() { rk_throw(LV_ERROR, ERR_SUBSCRIPT_NULL); }

// The integer key of a packed table's key operand (not NULL).
int64_t key_of(const ZVVar* c) {
    int64_t k = 0;
    index_of(c, &k);
    return k;
}

// Removes the packed members with indexes or keys lo..hi; the count
// follows.
template <class T>
void pack_remove(T* t, int64_t lo, int64_t hi) {
    for (int64_t k = lo; lo <= hi && pack_above(t->pack, k, true, &k) && k <= hi;) {
        pack_kill(t->pack, k);
        --t->count;
    }
}

// ---- nested tables

// Room for indexes up to n: chunks added, the directory doubled as needed.
void tab_reserve(PlsTab* t, int64_t n) {
    if (n > INT32_MAX - TAB_CHUNK) rk_throw(LV_ERROR, ERR_DATA_LEN);
    if (t->capacity >= n) return;
    const int64_t chunks = (n - t->capacity + TAB_CHUNK - 1) / TAB_CHUNK;
    coll_grow(static_cast<uint64_t>(chunks) * sizeof(ZVVar) * TAB_CHUNK);
    while (t->capacity < n) {
        const int32_t k = t->capacity / TAB_CHUNK;
        if (k >= t->slots) {
            const int32_t slots = t->slots * 2;
            auto** dir = static_cast<ZVVar**>(mc_alloc0(t->ctx, static_cast<uint32_t>(sizeof(ZVVar*)) * static_cast<uint32_t>(slots)));
            std::memcpy(dir, t->dir, sizeof(ZVVar*) * static_cast<size_t>(t->slots));
            mc_free_owned(t->dir);
            t->dir = dir;
            t->slots = slots;
        }
        t->dir[k] = static_cast<ZVVar*>(mc_alloc0(t->ctx, sizeof(ZVVar) * TAB_CHUNK));
        t->capacity += TAB_CHUNK;
    }
}

bool tab_live(PlsTab* t, int64_t i) {
    if (i < 1 || i > t->size) return false;
    return t->pack ? pack_live(t->pack, i) : !(tab_cell(t, static_cast<int32_t>(i))->cap & CAP_DELETED);
}

// The first live index from i upwards (step 1) or downwards (step -1),
// within 1..size; 0 when none.
int32_t tab_scan(PlsTab* t, int64_t i, int step) {
    if (t->count == 0) return 0;
    if (i < 1) i = step > 0 ? 1 : 0;
    if (i > t->size) i = step > 0 ? t->size + 1 : t->size;
    if (t->pack) {
        // A packed table has no member above size.
        int64_t k = 0;
        if (i < 1 || i > t->size) return 0;
        const bool hit = step > 0 ? pack_above(t->pack, i, true, &k) : pack_below(t->pack, i, true, &k);
        return hit && k >= 1 ? static_cast<int32_t>(k) : 0;
    }
    for (; i >= 1 && i <= t->size; i += step)
        if (!(tab_cell(t, static_cast<int32_t>(i))->cap & CAP_DELETED)) return static_cast<int32_t>(i);
    return 0;
}

void tab_delete(PlsTab* t, int64_t from, int64_t to) {
    if (from < 1) from = 1;
    if (to > t->size) to = t->size;
    if (t->pack) {
        if (from > to) return;
        if (from == 1 && to == t->size) {
            pack_clear(t->pack);
            t->count = 0;
            return;
        }
        return pack_remove(t, from, to);
    }
    for (int64_t i = from; i <= to; ++i) {
        ZVVar* c = tab_cell(t, static_cast<int32_t>(i));
        if (c->cap & CAP_DELETED) continue;
        cell_clear(c);
        c->cap = CAP_DELETED;
        --t->count;
    }
}

// EXTEND(n): n new members, NULL or each a new record of fn fields.
void tab_extend(PlsTab* t, int64_t n, int32_t fn) {
    if (n <= 0) return;
    if (t->pack) {
        // Members of records never pack.
        ZV_ASSERT(fn < 0);
        if (n > INT32_MAX - TAB_CHUNK - t->size) rk_throw(LV_ERROR, ERR_DATA_LEN);
        const ZVVar null{};
        const int32_t old = t->size;
        try {
            for (int64_t k = 0; k < n; ++k) {
                pack_put(t->pack, t->size + 1, &null);
                ++t->size;
                ++t->count;
            }
        } catch (...) {
            // Out of memory part-way: the table stays as it was.
            for (; t->size > old; --t->size, --t->count) pack_kill(t->pack, t->size);
            throw;
        }
        return;
    }
    tab_reserve(t, t->size + n);
    for (int64_t k = 0; k < n; ++k) {
        ZVVar* c = tab_cell(t, t->size + 1);
        cell_clear(c);
        if (fn >= 0) set_obj(c, new_udt_record(t->ctx, fn));
        ++t->size;
        ++t->count;
    }
}

void tab_trim(PlsTab* t, int64_t n) {
    if (n <= 0) return;
    if (n > t->size) n = t->size;
    if (t->pack) {
        for (int64_t k = 0; k < n; ++k) {
            if (pack_kill(t->pack, t->size)) --t->count;
            --t->size;
        }
        return;
    }
    for (int64_t k = 0; k < n; ++k) {
        ZVVar* c = tab_cell(t, t->size);
        if (!(c->cap & CAP_DELETED)) --t->count;
        cell_clear(c);
        c->cap = CAP_DELETED;
        --t->size;
    }
}

// ---- varrays

void varray_extend(PlsVarray* a, int64_t n, int32_t fn) {
    if (n <= 0) return;
    if (n > a->capacity - a->slots) rk_throw(LV_ERROR, ERR_VARRAY_FULL);
    for (int64_t k = 0; k < n; ++k) {
        ZVVar* c = &varray_cells(a)[a->slots];
        cell_clear(c);
        if (fn >= 0) set_obj(c, new_udt_record(home_of(a), fn));
        ++a->slots;
        ++a->count;
    }
}

void varray_trim(PlsVarray* a, int64_t n) {
    if (n <= 0) return;
    if (n > a->slots) n = a->slots;
    for (int64_t k = 0; k < n; ++k) cell_clear(&varray_cells(a)[--a->slots]);
    a->count = a->slots;
}

// ---- index-by tables

int key_cmp(int32_t key_type, const ZVVar* a, const ZVVar* b) {
    if (key_type >= 3 && key_type <= 6) {
        int64_t x = 0, y = 0;
        index_of(a, &x);
        index_of(b, &y);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    const TType* t = type_by_id(static_cast<TypeID>(key_type));
    return t->cmp(var_data(a), static_cast<int>(var_len(a)), var_data(b), static_cast<int>(var_len(b)));
}

// The position of key (found), or where it would go (not found). The
// cursor member, the one after it and the place after the last key are
// tried first, so iteration, reads in key order and ascending inserts
// search nothing.
int32_t itab_find(const PlsITab* t, const ZVVar* key, bool* found) {
    *found = false;
    if (t->count == 0) return 0;
    for (int32_t p = t->cursor; p >= 0 && p < t->count && p <= t->cursor + 1; ++p)
        if (key_cmp(t->key_type, &t->members[p]->key, key) == 0) {
            *found = true;
            return p;
        }
    const int last = key_cmp(t->key_type, &t->members[t->count - 1]->key, key);
    if (last < 0) return t->count;
    if (last == 0) {
        *found = true;
        return t->count - 1;
    }
    int32_t lo = 0, hi = t->count - 1;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int c = key_cmp(t->key_type, &t->members[mid]->key, key);
        if (c == 0) {
            *found = true;
            return mid;
        }
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// A new member with a copy of key and a NULL value at position p.
PlsITabMember* itab_insert(PlsITab* t, int32_t p, const ZVVar* key) {
    if (t->count == t->capacity) {
        if (t->capacity > INT32_MAX / 2) rk_throw(LV_ERROR, ERR_DATA_LEN);
        const int32_t cap = t->capacity * 2;
        coll_grow(sizeof(void*) * static_cast<uint64_t>(t->capacity));
        t->members = static_cast<PlsITabMember**>(
            mc_realloc(t->ctx, t->members, static_cast<uint32_t>(sizeof(void*)) * static_cast<uint32_t>(cap)));
        t->capacity = cap;
    }
    PlsITabMember* m = itab_new_member(t);
    try {
        copy_pl_cell(t->ctx, &m->key, key);
    } catch (...) {
        itab_drop_member(t, m);
        throw;
    }
    std::memmove(&t->members[p + 1], &t->members[p], sizeof(void*) * static_cast<size_t>(t->count - p));
    t->members[p] = m;
    ++t->count;
    t->cursor = p;
    return m;
}

// The member with key, inserted with a NULL value when missing.
PlsITabMember* itab_member(PlsITab* t, const ZVVar* key) {
    bool found;
    const int32_t p = itab_find(t, key, &found);
    if (found) {
        t->cursor = p;
        return t->members[p];
    }
    return itab_insert(t, p, key);
}

void itab_remove(PlsITab* t, int32_t lo, int32_t hi) {
    if (lo > hi) return;
    for (int32_t i = lo; i <= hi; ++i) itab_drop_member(t, t->members[i]);
    std::memmove(&t->members[lo], &t->members[hi + 1], sizeof(void*) * static_cast<size_t>(t->count - hi - 1));
    t->count -= hi - lo + 1;
    t->cursor = -1;
}

// The position of the first key above (step 1) or below (step -1) key;
// -1 when none.
int32_t itab_step(PlsITab* t, const ZVVar* key, int step) {
    bool found;
    const int32_t p = itab_find(t, key, &found);
    const int32_t q = step > 0 ? (found ? p + 1 : p) : p - 1;
    return q >= 0 && q < t->count ? q : -1;
}

// ---- the general form of packed tables

// Frees an object being built on the stack when a later step raises.
struct ObjHold {
    void* obj;
    ~ObjHold() { free_pl_obj(obj); }
};

// The key cell of packed key k: the one the general form would hold.
ZVVar key_cell(const PlsITab* t, int64_t k) {
    ZVVar c{};
    c.len = VAR_NOTNULL | static_cast<uint32_t>(t->key_width);
    switch (t->key_width) {
    case 1: c.v.i8 = static_cast<int8_t>(k); break;
    case 2: c.v.i16 = static_cast<int16_t>(k); break;
    case 4: c.v.i32 = static_cast<int32_t>(k); break;
    default: c.v.i64 = k; break;
    }
    return c;
}

// The general form is built beside the packed one and then takes its
// place, so that running out of memory half-way leaves the table as it was.
void tab_unpack(PlsTab* t) {
    ObjHold h{make_pls_tab(t->ctx, t->elem_type, false)};
    auto* g = static_cast<PlsTab*>(h.obj);
    tab_reserve(g, t->size);
    for (int32_t i = 1; i <= t->size; ++i) {
        ZVVar* c = tab_cell(g, i);
        if (!pack_read(t->pack, i, c)) c->cap = CAP_DELETED;
    }
    std::swap(t->dir, g->dir);
    std::swap(t->slots, g->slots);
    std::swap(t->capacity, g->capacity);
    std::swap(t->pack, g->pack);
}

void itab_unpack(PlsITab* t) {
    ObjHold h{make_pls_itab(t->ctx, t->key_type, t->elem_type, false)};
    auto* g = static_cast<PlsITab*>(h.obj);
    int64_t k = INT64_MIN;
    for (bool hit = pack_above(t->pack, k, true, &k); hit; hit = pack_above(t->pack, k, false, &k)) {
        const ZVVar key = key_cell(t, k);
        pack_read(t->pack, k, &itab_insert(g, g->count, &key)->value);
    }
    std::swap(t->members, g->members);
    std::swap(t->capacity, g->capacity);
    std::swap(t->count, g->count);
    std::swap(t->cursor, g->cursor);
    std::swap(t->slabs, g->slabs);
    std::swap(t->slab_left, g->slab_left);
    std::swap(t->spare, g->spare);
    std::swap(t->pack, g->pack);
}

// A key result: the member's key at position p, or NULL for -1.
void put_key(ZVVar* slot, PlsITab* t, int32_t p) {
    if (p < 0) return put_result(slot, ZVVar{});
    t->cursor = p;
    put_member(slot, &t->members[p]->key);
}

// The operand cell of a variable: a local slot, or above 4095 the
// session's cell of a package variable.
ZVVar* local(ZVVar* locals, uint32_t n) {
    if (n <= 4095) return cell_deref(&locals[n]);
    if (!g_pl_routines.pack_var) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    return g_pl_routines.pack_var(n);
}

// A new record or collection made for variable cell c: a package
// variable's lives in the session's package memory and its cell keeps its
// mark.
struct NewVarObj {
    ZVVar* c;
    bool global;
    MemCtx* home;
    explicit NewVarObj(ZVVar* cell)
        : c(cell), global((cell->cap & CAP_GLOBAL) != 0), home(global ? g_pl_routines.pack_mem() : curr_mem()) {}
    void set(void* obj) {
        cell_clear(c);
        set_obj(c, obj);
        if (global) c->cap |= CAP_GLOBAL;
    }
};

// The object of a bulk target, any of the three collection kinds.
void* bulk_target(ZVVar* cell) {
    void* o = obj_in<void>(cell);
    if (!o) rk_throw(LV_ERROR, ERR_INTO_NO_TARGET);
    const uint32_t tag = *static_cast<const uint32_t*>(o);
    if (tag != OBJ_TAB && tag != OBJ_ITAB && tag != zv::types::OBJ_VARRAY) rk_throw(LV_ERROR, ERR_INTO_NO_TARGET);
    return o;
}

}  // namespace

void coll_empty(ZVVar* cell) {
    void* o = bulk_target(cell);
    switch (*static_cast<const uint32_t*>(o)) {
    case OBJ_TAB: tab_trim(static_cast<PlsTab*>(o), static_cast<PlsTab*>(o)->size); break;
    case OBJ_ITAB: {
        auto* t = static_cast<PlsITab*>(o);
        if (t->pack) {
            pack_clear(t->pack);
            t->count = 0;
        } else {
            itab_remove(t, 0, t->count - 1);
        }
        break;
    }
    default: varray_trim(static_cast<PlsVarray*>(o), static_cast<PlsVarray*>(o)->slots); break;
    }
}

ZVVar* coll_append(ZVVar* cell, int32_t fields) {
    void* o = bulk_target(cell);
    // The caller writes the member's cell.
    coll_unpack(o);
    switch (*static_cast<const uint32_t*>(o)) {
    case OBJ_TAB: {
        auto* t = static_cast<PlsTab*>(o);
        tab_extend(t, 1, fields);
        return tab_cell(t, t->size);
    }
    case OBJ_ITAB: {
        auto* t = static_cast<PlsITab*>(o);
        ZVVar key{};
        set_int(&key, t->count + 1);
        bool found;
        const int32_t p = itab_find(t, &key, &found);
        PlsITabMember* m = found ? t->members[p] : itab_insert(t, p, &key);
        cell_clear(&m->value);
        if (fields >= 0) set_obj(&m->value, new_udt_record(t->ctx, fields));
        return &m->value;
    }
    default: {
        auto* a = static_cast<PlsVarray*>(o);
        varray_extend(a, 1, fields);
        return &varray_cells(a)[a->slots - 1];
    }
    }
}

bool coll_packed(const ZVVar* cell) {
    const void* o = obj_in<void>(cell);
    if (!o) return false;
    const uint32_t tag = *static_cast<const uint32_t*>(o);
    return (tag == OBJ_TAB && static_cast<const PlsTab*>(o)->pack) || (tag == OBJ_ITAB && static_cast<const PlsITab*>(o)->pack);
}

void coll_append_value(ZVVar* cell, ZVVar* v) {
    void* o = bulk_target(cell);
    const uint32_t tag = *static_cast<const uint32_t*>(o);
    if (tag == OBJ_TAB) {
        auto* t = static_cast<PlsTab*>(o);
        if (t->pack && pack_fits(t->pack, v)) {
            tab_extend(t, 1, -1);
            pack_put(t->pack, t->size, v);
            cell_clear(v);
            return;
        }
    } else if (tag == OBJ_ITAB) {
        // The key is the member count plus one, an INTEGER, as coll_append
        // makes it; a member of that key already there takes the value.
        auto* t = static_cast<PlsITab*>(o);
        const int64_t k = int64_t{t->count} + 1;
        if (t->pack && pack_fits(t->pack, v) && t->key_width == 4 &&
            (pack_live(t->pack, k) || pack_room(t->pack, k, t->count))) {
            if (!pack_put(t->pack, k, v)) ++t->count;
            cell_clear(v);
            return;
        }
    }
    ZVVar* m = coll_append(cell, -1);
    cell_move(m, v);
}

void coll_unpack(void* obj) {
    if (!obj) return;
    const uint32_t tag = *static_cast<const uint32_t*>(obj);
    if (tag == OBJ_TAB && static_cast<PlsTab*>(obj)->pack) tab_unpack(static_cast<PlsTab*>(obj));
    else if (tag == OBJ_ITAB && static_cast<PlsITab*>(obj)->pack) itab_unpack(static_cast<PlsITab*>(obj));
}

bool run_packed_op(uint32_t op, ZVVar* st, int32_t* top) {
    int32_t& sp = *top;
    int64_t i = 0;
    switch (op) {
    case OP_GET_TAB_MEMBER:
    case OP_GET_ITAB_MEMBER: {
        ZVVar* b = &st[sp - 2];
        if (!index_of(&st[sp - 1], &i)) return false;
        ZVVar r{};
        if (op == OP_GET_TAB_MEMBER) {
            PlsTab* t = obj_in<PlsTab>(b);
            if (!t || !t->pack || i < 1 || i > t->size || !pack_read(t->pack, i, &r)) return false;
        } else {
            PlsITab* t = obj_in<PlsITab>(b);
            if (!t || !t->pack || !pack_read(t->pack, i, &r)) return false;
        }
        cell_clear(&st[--sp]);
        put_result(b, r);
        return true;
    }
    case OP_SET_TAB_MEMBER:
    case OP_SET_ITAB_MEMBER: {
        ZVVar* t_cell = &st[sp - 3];
        ZVVar* b = &st[sp - 2];
        ZVVar* a = &st[sp - 1];
        if (!index_of(b, &i)) return false;
        PlsPack* p = nullptr;
        int32_t* count = nullptr;
        if (op == OP_SET_TAB_MEMBER) {
            PlsTab* t = obj_in<PlsTab>(t_cell);
            if (!t || !t->pack || i < 1 || i > t->size) return false;
            p = t->pack;
            count = &t->count;
        } else {
            // A new key of another width, or one that would make the table
            // sparse, goes the general way.
            PlsITab* t = obj_in<PlsITab>(t_cell);
            if (!t || !t->pack || b->len != (VAR_NOTNULL | static_cast<uint32_t>(t->key_width)) ||
                !pack_room(t->pack, i, t->count))
                return false;
            p = t->pack;
            count = &t->count;
        }
        if (!pack_fits(p, a)) return false;
        // A deleted or new member comes to exist and counts.
        if (!pack_put(p, i, a)) ++*count;
        sp -= 3;
        cell_clear(a);
        cell_clear(b);
        cell_clear(t_cell);
        return true;
    }
    case OP_APPEND_TAB: {
        ZVVar* a = &st[sp - 1];
        PlsTab* t = obj_in<PlsTab>(a);
        if (!t || !t->pack) return false;
        tab_extend(t, 1, -1);
        put_result(a, ZVVar{});
        return true;
    }
    default: return false;
    }
}

bool is_coll_op(uint32_t op) {
    return op >= OP_INIT_TAB && op <= OP_TRIM_VARRAY_N && op != OP_SET_PARAM && op != OP_RUN_AS;
}

void run_coll_op(uint32_t op, const uint32_t* code, int32_t* pc, ZVVar* st, int32_t* top, ZVVar* locals) {
    int32_t& sp = *top;
    const auto word = [&]() { return code[(*pc)++]; };
    // The top cell and the one below it.
    ZVVar* const a = &st[sp - 1];
    ZVVar* const b = sp >= 2 ? &st[sp - 2] : nullptr;
    // After an instruction that takes one argument: the argument popped.
    const auto pop_arg = [&]() { cell_clear(&st[--sp]); };
    if (run_packed_op(op, st, top)) return;
    switch (op) {
    case OP_INIT_TAB: {
        NewVarObj v(local(locals, word()));
        const int32_t tid = static_cast<int32_t>(word());
        v.set(make_pls_tab(v.home, tid, true));
        return;
    }
    case OP_INIT_ITAB: {
        NewVarObj v(local(locals, word()));
        const int32_t tid = static_cast<int32_t>(word());
        const int32_t kid = static_cast<int32_t>(word());
        v.set(make_pls_itab(v.home, kid, tid, true));
        return;
    }
    case OP_INIT_REC: {
        NewVarObj v(local(locals, word()));
        const int32_t fn = static_cast<int32_t>(word());
        v.set(new_udt_record(v.home, fn));
        return;
    }
    case OP_INIT_VARRAY: {
        NewVarObj v(local(locals, word()));
        const int32_t size = static_cast<int32_t>(word());
        const int32_t tid = static_cast<int32_t>(word());
        v.set(new_udt_varray(v.home, tid, size));
        return;
    }
    case OP_BUILD_TAB: {
        const int32_t n = static_cast<int32_t>(word());
        const int32_t tid = static_cast<int32_t>(word());
        ObjHold h{make_pls_tab(curr_mem(), tid, true)};
        auto* t = static_cast<PlsTab*>(h.obj);
        for (int32_t i = 0; i < n; ++i) {
            ZVVar* s = &st[sp - n + i];
            if (t->pack && !pack_fits(t->pack, s)) tab_unpack(t);
            if (t->pack) {
                pack_put(t->pack, i + 1, s);
                cell_clear(s);
            } else {
                tab_reserve(t, i + 1);
                store_member(t->ctx, tab_cell(t, i + 1), s);
            }
            t->size = t->count = i + 1;
        }
        sp -= n;
        set_obj(&st[sp++], h.obj);
        h.obj = nullptr;
        return;
    }
    case OP_BUILD_ITAB: {
        const int32_t n = static_cast<int32_t>(word());
        const int32_t tid = static_cast<int32_t>(word());
        const int32_t kid = static_cast<int32_t>(word());
        // The keys 1..n are made as INTEGER cells, so only such keys pack.
        ObjHold h{make_pls_itab(curr_mem(), kid, tid, zv::pl::pack_width(kid) == 4)};
        auto* t = static_cast<PlsITab*>(h.obj);
        for (int32_t i = 0; i < n; ++i) {
            ZVVar* s = &st[sp - n + i];
            if (t->pack && !pack_fits(t->pack, s)) itab_unpack(t);
            if (t->pack) {
                pack_put(t->pack, i + 1, s);
                ++t->count;
                cell_clear(s);
                continue;
            }
            ZVVar key{};
            set_int(&key, i + 1);
            store_member(t->ctx, &itab_insert(t, i, &key)->value, s);
        }
        sp -= n;
        set_obj(&st[sp++], h.obj);
        h.obj = nullptr;
        return;
    }
    case OP_BUILD_REC:
    case OP_BUILD_VARRAY: {
        const bool rec = op == OP_BUILD_REC;
        const int32_t size = static_cast<int32_t>(word());
        const int32_t n = rec ? size : static_cast<int32_t>(word());
        const int32_t tid = rec ? 0 : static_cast<int32_t>(word());
        if (n > size) rk_throw(LV_ERROR, ERR_VARRAY_FULL);
        ObjHold h{rec ? static_cast<void*>(new_udt_record(curr_mem(), n)) : new_udt_varray(curr_mem(), tid, size)};
        ZVVar* cells = rec ? record_cells(static_cast<PlsRecord*>(h.obj)) : varray_cells(static_cast<PlsVarray*>(h.obj));
        for (int32_t i = 0; i < n; ++i) store_member(curr_mem(), &cells[i], &st[sp - n + i]);
        if (!rec) static_cast<PlsVarray*>(h.obj)->count = static_cast<PlsVarray*>(h.obj)->slots = n;
        sp -= n;
        set_obj(&st[sp++], h.obj);
        h.obj = nullptr;
        return;
    }
    case OP_NEW_REC: {
        const int32_t fn = static_cast<int32_t>(word());
        if (sp >= PL_STACK_CELLS - 2) rk_throw(LV_ERROR, ERR_FUNC_STACK_OV);
        set_obj(&st[sp++], new_udt_record(curr_mem(), fn));
        return;
    }

    // ---- methods that give a value
    case OP_TAB_COUNT:
    case OP_ITAB_COUNT:
    case OP_VARRAY_COUNT: {
        ZVVar r{};
        if (var_is_null(a) || !(a->len & VAR_OBJ)) {
        } else if (op == OP_TAB_COUNT) {
            set_int(&r, obj_in<PlsTab>(a)->count);
        } else if (op == OP_ITAB_COUNT) {
            set_int(&r, obj_in<PlsITab>(a)->count);
        } else {
            set_int(&r, obj_in<PlsVarray>(a)->count);
        }
        return put_result(a, r);
    }
    case OP_TAB_LIMIT:
    case OP_ITAB_LIMIT: return put_result(a, ZVVar{});
    case OP_VARRAY_LIMIT: {
        ZVVar r{};
        if (PlsVarray* v = obj_in<PlsVarray>(a)) set_int(&r, v->capacity);
        return put_result(a, r);
    }
    case OP_TAB_FIRST:
    case OP_TAB_LAST: {
        ZVVar r{};
        if (PlsTab* t = obj_in<PlsTab>(a)) {
            const int32_t i = op == OP_TAB_FIRST ? tab_scan(t, 1, 1) : tab_scan(t, t->size, -1);
            if (i) set_int(&r, i);
        }
        return put_result(a, r);
    }
    case OP_VARRAY_FIRST:
    case OP_VARRAY_LAST: {
        ZVVar r{};
        if (PlsVarray* v = obj_in<PlsVarray>(a); v && v->slots > 0) set_int(&r, op == OP_VARRAY_FIRST ? 1 : v->slots);
        return put_result(a, r);
    }
    case OP_ITAB_FIRST:
    case OP_ITAB_LAST: {
        PlsITab* t = obj_in<PlsITab>(a);
        if (!t || t->count == 0) return put_result(a, ZVVar{});
        if (t->pack) {
            int64_t k = 0;
            if (op == OP_ITAB_FIRST) pack_above(t->pack, INT64_MIN, true, &k);
            else pack_below(t->pack, INT64_MAX, true, &k);
            return put_result(a, key_cell(t, k));
        }
        return put_key(a, t, op == OP_ITAB_FIRST ? 0 : t->count - 1);
    }
    case OP_TAB_FIRST_AT:
    case OP_TAB_NEXT:
    case OP_TAB_PREV: {
        ZVVar r{};
        int64_t n;
        PlsTab* t = obj_in<PlsTab>(b);
        if (t && index_of(a, &n)) {
            const int32_t i = op == OP_TAB_FIRST_AT ? tab_scan(t, n, 1) : op == OP_TAB_NEXT ? tab_scan(t, n + 1, 1)
                                                                                         : tab_scan(t, n - 1, -1);
            if (i) set_int(&r, i);
        }
        pop_arg();
        return put_result(b, r);
    }
    case OP_VARRAY_FIRST_AT:
    case OP_VARRAY_NEXT:
    case OP_VARRAY_PREV: {
        ZVVar r{};
        int64_t n;
        PlsVarray* v = obj_in<PlsVarray>(b);
        if (v && v->slots > 0 && index_of(a, &n)) {
            if (op == OP_VARRAY_FIRST_AT) set_int(&r, static_cast<int32_t>(n));
            else if (op == OP_VARRAY_NEXT && n > 0 && n < v->slots) set_int(&r, static_cast<int32_t>(n + 1));
            else if (op == OP_VARRAY_PREV && n > 1 && n <= v->slots) set_int(&r, static_cast<int32_t>(n - 1));
        }
        pop_arg();
        return put_result(b, r);
    }
    case OP_ITAB_FIRST_AT:
    case OP_ITAB_NEXT:
    case OP_ITAB_PREV: {
        PlsITab* t = obj_in<PlsITab>(b);
        if (t && t->pack && !var_is_null(a)) {
            const int64_t key = key_of(a);
            int64_t k = 0;
            const bool hit = op == OP_ITAB_PREV ? pack_below(t->pack, key, false, &k)
                                                : pack_above(t->pack, key, op == OP_ITAB_FIRST_AT, &k);
            pop_arg();
            return put_result(b, hit ? key_cell(t, k) : ZVVar{});
        }
        int32_t p = -1;
        if (t && !var_is_null(a)) {
            bool found;
            p = op == OP_ITAB_FIRST_AT ? itab_find(t, a, &found) : itab_step(t, a, op == OP_ITAB_NEXT ? 1 : -1);
            if (p >= t->count) p = -1;
        }
        pop_arg();
        return put_key(b, t, p);
    }
    case OP_TAB_MEMBER_EXIST:
    case OP_ITAB_MEMBER_EXIST:
    case OP_VARRAY_MEMBER_EXIST: {
        bool yes = false;
        int64_t n;
        if (op == OP_TAB_MEMBER_EXIST) {
            PlsTab* t = obj_in<PlsTab>(b);
            yes = t && index_of(a, &n) && tab_live(t, n);
        } else if (op == OP_VARRAY_MEMBER_EXIST) {
            const PlsVarray* v = obj_in<PlsVarray>(b);
            yes = v && index_of(a, &n) && n >= 1 && n <= v->count;
        } else if (PlsITab* t = obj_in<PlsITab>(b); t && !var_is_null(a)) {
            if (t->pack) yes = pack_live(t->pack, key_of(a));
            else itab_find(t, a, &yes);
        }
        pop_arg();
        ZVVar r{};
        cell_set_bool(&r, yes ? BOOL_TRUE : BOOL_FALSE);
        return put_result(b, r);
    }

    // ---- member pointers, reads and writes
    case OP_GET_VAR_PTR: {
        ZVVar* c = local(locals, word());
        if (sp >= PL_STACK_CELLS - 2) rk_throw(LV_ERROR, ERR_FUNC_STACK_OV);
        st[sp] = ZVVar{};
        put_pointer(&st[sp++], c);
        return;
    }
    case OP_GET_TAB_MEMBER:
    case OP_GET_TAB_UDT_MEMBER:
    case OP_GET_TAB_MEMBER_PTR: {
        int64_t i;
        PlsTab* t = obj_in<PlsTab>(b);
        if (!t || !index_of(a, &i)) {
            if (op == OP_GET_TAB_MEMBER_PTR) null_collection();
            pop_arg();
            return put_result(b, ZVVar{});
        }
        if (i < 1 || i > t->size) {
            if (op != OP_GET_TAB_MEMBER_PTR) rk_throw(LV_ERROR, ERR_SUBSCRIPT_RANGE, static_cast<int32_t>(i));
            pop_arg();
            return put_result(b, ZVVar{});
        }
        if (t->pack && op == OP_GET_TAB_MEMBER_PTR) tab_unpack(t);
        if (t->pack) {
            ZVVar r{};
            if (!pack_read(t->pack, i, &r)) rk_throw(LV_ERROR, ERR_TAB_MEMBER_DELETED, static_cast<int32_t>(i));
            pop_arg();
            return put_result(b, r);
        }
        ZVVar* m = tab_cell(t, static_cast<int32_t>(i));
        if (m->cap & CAP_DELETED) rk_throw(LV_ERROR, ERR_TAB_MEMBER_DELETED, static_cast<int32_t>(i));
        pop_arg();
        return op == OP_GET_TAB_MEMBER_PTR ? put_pointer(b, m) : put_member(b, m);
    }
    case OP_SET_TAB_MEMBER: {
        ZVVar* t_cell = &st[sp - 3];
        int64_t i;
        PlsTab* t = obj_in<PlsTab>(t_cell);
        if (!t) null_collection();
        if (!index_of(b, &i)) null_subscript();
        if (i < 1) rk_throw(LV_ERROR, ERR_SUBSCRIPT_BELOW, static_cast<int32_t>(i));
        if (i > t->size) rk_throw(LV_ERROR, ERR_TAB_ENTRY_UNINIT, static_cast<int32_t>(i));
        if (t->pack && !pack_fits(t->pack, a)) tab_unpack(t);
        if (t->pack) {
            // A deleted member comes back to life here too.
            if (!pack_put(t->pack, i, a)) ++t->count;
            cell_clear(a);
            sp -= 3;
            cell_clear(b);
            cell_clear(t_cell);
            return;
        }
        ZVVar* m = tab_cell(t, static_cast<int32_t>(i));
        // A deleted member comes back to life: it exists and counts again.
        if (m->cap & CAP_DELETED) ++t->count;
        store_member(t->ctx, m, a);
        sp -= 3;
        cell_clear(b);
        cell_clear(t_cell);
        return;
    }
    case OP_GET_ITAB_MEMBER:
    case OP_GET_ITAB_UDT_MEMBER: {
        PlsITab* t = obj_in<PlsITab>(b);
        if (t && t->pack && !var_is_null(a)) {
            ZVVar r{};
            if (!pack_read(t->pack, key_of(a), &r) && op == OP_GET_ITAB_MEMBER) rk_throw(LV_ERROR, ERR_NO_DATA_FOUND);
            pop_arg();
            return put_result(b, r);
        }
        bool found = false;
        int32_t p = t && !var_is_null(a) ? itab_find(t, a, &found) : -1;
        if (!found) {
            if (op == OP_GET_ITAB_MEMBER) rk_throw(LV_ERROR, ERR_NO_DATA_FOUND);
            pop_arg();
            return put_result(b, ZVVar{});
        }
        t->cursor = p;
        pop_arg();
        return put_member(b, &t->members[p]->value);
    }
    case OP_GET_ITAB_OBJ_MEMBER:
    case OP_GET_ITAB_MEMBER_PTR: {
        const int32_t fn = op == OP_GET_ITAB_OBJ_MEMBER ? static_cast<int32_t>(word()) : 0;
        PlsITab* t = obj_in<PlsITab>(b);
        if (!t) null_collection();
        if (var_is_null(a)) null_subscript();
        if (t->pack) itab_unpack(t);
        ZVVar* v = &itab_member(t, a)->value;
        pop_arg();
        if (op == OP_GET_ITAB_MEMBER_PTR) return put_pointer(b, v);
        record_in(t->ctx, v, fn);
        return put_member(b, v);
    }
    case OP_SET_ITAB_MEMBER: {
        ZVVar* t_cell = &st[sp - 3];
        PlsITab* t = obj_in<PlsITab>(t_cell);
        if (!t) null_collection();
        if (var_is_null(b)) null_subscript();
        if (t->pack) {
            // A new key is packed while it is a plain key of the key type
            // and the table stays dense enough.
            const int64_t k = key_of(b);
            const bool fits = pack_fits(t->pack, a) &&
                              (pack_live(t->pack, k) || (b->len == (VAR_NOTNULL | static_cast<uint32_t>(t->key_width)) &&
                                                         pack_room(t->pack, k, t->count)));
            if (!fits) itab_unpack(t);
        }
        if (t->pack) {
            if (!pack_put(t->pack, key_of(b), a)) ++t->count;
            cell_clear(a);
        } else {
            store_member(t->ctx, &itab_member(t, b)->value, a);
        }
        sp -= 3;
        cell_clear(b);
        cell_clear(t_cell);
        return;
    }
    case OP_GET_VARRAY_MEMBER:
    case OP_GET_VARRAY_UDT_MEMBER:
    case OP_GET_VARRAY_MEMBER_PTR: {
        int64_t i;
        PlsVarray* v = obj_in<PlsVarray>(b);
        if (!v || !index_of(a, &i)) {
            if (op == OP_GET_VARRAY_MEMBER_PTR) null_collection();
            pop_arg();
            return put_result(b, ZVVar{});
        }
        if (i < 1 || i > v->slots) rk_throw(LV_ERROR, ERR_VARRAY_INDEX);
        ZVVar* m = &varray_cells(v)[i - 1];
        pop_arg();
        return op == OP_GET_VARRAY_MEMBER_PTR ? put_pointer(b, m) : put_member(b, m);
    }
    case OP_SET_VARRAY_MEMBER: {
        ZVVar* v_cell = &st[sp - 3];
        int64_t i;
        PlsVarray* v = obj_in<PlsVarray>(v_cell);
        if (!v) null_collection();
        if (!index_of(b, &i)) null_subscript();
        if (i < 1 || i > v->capacity) rk_throw(LV_ERROR, ERR_VARRAY_INDEX);
        store_member(home_of(v), &varray_cells(v)[i - 1], a);
        // Writing past the last index makes the members up to it exist
        // (NULL where nothing was written): a varray has no holes.
        if (i > v->slots) v->count = v->slots = static_cast<int32_t>(i);
        sp -= 3;
        cell_clear(b);
        cell_clear(v_cell);
        return;
    }
    case OP_GET_OBJ_MEMBER:
    case OP_GET_OBJ_OBJ_MEMBER:
    case OP_GET_OBJ_MEMBER_PTR:
    case OP_GET_OBJ_REC_MEMBER: {
        const int32_t fno = static_cast<int32_t>(word());
        const int32_t fn = op == OP_GET_OBJ_REC_MEMBER ? static_cast<int32_t>(word()) : 0;
        PlsRecord* r = obj_in<PlsRecord>(a);
        if (!r) {
            if (op == OP_GET_OBJ_MEMBER_PTR || op == OP_GET_OBJ_REC_MEMBER) null_collection();
            return put_result(a, ZVVar{});
        }
        if (fno < 0 || fno >= r->count) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        ZVVar* f = &record_cells(r)[fno];
        if (op == OP_GET_OBJ_MEMBER_PTR) return put_pointer(a, f);
        if (op == OP_GET_OBJ_REC_MEMBER) record_in(home_of(r), f, fn);
        return put_member(a, f);
    }
    case OP_SET_OBJ_MEMBER: {
        const int32_t fno = static_cast<int32_t>(word());
        PlsRecord* r = obj_in<PlsRecord>(b);
        if (!r) null_collection();
        if (fno < 0 || fno >= r->count) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        store_member(home_of(r), &record_cells(r)[fno], a);
        sp -= 2;
        cell_clear(b);
        return;
    }

    // ---- methods used as statements: the collection cell stays as a NULL
    case OP_DEL_TAB_MEMBER:
    case OP_APPEND_TAB:
    case OP_APPEND_TAB_R:
    case OP_TRIM_TAB: {
        const int32_t fn = op == OP_APPEND_TAB_R ? static_cast<int32_t>(word()) : -1;
        PlsTab* t = obj_in<PlsTab>(a);
        if (!t) null_collection();
        if (op == OP_DEL_TAB_MEMBER) {
            tab_delete(t, 1, t->size);
            t->size = 0;
        } else if (op == OP_TRIM_TAB) {
            tab_trim(t, 1);
        } else {
            tab_extend(t, 1, fn);
        }
        return put_result(a, ZVVar{});
    }
    case OP_DEL_TAB_MEMBER1:
    case OP_APPEND_TAB_N:
    case OP_APPEND_TAB_NR:
    case OP_TRIM_TAB_N: {
        const int32_t fn = op == OP_APPEND_TAB_NR ? static_cast<int32_t>(word()) : -1;
        PlsTab* t = obj_in<PlsTab>(b);
        if (!t) null_collection();
        int64_t n;
        if (index_of(a, &n)) {
            if (op == OP_DEL_TAB_MEMBER1) {
                if (n >= 1) tab_delete(t, n, n);
            } else if (op == OP_TRIM_TAB_N) {
                tab_trim(t, n);
            } else {
                tab_extend(t, n, fn);
            }
        }
        pop_arg();
        return put_result(b, ZVVar{});
    }
    case OP_DEL_TAB_MEMBER2: {
        ZVVar* t_cell = &st[sp - 3];
        PlsTab* t = obj_in<PlsTab>(t_cell);
        if (!t) null_collection();
        int64_t m, n;
        if (index_of(b, &m) && index_of(a, &n) && m <= n) tab_delete(t, m, n);
        pop_arg();
        pop_arg();
        return put_result(t_cell, ZVVar{});
    }
    case OP_DEL_ITAB_MEMBER: {
        PlsITab* t = obj_in<PlsITab>(a);
        if (!t) null_collection();
        if (t->pack) {
            pack_clear(t->pack);
            t->count = 0;
        } else {
            itab_remove(t, 0, t->count - 1);
        }
        return put_result(a, ZVVar{});
    }
    case OP_DEL_ITAB_MEMBER1: {
        PlsITab* t = obj_in<PlsITab>(b);
        if (!t) null_collection();
        bool found = false;
        if (t->pack) {
            if (!var_is_null(a) && pack_kill(t->pack, key_of(a))) --t->count;
        } else {
            const int32_t p = var_is_null(a) ? 0 : itab_find(t, a, &found);
            if (found) itab_remove(t, p, p);
        }
        pop_arg();
        return put_result(b, ZVVar{});
    }
    case OP_DEL_ITAB_MEMBER2: {
        ZVVar* t_cell = &st[sp - 3];
        PlsITab* t = obj_in<PlsITab>(t_cell);
        if (!t) null_collection();
        if (t->pack && !var_is_null(b) && !var_is_null(a)) {
            pack_remove(t, key_of(b), key_of(a));
        } else if (!var_is_null(b) && !var_is_null(a)) {
            bool found;
            const int32_t lo = itab_find(t, b, &found);
            const int32_t hi_at = itab_find(t, a, &found);
            // hi_at is the key's own place, or that of the first key above it.
            const int32_t hi = found ? hi_at : hi_at - 1;
            if (lo < t->count && hi >= 0) itab_remove(t, lo, hi);
        }
        pop_arg();
        pop_arg();
        return put_result(t_cell, ZVVar{});
    }
    case OP_DEL_VARRAY_MEMBER:
    case OP_APPEND_VARRAY:
    case OP_APPEND_VARRAY_R:
    case OP_TRIM_VARRAY: {
        const int32_t fn = op == OP_APPEND_VARRAY_R ? static_cast<int32_t>(word()) : -1;
        PlsVarray* v = obj_in<PlsVarray>(a);
        if (!v) null_collection();
        if (op == OP_DEL_VARRAY_MEMBER) varray_trim(v, v->slots);
        else if (op == OP_TRIM_VARRAY) varray_trim(v, 1);
        else varray_extend(v, 1, fn);
        return put_result(a, ZVVar{});
    }
    case OP_APPEND_VARRAY_N:
    case OP_APPEND_VARRAY_NR:
    case OP_TRIM_VARRAY_N: {
        const int32_t fn = op == OP_APPEND_VARRAY_NR ? static_cast<int32_t>(word()) : -1;
        PlsVarray* v = obj_in<PlsVarray>(b);
        if (!v) null_collection();
        int64_t n;
        if (index_of(a, &n)) {
            if (op == OP_TRIM_VARRAY_N) varray_trim(v, n);
            else varray_extend(v, n, fn);
        }
        pop_arg();
        return put_result(b, ZVVar{});
    }
    default: rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    }
}

}  // namespace zv::pl
