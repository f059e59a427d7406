/*
 * Packs evaluated arguments into the byte form of a record or varray value, and reads single
 * members back out of that form. Building goes through a temporary object whose cells are shallow
 * copies of the arguments; it is packed into r and then freed. Reading works on the packed bytes
 * directly, and packs first only when the value is still a runtime object.
 */
#include "exec/eval/expr_udt.h"

#include <string>

#include "runtime/error.h"
#include "runtime/mem.h"
#include "types/type_obj.h"
#include "types/type_udt.h"

namespace zv::exec {

using namespace zv::types;

namespace {

// Frees a record or varray built for packing, also when packing raises;
// its cells share their bytes with the arguments and own nothing.
struct BuiltObj {
    PlsObj* obj;
    ~BuiltObj() {
        if (obj) free_udt_obj(obj);
    }
};

void set_packed(const PlsObj* obj, ZVVar* r) {
    std::string bytes(get_udt_len(obj), '\0');
    pack_udt_data(obj, bytes.data());
    // r is released only after packing, so packing that raises leaves r as it was.
    var_release_obj(r);
    SetStrVar(r, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace

void build_udt_value(const UdtType* t, ZVVar* args, int32_t n, ZVVar* r) {
    MemCtx* ctx = curr_mem();
    ZVVar* cells;
    BuiltObj b{nullptr};
    if (t->kind == UDT_KIND_VARRAY) {
        // Raised before anything is allocated. With a limit of 3, three arguments or fewer build a
        // varray and four raise.
        if (n > t->limit) rk_throw(LV_ERROR, ERR_ARRAY_CTOR_COUNT, t->t.name);
        PlsVarray* a = new_udt_varray(ctx, type_num(t->elem->type_id), t->limit);
        a->count = a->slots = n;
        b.obj = reinterpret_cast<PlsObj*>(a);
        cells = varray_cells(a);
    } else {
        PlsRecord* rec = new_udt_record(ctx, n);
        b.obj = reinterpret_cast<PlsObj*>(rec);
        cells = record_cells(rec);
    }
    for (int32_t i = 0; i < n; ++i) var_head_copy(&cells[i], &args[i]);
    set_packed(b.obj, r);
}

void read_udt_member(const ZVVar* value, int32_t n, bool varray, ZVVar* r) {
    if (var_is_null(value)) {
        var_release_obj(r);
        r->len = 0;
        r->v.u64 = 0;
        return;
    }
    std::string packed;
    const char* p = var_data(value);
    uint32_t len = var_len(value);
    bool copy = value->buf != nullptr;
    if (value->len & VAR_OBJ) {
        const auto* obj = static_cast<const PlsObj*>(value->v.ptr);
        if (!obj || (obj->tag != OBJ_RECORD && obj->tag != OBJ_VARRAY)) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        packed.resize(get_udt_len(obj));
        pack_udt_data(obj, packed.data());
        p = packed.data();
        len = static_cast<uint32_t>(packed.size());
        // packed is destroyed on return, so r must get its own copy of a long member rather than a
        // pointer into it.
        copy = true;
    }
    ZVVar m{};
    if (varray) get_varray_field(p, len, n, &m);
    else get_object_field(p, len, n, &m);
    // The member is already in m, so a read that raises leaves r untouched.
    var_release_obj(r);
    if (var_is_null(&m)) {
        r->len = 0;
        r->v.u64 = 0;
    } else if ((m.len & VAR_PTR) && copy) {
        SetStrVar(r, m.v.ptr, var_len(&m));
    } else {
        var_head_copy(r, &m);
    }
}

}  // namespace zv::exec
