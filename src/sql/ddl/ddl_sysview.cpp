#include "sql/ddl/ddl_sysview.h"

#include "catalog/auth/auth_cache.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/view/view_builtin.h"
#include "runtime/dbc.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"
#include "sql/stmt/stmt_dispatch.h"
#include "txn/trans/trans.h"

namespace {

constexpr int32_t SYSTEM_SCHEMA = 1;

bool has_object(int32_t db, const char* name) {
    begin_command(true);
    const ObjInfo i = get_obj_info(db, SYSTEM_SCHEMA, name);
    commit_trans();
    return i.obj_id != 0 && i.schema_id == SYSTEM_SCHEMA;
}

// The views' bare names resolve in the system schema meanwhile.
struct InSystemSchema {
    Thd* thd;
    uint32_t saved;
    explicit InSystemSchema(Thd* t) : thd(t), saved(t->schema_id) { t->schema_id = SYSTEM_SCHEMA; }
    ~InSystemSchema() { thd->schema_id = saved; }
};

}  // namespace

int32_t make_builtin_views(int32_t db) {
    Thd* thd = curr_thd();
    ZV_ASSERT(thd->session && static_cast<int32_t>(thd->session->user_id) == INTERNAL_USER_ID &&
              static_cast<int32_t>(thd->user_id) == INTERNAL_USER_ID);
    InSystemSchema in(thd);
    int32_t made = 0;
    for (size_t i = 0; i < builtin_view_count; ++i) {
        if (has_object(db, builtin_views[i].name)) continue;
        exec_sql(thd->session, builtin_views[i].text, 0);
        ++made;
    }
    return made;
}
