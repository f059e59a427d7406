// The catalog half of CREATE TABLE (see ddl_tabdef.h).
#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_load.h"
#include "catalog/cache/cata_close.h"
#include "catalog/cons/cata_cons.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/table/cata_tab_def.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/ddl/ddl_serial.h"
#include "sql/ddl/ddl_tabdef.h"
#include "txn/lock/glock.h"

namespace zv::sql {

namespace {

// A user's own schema (its id is the user's) is made on first use.
void make_own_schema(int32_t db, const DdlName& n) {
    if (schema_exists(db, n.schema)) return;
    // An unqualified table name leaves schema_name empty, and the schema id is then looked up as a
    // user id, so the new schema takes that user's name. When this finds nothing there is no name
    // to report, and the error carries the number instead.
    const char* name = n.schema_name.empty() ? get_user_name(db, n.schema) : n.schema_name.c_str();
    if (!name) rk_throw(LV_ERROR, SCHEMA_NOT_EXIST, std::to_string(n.schema).c_str());
    create_schema(db, name, n.schema, true, false, nullptr);
}

}  // namespace

DdlCreate::~DdlCreate() { curr_thd()->schema_id = frame.schema; }

// Settles the statement's target in a fixed order. The frame comes first because the destructor
// restores the thread's schema from it. The audit call precedes the right check, so it has run
// even when the right is refused.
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
    // Tested after the right, so a user who may not create tables here gets the refusal and not
    // this error.
    if (!has_elements) rk_throw(LV_ERROR, ERR_NO_COLUMNS);
    make_own_schema(c->db, n);
    // The lock id comes from the bare name without its schema, so creating T in two schemas
    // contends for one lock.
    glock(ddl_name_lock_id(n.name.c_str()), LOCK_X, -1);
}

// A key passes with REFERENCES on the whole table or, failing that, on every column it refers to:
// with a key on (A, B) and the right on A alone, B raises the error.
void ddl_check_fk_rights(int32_t db, int32_t schema, const std::vector<FkDef>& fks) {
    const Thd* thd = curr_thd();
    for (const FkDef& fk : fks) {
        const ObjInfo ref = get_obj_info(db, schema, fk.ref_table.c_str());
        // A name that is no table yet is passed over, such as the table being created, whose rows
        // are written only after this check.
        if (ref.obj_type != OBJ_TABLE) continue;
        if (sys_check_auth(db, thd->session, ref.obj_id, ref.schema_id, ref.owner_id, AOBJ_TABLE, AUTH_REFERENCES))
            continue;
        CataTable* t = open_table(db, ref.obj_id, LOCK_IS);
        if (!t) rk_throw(LV_ERROR, ERR_NO_REF_AUTH, fk.ref_table.c_str());
        for (const std::string& col : referenced_key(db, ref.obj_id, fk.ref_table.c_str(), fk.ref_cols)) {
            const int no = get_field_no(t, col.c_str());
            // The sign test must come first, as it keeps a negative field number out of
            // column_auth_id. An unknown column therefore reports the same error as a missing
            // right.
            if (no < 0 || !sys_check_auth(db, thd->session, column_auth_id(ref.obj_id, no), ref.schema_id,
                                          ref.owner_id, AOBJ_COLUMN, AUTH_REFERENCES))
                rk_throw(LV_ERROR, ERR_NO_REF_AUTH, fk.ref_table.c_str());
        }
    }
}

// Rights are checked before the first catalog write, and an error in either call leaves the
// frame's end unreached.
void ddl_create_finish(DdlCreate* c, const DdlTable& d) {
    ddl_check_fk_rights(c->db, c->schema, d.fks);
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
        // Called for every column, serial or not, and before create_table, so the definition
        // already carries the sequence ids when the table is written.
        cd.serial_id = make_serial_sequence(db, c, c.seed);
        t.cols.push_back(std::move(cd));
    }
    for (const DdlKey& k : d.keys) t.keys.push_back(KeyDef{k.name, k.type, k.cols});
    for (const DdlCheck& c : d.checks) t.checks.push_back(CheckDef{c.name, c.text});
    t.fks = d.fks;
    t.copies = d.copies;
    t.chunk = d.chunk;
    t.pctfree = d.pctfree;
    t.temp_type = d.temp_type;
    t.on_commit_del = d.on_commit_del;
    t.comment = d.comment;
    t.file = d.file;
    t.parti = PartiDef{d.parti_type,    d.parti_keys,    d.parti_names,    d.parti_vals,
                       d.parti_interval, d.subparti_type, d.subparti_keys, d.subparti_names,
                       d.subparti_vals};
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
        // A recorded error this severe is passed on as it is, since the general one below would
        // hide its cause.
        if (curr_thd()->err.level >= LV_ABORT) rk_raise(LV_RERAISE, NO_ERR);
        rk_throw(LV_ERROR, ERR_CREATE_TAB_FAIL, d.name.c_str());
    }
    // Without this, a rollback would leave the cache holding a table whose catalog rows are gone.
    undo_reg_open_obj(db, id);
    return id;
}

}  // namespace zv::sql
