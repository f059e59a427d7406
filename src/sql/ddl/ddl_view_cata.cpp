// The catalog side of the view statements: name look-ups, the writing of
// a new or replaced view, and DROP VIEW, which needs nothing of the
// statement record but its name.
#include "sql/ddl/ddl_view_cata.h"

#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/auth/auth_load.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/view/cata_view.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/ddl/ddl_view.h"
#include "txn/lock/glock.h"

namespace zv::sql {

// The header spells the view kind as a plain number so that its includers need no catalog header;
// the build stops if the two constants ever differ.
static_assert(DDL_OBJ_VIEW == OBJ_VIEW);

DdlObj ddl_schema_obj(int32_t db, int32_t schema, const char* name) {
    const ObjInfo i = get_obj_info(db, schema, name);
    // An object found in another schema counts as none: the zeroed DdlObj has id 0, which
    // ddl_write_view takes as the sign of a new view.
    if (!i.obj_id || i.schema_id != schema) return DdlObj{};
    return DdlObj{i.obj_id, i.schema_id, i.owner_id, i.obj_type, i.is_sys};
}

const char* ddl_kind_name(int32_t type) { return obj_type_name(type); }

// The lock is keyed by the bare name, so creations of the same name in two different schemas also
// wait for each other.
void ddl_lock_name(const char* name) { glock(ddl_name_lock_id(name), LOCK_X, -1); }

void ddl_make_own_schema(int32_t db, int32_t schema, const std::string& schema_name) {
    if (schema_exists(db, schema)) return;
    // With no name given, the schema id is read as a user id; if no user has it either, the error
    // can only show the number.
    const char* name = schema_name.empty() ? get_user_name(db, schema) : schema_name.c_str();
    if (!name) rk_throw(LV_ERROR, SCHEMA_NOT_EXIST, std::to_string(schema).c_str());
    create_schema(db, name, schema, true, false, nullptr);
}

// A replaced view keeps its id but loses its old column, dependency and grant rows before the new
// text is stored; both paths then share the code that registers columns and dependencies.
int32_t ddl_write_view(int32_t db, const DdlObj& old, const DdlViewDef& d) {
    const auto user = static_cast<int32_t>(curr_thd()->user_id);
    int32_t id, owner;
    if (old.id) {
        id = old.id;
        owner = user;
        // Readers of the old text are done before it changes.
        glock(obj_lock_id(db, id), LOCK_X, -1);
        invalidate_depend_objs(db, id);
        remove_depend(db, id);
        delete_view_column_infos(db, id);
        remove_acls(db, id, AOBJ_VIEW);
        replace_view_def(db, owner, id, d.define, d.option, d.comment);
    } else {
        id = alloc_oid(db);
        // A schema whose id equals the user's is that user's own: user 5 creating in schema 5
        // becomes owner directly, while in schema 8 the owner is looked up.
        owner = d.schema == user ? user : get_schema_owner(db, d.schema);
        reg_view_def(db, owner, d.schema, id, d.name.c_str(), d.define, d.option, d.comment);
    }
    // A replaced view has already lost its old rows here, so an unanalysed text leaves it with
    // none.
    if (!d.analysed) return id;
    int32_t no = 0;
    // Columns are numbered from 0 in list order, so three columns get 0, 1 and 2.
    for (const DdlViewCol& c : d.cols) reg_view_column_info(db, id, no++, c.name.c_str(), c.type_name.c_str(), c.scale);
    for (int32_t used : d.uses) {
        const ObjInfo u = get_obj_info(db, used);
        // A used id that no longer resolves is skipped without an error.
        if (u.obj_id) reg_depend(db, u.owner_id, u.obj_id, owner, id);
    }
    return id;
}

DdlViewText ddl_open_recompile(int32_t db, const char* name) {
    const DdlName n = ddl_split_name(db, name, true);
    const ObjInfo i = get_obj_info(db, n.schema_name.empty() ? 0 : n.schema, n.name.c_str());
    if (i.obj_type != OBJ_VIEW) rk_throw(LV_ERROR, ERR_VIEW_NO_EXIST, name);
    ddl_check_auth(i.obj_id, i.schema_id, i.owner_id, AOBJ_VIEW, AUTH_ALTER);
    close_depend_objs(db, i.obj_id, true);
    glock(obj_lock_id(db, i.obj_id), LOCK_X, -1);
    ViewRow row;
    // The name was resolved before the lock was held, so the row is read under it: a view dropped
    // during the wait ends in ERR_VIEW_NO_EXIST.
    if (!find_view_row(db, i.obj_id, &row) || row.deleted) rk_throw(LV_ERROR, ERR_VIEW_NO_EXIST, name);
    return DdlViewText{row.id, row.schema, row.owner, row.name, row.define ? row.define : ""};
}

// The old dependency rows go in either case, so a failed text is left with none. New rows carry
// the view's stored owner, not the user who recompiles.
void ddl_end_recompile(int32_t db, const DdlViewText& v, bool ok, const std::vector<int32_t>& uses) {
    remove_depend(db, v.id);
    if (ok) {
        for (int32_t used : uses) {
            const ObjInfo u = get_obj_info(db, used);
            if (u.obj_id) reg_depend(db, u.owner_id, u.obj_id, v.owner, v.id);
        }
    } else {
        invalidate_depend_objs(db, v.id);
    }
    set_view_status(db, v.id, ok, false);
}

std::vector<DdlViewText> ddl_views_reading(int32_t db, int32_t id) {
    std::vector<DdlViewText> out;
    for (int32_t dep : get_depend_list(db, id)) {
        ViewRow row;
        // The order matters: row is filled by find_view_row, so its deleted flag is read only
        // after that call succeeds.
        if (get_obj_info(db, dep).obj_type != OBJ_VIEW || !find_view_row(db, dep, &row) || row.deleted) continue;
        out.push_back(DdlViewText{row.id, row.schema, row.owner, row.name, row.define ? row.define : ""});
    }
    return out;
}

void ddl_set_view_text(int32_t db, int32_t id, const char* define) { set_view_define(db, id, define); }

void ddl_drop_view(int32_t db, const char* name, bool cascade) {
    const DdlName n = ddl_split_name(db, name, true);
    const ObjInfo i = get_obj_info(db, n.schema_name.empty() ? 0 : n.schema, n.name.c_str());
    if (i.obj_type != OBJ_VIEW) rk_throw(LV_ERROR, ERR_VIEW_NO_EXIST, name);
    // This comes before the test of rights, so a system view is refused even to a user who may
    // drop views.
    if (i.is_sys) rk_throw(LV_ERROR, ERR_SYS_OBJ_CHANGE, "View", name);
    if (!may_drop(db, i.obj_id, i.schema_id, i.owner_id, AOBJ_VIEW)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    if (!cascade && check_depend(db, i.obj_id)) rk_throw(LV_ERROR, ERR_VIEW_DEPEND, name);
    glock(obj_lock_id(db, i.obj_id), LOCK_X, -1);
    drop_view(db, i);
}

}  // namespace zv::sql
