// Releasing what value cells own. Freeing a record or varray releases its
// cells, which may own nested objects in turn: the recursion stays in this
// file.
#include "types/type_obj.h"

#include "runtime/upcall.h"

namespace zv::types {

void free_lob_handle(void* handle) {
    auto* h = static_cast<Blob*>(handle);
    if (h->kind == LOB_OWNED && h->u.ptr) mc_free_owned(const_cast<char*>(h->u.ptr));
    mc_free_owned(h);
}

void free_udt_obj(PlsObj* obj) {
    ZVVar* cells;
    int32_t n;
    if (obj->tag == OBJ_RECORD) {
        auto* r = reinterpret_cast<PlsRecord*>(obj);
        cells = record_cells(r);
        n = r->count;
    } else {
        auto* a = reinterpret_cast<PlsVarray*>(obj);
        cells = varray_cells(a);
        n = a->capacity;
    }
    for (int32_t k = 0; k < n; ++k) var_release(&cells[k]);
    mc_free_owned(obj);
}

void free_obj(void* obj) {
    if (!obj) return;
    switch (static_cast<const PlsObj*>(obj)->tag) {
        case LOB_STORED:
        case LOB_INLINE:
        case LOB_POINTER:
        case LOB_OWNED:
        case LOB_AT_CLIENT: free_lob_handle(obj); return;
        case OBJ_RECORD:
        case OBJ_VARRAY: free_udt_obj(static_cast<PlsObj*>(obj)); return;
        default:
            // Other objects are the procedural runtime's; none exist before
            // that layer is built.
            if (g_pl_up.free_obj) g_pl_up.free_obj(obj);
    }
}

void var_drop_obj(ZVVar* c) {
    free_obj(c->v.ptr);
    c->cap &= ~CAP_OWNS_OBJ;
}

void var_drop_buf(ZVVar* c) {
    mc_free_owned(c->buf);
    c->buf = nullptr;
    c->cap &= ~CAP_SIZE_MASK;
}

}  // namespace zv::types
