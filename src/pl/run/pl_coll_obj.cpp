// Making, releasing and copying the runtime's nested and index-by tables,
// and the deep copy of records and varrays.
#include <algorithm>
#include <cstring>

#include "pl/run/pl_cell.h"
#include "pl/run/pl_coll.h"
#include "pl/run/pl_coll_mem.h"
#include "pl/run/pl_coll_pack.h"
#include "pl/run/pl_sql_exec.h"
#include "types/type_udt.h"

namespace zv::pl {

// A block of an index-by table's members.
struct PlsITabSlab {
    PlsITabSlab* prev;
    int32_t size;
    // Declared with one element but allocated for size of them, so an index up to size - 1 is
    // valid. The blocks never move, so the pointers to members stay good while the table grows.
    PlsITabMember members[1];
};

namespace {

// 100 slots of TAB_CHUNK cells address 100000 members before a larger directory is needed.
constexpr int32_t TAB_FIRST_SLOTS = 100;
constexpr int32_t ITAB_FIRST_CAPACITY = 1000;
// The members of an index-by table's first block, and of its largest.
constexpr int32_t ITAB_FIRST_SLAB = 8;
constexpr int32_t ITAB_MAX_SLAB = 4096;

// Members of these types hold their value inline and own nothing.
bool owns_nothing(int32_t type_id) {
    // A type listed here lets free_pl_obj skip clearing the 1000 cells of each chunk. A type whose
    // cells can hold a buffer or an object must stay out, or its storage would leak.
    return (type_id >= 2 && type_id <= 6) || (type_id >= 8 && type_id <= 11) || type_id == 13 ||
           (type_id >= 15 && type_id <= 27);
}

}  // namespace

void copy_pl_cell(MemCtx* ctx, ZVVar* dst, const ZVVar* src) {
    *dst = ZVVar{};
    // A NULL source leaves dst zeroed; a buffer that src keeps for later stores is not carried
    // over.
    if (var_is_null(src)) return;
    if (src->len & VAR_OBJ) {
        void* o = clone_pl_obj(ctx, src->v.ptr);
        // An object of a kind clone_pl_obj does not copy gives a NULL cell instead of a second
        // owner of the same object.
        if (!o) return;
        dst->len = src->len;
        dst->cap = CAP_OWNS_OBJ;
        dst->v.ptr = o;
        return;
    }
    const uint32_t n = var_len(src);
    if (!(src->len & VAR_PTR)) {
        dst->len = src->len;
        dst->v = src->v;
        return;
    }
    // An empty value still gets one byte, so that it has a buffer of its own and stays distinct
    // from NULL. Until this allocation succeeds dst is a plain NULL cell, so a raise leaves
    // nothing half made in it.
    char* b = static_cast<char*>(mc_alloc(ctx, n ? n : 1));
    std::memcpy(b, src->v.ptr, n);
    dst->len = VAR_NOTNULL | VAR_PTR | n;
    dst->cap = n;
    dst->v.ptr = b;
    dst->buf = b;
}

namespace {

// Releases what cells own; they are left zeroed.
void release_cells(ZVVar* cells, int32_t n) {
    for (int32_t i = 0; i < n; ++i) cell_clear(&cells[i]);
}

// Frees a copy being built when a later allocation raises.
struct CopyGuard {
    void* obj = nullptr;
    // Runs on the normal path too, where release has set obj to null and free_pl_obj ignores it.
    ~CopyGuard() { free_pl_obj(obj); }
    void* release() {
        void* o = obj;
        obj = nullptr;
        return o;
    }
};

void* clone_tab(MemCtx* ctx, const PlsTab* s) {
    CopyGuard g;
    PlsTab* t = make_pls_tab(ctx, s->elem_type, s->pack != nullptr);
    g.obj = t;
    if (s->pack) {
        pack_free(t->pack);
        // Cleared before pack_clone, which may raise: the guard would otherwise free the same pack
        // a second time.
        t->pack = nullptr;
        t->pack = pack_clone(ctx, s->pack);
    } else if (s->size > 0) {
        // Rounded up: a size of 2500 takes 3 chunks. make_pls_tab has already made the first, so
        // only 2 are asked of coll_grow and allocated below.
        const int32_t chunks = (s->size + TAB_CHUNK - 1) / TAB_CHUNK;
        coll_grow(static_cast<uint64_t>(chunks - 1) * sizeof(ZVVar) * TAB_CHUNK);
        if (chunks > t->slots) {
            ZVVar** dir = static_cast<ZVVar**>(mc_alloc0(ctx, static_cast<uint32_t>(sizeof(ZVVar*)) * static_cast<uint32_t>(chunks)));
            // At this point the new table has only its first chunk, so one pointer is all there is
            // to carry over.
            dir[0] = t->dir[0];
            mc_free_owned(t->dir);
            t->dir = dir;
            t->slots = chunks;
        }
        for (int32_t k = 1; k < chunks; ++k) {
            t->dir[k] = static_cast<ZVVar*>(mc_alloc0(ctx, sizeof(ZVVar) * TAB_CHUNK));
            // Raised only once the chunk is in the directory, because free_pl_obj takes the number
            // of chunks from capacity when a later allocation raises.
            t->capacity += TAB_CHUNK;
        }
        for (int32_t i = 1; i <= s->size; ++i) {
            const ZVVar* c = tab_cell(s, i);
            ZVVar* d = tab_cell(t, i);
            // A deleted member keeps its index in the copy but has no value to copy; only its mark
            // is set.
            if (c->cap & CAP_DELETED) d->cap = CAP_DELETED;
            else copy_pl_cell(ctx, d, c);
        }
    }
    t->count = s->count;
    t->size = s->size;
    return g.release();
}

// Frees the blocks of t's members (their cells released already).
void free_itab_slabs(PlsITab* t) {
    while (PlsITabSlab* b = t->slabs) {
        t->slabs = b->prev;
        mc_free_owned(b);
    }
}

void* clone_itab(MemCtx* ctx, const PlsITab* s) {
    CopyGuard g;
    PlsITab* t = make_pls_itab(ctx, s->key_type, s->elem_type, s->pack != nullptr);
    g.obj = t;
    if (s->pack) {
        pack_free(t->pack);
        t->pack = nullptr;
        t->pack = pack_clone(ctx, s->pack);
        t->count = s->count;
        return g.release();
    }
    if (s->capacity > t->capacity) {
        coll_grow(sizeof(void*) * static_cast<uint64_t>(s->capacity - t->capacity));
        // Slots past count are not cleared here, so nothing may read a member pointer at or beyond
        // count.
        t->members = static_cast<PlsITabMember**>(
            mc_realloc(ctx, t->members, static_cast<uint32_t>(sizeof(void*)) * static_cast<uint32_t>(s->capacity)));
        t->capacity = s->capacity;
    }
    for (int32_t i = 0; i < s->count; ++i) {
        PlsITabMember* m = itab_new_member(t);
        t->members[i] = m;
        // Counted before its cells are copied, so that if a copy raises the guard also releases
        // this member. itab_new_member left both cells NULL, which makes a half-copied member fit
        // to clear. Copying in index order keeps the keys sorted.
        t->count = i + 1;
        copy_pl_cell(ctx, &m->key, &s->members[i]->key);
        copy_pl_cell(ctx, &m->value, &s->members[i]->value);
    }
    t->cursor = s->cursor;
    return g.release();
}

}  // namespace

PlsITabMember* itab_new_member(PlsITab* t) {
    PlsITabMember* m = t->spare;
    if (m) {
        // The next spare member is linked through the key's value word, so it is read before the
        // member is zeroed below.
        t->spare = static_cast<PlsITabMember*>(m->key.v.ptr);
    } else {
        if (t->slab_left == 0) {
            // Each block as large as the members so far, within bounds.
            const int32_t size = t->slabs ? std::min(ITAB_MAX_SLAB, 2 * t->slabs->size) : ITAB_FIRST_SLAB;
            // Block sizes run 8, 16, 32 and so on, reaching 4096 with the tenth block. If this or
            // the allocation raises, slab_left is still 0 and the block list is unchanged.
            coll_grow(sizeof(PlsITabMember) * static_cast<uint64_t>(size));
            auto* b = static_cast<PlsITabSlab*>(mc_alloc(
                t->ctx, static_cast<uint32_t>(sizeof(PlsITabSlab) + sizeof(PlsITabMember) * static_cast<size_t>(size - 1))));
            b->prev = t->slabs;
            b->size = size;
            t->slabs = b;
            t->slab_left = size;
        }
        // Hands members out from the front: in a block of 8, slab_left 8 gives index 0 and then 7
        // gives index 1.
        m = &t->slabs->members[t->slabs->size - t->slab_left--];
    }
    *m = PlsITabMember{};
    return m;
}

// Leaves t->members and t->count alone; the caller keeps them in step, so that a member waiting in
// spare is no longer listed.
void itab_drop_member(PlsITab* t, PlsITabMember* m) {
    cell_clear(&m->key);
    cell_clear(&m->value);
    // Set after both cells are released, since cell_clear would wipe the link. The key's length
    // stays 0, so the cell owns nothing.
    m->key.v.ptr = t->spare;
    t->spare = m;
}

PlsTab* make_pls_tab(MemCtx* ctx, int32_t elem_type, bool packed) {
    auto* t = static_cast<PlsTab*>(mc_alloc0(ctx, sizeof(PlsTab)));
    t->tag = OBJ_TAB;
    t->elem_type = elem_type;
    t->ctx = ctx;
    CopyGuard g;
    g.obj = t;
    // A width of 0 means the element type does not pack, and the table starts in the general form
    // even when packed was asked for.
    if (const int32_t width = packed ? pack_width(elem_type) : 0) {
        t->pack = pack_new(ctx, width);
        return static_cast<PlsTab*>(g.release());
    }
    t->dir = static_cast<ZVVar**>(mc_alloc0(ctx, static_cast<uint32_t>(sizeof(ZVVar*)) * TAB_FIRST_SLOTS));
    t->slots = TAB_FIRST_SLOTS;
    t->dir[0] = static_cast<ZVVar*>(mc_alloc0(ctx, sizeof(ZVVar) * TAB_CHUNK));
    t->capacity = TAB_CHUNK;
    return static_cast<PlsTab*>(g.release());
}

PlsITab* make_pls_itab(MemCtx* ctx, int32_t key_type, int32_t elem_type, bool packed) {
    auto* t = static_cast<PlsITab*>(mc_alloc0(ctx, sizeof(PlsITab)));
    t->tag = OBJ_ITAB;
    t->elem_type = elem_type;
    t->key_type = key_type;
    t->ctx = ctx;
    CopyGuard g;
    g.obj = t;
    // Keys of the integer types pack; their order is that of their values.
    const bool int_key = key_type >= 3 && key_type <= 6;
    if (const int32_t width = packed && int_key ? pack_width(elem_type) : 0) {
        // hot_set_itab compares a key's length with this width and takes its quick path only when
        // they agree.
        t->key_width = pack_width(key_type);
        t->pack = pack_new(ctx, width);
        return static_cast<PlsITab*>(g.release());
    }
    t->members = static_cast<PlsITabMember**>(mc_alloc0(ctx, static_cast<uint32_t>(sizeof(void*)) * ITAB_FIRST_CAPACITY));
    t->capacity = ITAB_FIRST_CAPACITY;
    return static_cast<PlsITab*>(g.release());
}

void free_pl_obj(void* obj) {
    if (!obj) return;
    switch (static_cast<const zv::types::PlsObj*>(obj)->tag) {
    case OBJ_TAB: {
        auto* t = static_cast<PlsTab*>(obj);
        if (t->dir) {
            const int32_t chunks = t->capacity / TAB_CHUNK;
            for (int32_t k = 0; k < chunks && k < t->slots; ++k) {
                if (!t->dir[k]) continue;
                // Whole chunks are cleared, not just the cells up to size; clearing an unused cell
                // frees nothing.
                if (!owns_nothing(t->elem_type)) release_cells(t->dir[k], TAB_CHUNK);
                mc_free_owned(t->dir[k]);
            }
            mc_free_owned(t->dir);
        }
        pack_free(t->pack);
        mc_free_owned(t);
        return;
    }
    case OBJ_ITAB: {
        auto* t = static_cast<PlsITab*>(obj);
        if (t->members) {
            // Members waiting in spare need no visit, as itab_drop_member released their cells.
            // The blocks go last because the members lie in them.
            for (int32_t i = 0; i < t->count; ++i) {
                cell_clear(&t->members[i]->key);
                cell_clear(&t->members[i]->value);
            }
            mc_free_owned(t->members);
        }
        free_itab_slabs(t);
        pack_free(t->pack);
        mc_free_owned(t);
        return;
    }
    case OBJ_CURSOR: free_cursor_obj(obj); return;
    default: zv::types::free_obj(obj); return;
    }
}

void* clone_pl_obj(MemCtx* ctx, const void* obj) {
    if (!obj) return nullptr;
    switch (static_cast<const zv::types::PlsObj*>(obj)->tag) {
    case OBJ_TAB: return clone_tab(ctx, static_cast<const PlsTab*>(obj));
    case OBJ_ITAB: return clone_itab(ctx, static_cast<const PlsITab*>(obj));
    case zv::types::OBJ_RECORD: {
        auto* s = static_cast<const PlsRecord*>(obj);
        CopyGuard g;
        PlsRecord* r = zv::types::new_udt_record(ctx, s->count);
        g.obj = r;
        const ZVVar* from = zv::types::record_cells(const_cast<PlsRecord*>(s));
        for (int32_t i = 0; i < s->count; ++i) copy_pl_cell(ctx, &zv::types::record_cells(r)[i], &from[i]);
        return g.release();
    }
    case zv::types::OBJ_VARRAY: {
        auto* s = static_cast<const PlsVarray*>(obj);
        CopyGuard g;
        PlsVarray* a = zv::types::new_udt_varray(ctx, s->elem_type, s->capacity);
        g.obj = a;
        const ZVVar* from = zv::types::varray_cells(const_cast<PlsVarray*>(s));
        // Goes by slots rather than count, and both are carried over afterwards.
        for (int32_t i = 0; i < s->slots; ++i) copy_pl_cell(ctx, &zv::types::varray_cells(a)[i], &from[i]);
        a->count = s->count;
        a->slots = s->slots;
        return g.release();
    }
    // A cursor is shared, not duplicated. copy_pl_cell marks the resulting cell as an owner, so
    // clearing that cell releases its share.
    case OBJ_CURSOR: return share_cursor_obj(const_cast<void*>(obj));
    default: return nullptr;
    }
}

}  // namespace zv::pl
