// The forwarding functions of an_view_cata.h; like an_cata.cpp this file
// sees the catalog's headers and not the SQL records.
#include "sql/analyze/an_view_cata.h"

#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/view/cata_view.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "txn/lock/glock.h"

namespace zv::sql {

bool an_open_view(int32_t db, int32_t schema, const char* name, int32_t wait_ms, AnView* out) {
    const ObjInfo info = get_obj_info(db, schema, name);
    if (info.obj_type != OBJ_VIEW) return false;
    // A view being dropped or replaced holds its lock exclusively.
    if (!glock(obj_lock_id(db, info.obj_id), LOCK_S, wait_ms)) rk_throw(LV_ERROR, ERR_VIEW_LOCK_TIMEOUT, name);
    ViewRow row;
    if (!find_view_row(db, info.obj_id, &row) || row.deleted) return false;
    *out = AnView{row.id, row.schema, row.owner, row.name, row.define, info.is_sys};
    return true;
}

bool an_view_readable(int32_t db, int32_t view_id, int32_t* owner) {
    const ObjInfo info = get_obj_info(db, view_id);
    *owner = info.owner_id;
    // A system view, like a system table, is readable by everyone: its
    // WHERE clause picks the rows a reader may see.
    if (info.is_sys) return true;
    return sys_check_auth(db, curr_thd()->session, view_id, info.schema_id, info.owner_id, AOBJ_VIEW, AUTH_SELECT);
}

bool an_view_auth(int32_t db, int32_t view_id, int32_t col, int32_t code) {
    const ObjInfo info = get_obj_info(db, view_id);
    const int32_t obj = col < 0 ? view_id : column_auth_id(view_id, col);
    return sys_check_auth(db, curr_thd()->session, obj, info.schema_id, info.owner_id,
                          col < 0 ? AOBJ_VIEW : AOBJ_VIEW_COLUMN, code);
}

AnUserSwitch::AnUserSwitch(int32_t user) {
    DBC* s = curr_thd()->session;
    saved = s ? s->user_id : 0;
    if (s && s->user_id != static_cast<uint32_t>(INTERNAL_USER_ID)) s->user_id = static_cast<uint32_t>(user);
}

AnUserSwitch::~AnUserSwitch() {
    if (DBC* s = curr_thd()->session) s->user_id = saved;
}

}  // namespace zv::sql
