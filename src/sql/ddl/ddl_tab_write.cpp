// The catalog half of CREATE TABLE (see ddl_tabdef.h).
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_load.h"
#include "catalog/cache/cata_close.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/table/cata_tab_def.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/ddl/ddl_tabdef.h"
#include "txn/lock/glock.h"

namespace {

constexpr int32_t AUDIT_TABLE = 8;

// A user's own schema (its id is the user's) is made on first use.
void make_own_schema(int32_t db, const DdlName& n) {
    if (schema_exists(db, n.schema)) return;
    const char* name = n.schema_name.empty() ? get_user_name(db, n.schema) : n.schema_name.c_str();
    if (!name) rk_throw(LV_ERROR, SCHEMA_NOT_EXIST, std::to_string(n.schema).c_str());
    create_schema(db, name, n.schema, true, false, nullptr);
}

}  // namespace

DdlCreate::~DdlCreate() { curr_thd()->schema_id = frame.schema; }

void ddl_create_begin(DdlCreate* c, const char* name, bool has_elements) {
    c->frame = ddl_begin();
    ddl_step(1);
    c->db = static_cast<int32_t>(c->frame.db);
    const DdlName n = ddl_split_name(c->db, name, true);
    c->schema = n.schema;
    c->name = n.name;
    // Defaults and checks resolve their names in the table's schema.
    curr_thd()->schema_id = static_cast<uint32_t>(n.schema);
    ddl_audit(AUDIT_TABLE, n.schema, 0, n.name.c_str(), OBJ_TABLE, AUTH_CREATE);
    ddl_check_auth(0, n.schema, 0, AOBJ_TABLE, AUTH_CREATE);
    if (!has_elements) rk_throw(LV_ERROR, ERR_NO_COLUMNS);
    make_own_schema(c->db, n);
    glock(ddl_name_lock_id(n.name.c_str()), LOCK_X, -1);
}

void ddl_create_finish(DdlCreate* c, const DdlTable& d) {
    ddl_write_table(c->db, d);
    ddl_step(4);
    ddl_end(c->frame);
}

int32_t ddl_write_table(int32_t db, const DdlTable& d) {
    TableDef t;
    t.schema_id = d.schema;
    t.name = d.name;
    for (const DdlColumn& c : d.cols) {
        ColumnDef cd;
        cd.name = c.name;
        cd.type = c.type;
        cd.mod = c.mod;
        cd.varying = c.varying;
        cd.not_null = c.not_null;
        cd.def = c.def;
        cd.comment = c.comment;
        cd.domain_id = c.domain_id;
        cd.domain_owner = c.domain_owner;
        t.cols.push_back(std::move(cd));
    }
    for (const DdlKey& k : d.keys) t.keys.push_back(KeyDef{k.name, k.type, k.cols});
    for (const DdlCheck& c : d.checks) t.checks.push_back(CheckDef{c.name, c.text});
    t.fks = d.fks;
    t.copies = d.copies;
    t.chunk = d.chunk;
    t.pctfree = d.pctfree;
    t.comment = d.comment;
    const int32_t id = create_table(db, t);
    ddl_step(3);

    // Loaded once to be sure the rows read back, then again from the
    // catalog, as every later statement will find it.
    CataTable* ct = open_table(db, id, LOCK_X);
    if (ct) {
        close_table(ct, false);
        ct = open_table(db, id, LOCK_X);
    }
    if (!ct) {
        if (curr_thd()->err.level >= LV_ABORT) rk_raise(LV_RERAISE, NO_ERR);
        rk_throw(LV_ERROR, ERR_CREATE_TAB_FAIL, d.name.c_str());
    }
    undo_reg_open_obj(db, id);
    return id;
}
