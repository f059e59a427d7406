// A function's result type reaches SQL as the package's shared descriptor
// of the type, or as a stored type's header name, which name neither its
// element nor its fields: they are found by resolving the type's name
// again, as a compile of the routine's schema would (a package type's
// result checked to be the same descriptor).
#include "pl/stored/pl_tab_func.h"

#include "pl/compile/pl_comp.h"
#include "pl/run/pl_coll.h"
#include "pl/stored/pl_stored.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "types/type_udt.h"

namespace zv::pl {

namespace {

constexpr int KIND_OBJECT = 1001, KIND_RECORD = 1003, KIND_VARRAY = 1004, KIND_TABLE = 1005;

// A type SQL reads from a member's cell as it stands.
bool sql_scalar(const PlDType& d) { return d.type && type_num(d.type->type_id) < zv::types::UDT_MIN_TYPE_ID; }

// The thread's schema for a while, and the parse errors the resolution
// records of what it cannot find dropped on leaving; those pending before
// (a compile analysing its embedded SQL) stay.
struct InSchema {
    Thd* thd;
    uint32_t schema;
    ParseErr* pending;
    explicit InSchema(int32_t to) : thd(curr_thd()), schema(thd->schema_id), pending(thd->err.parse_errors) {
        thd->schema_id = static_cast<uint32_t>(to);
        thd->err.parse_errors = nullptr;
    }
    ~InSchema() {
        thd->schema_id = schema;
        clear_parse_errors(thd);
        thd->err.parse_errors = pending;
    }
    InSchema(const InSchema&) = delete;
    InSchema& operator=(const InSchema&) = delete;
};

}  // namespace

int32_t coll_shape(const void* routine, bool* objects, zv::types::UdtAttr** out) {
    const auto* p = static_cast<const StoredProc*>(routine);
    const TType* ret = p ? p->ret_type : nullptr;
    const int ret_id = ret ? type_num(ret->type_id) : 0;
    if ((ret_id != KIND_TABLE && ret_id != KIND_VARRAY && ret_id != STORED_TYPE_REF) || !ret->name) return -1;
    InSchema in(p->obj.schema_id);
    Compiler c;
    const CompType* ct = nullptr;
    if (ret_id == STORED_TYPE_REF) {
        // A stored type's SCHEMA.NAME: one of its collection types.
        ct = comp_type(&c, formal_type(&c, ret, p->ret_mod).type);
        const int kind = ct ? type_num(ct->t.type_id) : 0;
        if (kind != KIND_TABLE && kind != KIND_VARRAY) return -1;
    } else {
        bool handled = false;
        const PlDType d = resolve_pack_typenam(&c, ret->name, &handled);
        ct = handled && d.type == ret ? comp_type(&c, d.type) : nullptr;
    }
    if (!ct || !ct->elem) return -1;
    const CompType* elem = comp_type(&c, ct->elem.type);
    auto* cols = static_cast<zv::types::UdtAttr*>(
        mc_alloc0(curr_mem(), static_cast<uint32_t>((elem ? elem->fields.size() : 1) * sizeof(zv::types::UdtAttr))));
    if (!elem) {
        if (!sql_scalar(ct->elem)) return -1;
        cols[0] = zv::types::UdtAttr{nullptr, ct->elem.type, ct->elem.mod};
        *objects = false;
        *out = cols;
        return 1;
    }
    const int kind = type_num(elem->t.type_id);
    if ((kind != KIND_RECORD && kind != KIND_OBJECT) || elem->fields.empty()) return -1;
    int32_t n = 0;
    for (const CompType::Field& f : elem->fields) {
        if (!sql_scalar(f.type)) return -1;
        cols[n++] = zv::types::UdtAttr{mc_strdup(curr_mem(), f.name), f.type.type, f.type.mod};
    }
    *objects = true;
    *out = cols;
    return n;
}

int32_t coll_size(const void* coll) {
    const auto* t = static_cast<const PlsTab*>(coll);
    if (t->tag != OBJ_TAB) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    // The scan owns the value it computed and reads its members by their
    // cells, which only the general form has.
    coll_unpack(const_cast<void*>(coll));
    return t->size;
}

const ZVVar* coll_member(const void* coll, int32_t index) {
    const auto* t = static_cast<const PlsTab*>(coll);
    if (t->tag != OBJ_TAB) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    if (index < 1 || index > t->size) return nullptr;
    const ZVVar* cell = tab_cell(t, index);
    return cell->cap & CAP_DELETED ? nullptr : cell;
}

}  // namespace zv::pl
