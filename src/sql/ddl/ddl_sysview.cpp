/*
 * Looks up each entry of the built-in view array in the catalog of one database, then runs the SQL
 * text of the absent ones in the thread's session, with the thread's schema switched meanwhile.
 */
#include "sql/ddl/ddl_sysview.h"

#include <vector>

#include "catalog/auth/auth_cache.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/view/view_builtin.h"
#include "runtime/dbc.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"
#include "sql/stmt/stmt_dispatch.h"
#include "txn/trans/trans.h"

namespace zv::sql {

namespace {

constexpr int32_t SYSTEM_SCHEMA = 1;

// The built-in views db lacks, found in one read-only transaction.
std::vector<const BuiltinView*> missing_views(int32_t db) {
    // The pointers lead into the builtin_views array, so the list owns no view.
    std::vector<const BuiltinView*> missing;
    begin_command(true);
    try {
        for (size_t i = 0; i < builtin_view_count; ++i) {
            const ObjInfo o = get_obj_info(db, SYSTEM_SCHEMA, builtin_views[i].name);
            // A same-named object found in another schema still leaves the view missing.
            if (!o.obj_id || o.schema_id != SYSTEM_SCHEMA) missing.push_back(&builtin_views[i]);
        }
        stop_trans();
    } catch (...) {
        abort_trans();
        throw;
    }
    return missing;
}

// The views' bare names resolve in the system schema meanwhile.
struct InSystemSchema {
    Thd* thd;
    uint32_t saved;
    explicit InSystemSchema(Thd* t) : thd(t), saved(t->schema_id) { t->schema_id = SYSTEM_SCHEMA; }
    // Runs during unwinding too, so an exception from a view's SQL still gives the thread its old
    // schema back.
    ~InSystemSchema() { thd->schema_id = saved; }
};

}  // namespace

int32_t make_builtin_views(int32_t db) {
    Thd* thd = curr_thd();
    ZV_ASSERT(thd->session && static_cast<int32_t>(thd->session->user_id) == INTERNAL_USER_ID &&
              static_cast<int32_t>(thd->user_id) == INTERNAL_USER_ID);
    InSystemSchema in(thd);
    const std::vector<const BuiltinView*> missing = missing_views(db);
    // Views are made in array order; an exception skips the later ones.
    for (const BuiltinView* v : missing) exec_sql(thd->session, v->text, 0);
    return static_cast<int32_t>(missing.size());
}

}  // namespace zv::sql
