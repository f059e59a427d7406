// Releasing the objects that value cells own. The first word of every such
// object tells its kind: a large-object kind for handles, a tag of the
// procedural runtime for its objects.
#include "types/type_lob.h"
#include "types/type_udt.h"

void (*g_free_obj)(void* obj) = nullptr;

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
            if (g_free_obj) g_free_obj(obj);
    }
}

void var_release_obj(ZVVar* c) {
    if (!(c->cap & CAP_OWNS_OBJ)) return;
    free_obj(c->v.ptr);
    c->cap &= ~CAP_OWNS_OBJ;
}
