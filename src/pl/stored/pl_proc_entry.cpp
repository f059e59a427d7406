// Calls of stored routines from compiled code: resolving a called name
// while compiling, opening the unit when the call runs.
#include "pl/stored/pl_proc_entry.h"

#include <string>

#include "catalog/obj/cata_obj.h"
#include "catalog/schema/cata_schema.h"
#include "pl/stored/pl_proc_load.h"
#include "pl/stored/pl_stored.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"

namespace zv::pl {

int32_t resolve_routine(const char* const* parts, int32_t part_count, RoutineCand* out, int32_t max) {
    if (part_count < 1 || part_count > 3 || max < 1) return 0;
    const Thd* thd = curr_thd();
    const auto db = static_cast<int32_t>(thd->db_id);
    // db.schema.name names the schema and the name; the first part is not
    // a database of its own.
    const char* name = parts[part_count - 1];
    int32_t schema = 0;
    if (part_count > 1) {
        schema = get_schema_id(db, parts[part_count - 2]);
        if (schema < 1) return 0;
    }
    // Units still being compiled are searched first: CREATE compiles before its row is registered,
    // so a new routine that calls itself is found only here. A bare name is looked up in the
    // thread's current schema, which during a compile is the routine's own.
    const CompilingUnit* u = compiling_unit(db, 0, schema ? schema : static_cast<int32_t>(thd->schema_id), name);
    const ObjInfo i = u ? ObjInfo{} : get_obj_info(db, schema, name);
    if (!u && i.obj_type != OBJ_PROC) return 0;
    // The catalog may place a bare name in another schema, so the stack is searched again by id;
    // without this, mutually recursive routines would start compiling each other again.
    if (!u) u = compiling_unit(db, i.obj_id, 0, nullptr);
    RoutineCand& c = out[0];
    c = RoutineCand{};
    if (u) {
        c.ref = RoutineRef{static_cast<uint32_t>(u->schema), static_cast<uint32_t>(u->id), 0, nullptr, nullptr};
        c.params = u->args;
        c.param_count = u->arg_count;
        c.ret_type = u->ret_type;
        c.ret_mod = u->ret_mod;
        // The signature comes from the header, read before the body compiles; the null unit is
        // filled in by open_routine.
        note_use(u->owner, u->id);
    } else {
        const StoredProc* p = open_stored_proc(db, i.obj_id);
        if (!p) return 0;
        c.ref = RoutineRef{static_cast<uint32_t>(p->obj.schema_id), static_cast<uint32_t>(p->obj.obj_id), 0, nullptr,
                           p->unit};
        c.params = p->args;
        c.param_count = p->arg_count;
        c.ret_type = p->ret_type;
        c.ret_mod = p->ret_mod;
        note_use(p->obj.owner_id, p->obj.obj_id);
    }
    std::string shown;
    for (int32_t k = 0; k < part_count; ++k) shown += (k ? "." : "") + std::string(parts[k]);
    // Keeps the name as written, {"S", "P"} giving "S.P", for open_routine's error; copied because
    // the local string ends here.
    c.ref.name = mc_strdup(curr_mem(), shown.c_str());
    return 1;
}

const Procedure* open_routine(RoutineRef* ref) {
    const auto db = static_cast<int32_t>(curr_thd()->db_id);
    const StoredProc* p = open_stored_proc(db, static_cast<int32_t>(ref->obj_id));
    if (!p) rk_throw(LV_ERROR, ERR_PROC_NO_EXIST, ref->name ? ref->name : "");
    // Checked on each open, before ref takes the unit, so a refused call leaves ref unchanged.
    check_execute(p);
    ref->unit = p->unit;
    return p->unit;
}

}  // namespace zv::pl
