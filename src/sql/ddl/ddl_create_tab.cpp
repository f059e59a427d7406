// CREATE TABLE: the frame, names, rights and the name lock; the elements
// (ddl_tab_elems.cpp), the checks of the table's kind and its storage
// clause; then the catalog rows and stores, the table loaded back once to
// be sure it reads.
#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_check.h"
#include "catalog/cache/cata_close.h"
#include "catalog/cons/cata_cons.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/table/cata_tab_def.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_ext_tab.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/ddl/ddl_iot.h"
#include "sql/ddl/ddl_part.h"
#include "sql/ddl/ddl_serial.h"
#include "sql/ddl/ddl_tab_elems.h"
#include "sql/ddl/ddl_tabdef.h"
#include "sql/ddl/ddl_table.h"
#include "sql/ddl/ddl_temp_tab.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

namespace {

// The frame, the name (three parts allowed), the audit event, the create
// right on the schema (ERR_NO_AUTH), ERR_NO_COLUMNS without elements, a
// user's own schema made on first use, and the name lock; the thread's
// schema becomes the target's.
void ddl_create_begin(DdlCreate* c, const char* name, bool has_elements) {
    c->frame = ddl_begin();
    ddl_step(1);
    c->db = static_cast<int32_t>(c->frame.db);
    const DdlName n = ddl_split_name(c->db, name, true);
    c->schema = n.schema;
    c->name = n.name;
    // Defaults and checks resolve their names in the table's schema.
    curr_thd()->schema_id = static_cast<uint32_t>(n.schema);
    ddl_audit(catalog::AUDIT_TABLE, n.schema, 0, n.name.c_str(), OBJ_TABLE, AUTH_CREATE);
    ddl_check_auth(0, n.schema, 0, AOBJ_TABLE, AUTH_CREATE);
    if (!has_elements) rk_throw(LV_ERROR, ERR_NO_COLUMNS);
    ddl_make_own_schema(c->db, n.schema, n.schema_name);
    ddl_lock_name(n.name.c_str());
}

// A foreign key to a table the user does not own needs the REFERENCES
// right on that table or, failing it, on each column of the referenced
// key (ERR_NO_REF_AUTH naming the table). A table not found yet (the one
// being made) is left to the catalog's registration.
void ddl_check_fk_rights(int32_t db, int32_t schema, const std::vector<FkDef>& fks) {
    const Thd* thd = curr_thd();
    for (const FkDef& fk : fks) {
        const ObjInfo ref = get_obj_info(db, schema, fk.ref_table.c_str());
        if (ref.obj_type != OBJ_TABLE) continue;
        if (sys_check_auth(db, thd->session, ref.obj_id, ref.schema_id, ref.owner_id, AOBJ_TABLE, AUTH_REFERENCES))
            continue;
        CataTable* t = open_table(db, ref.obj_id, LOCK_IS);
        if (!t) rk_throw(LV_ERROR, ERR_NO_REF_AUTH, fk.ref_table.c_str());
        for (const std::string& col : referenced_key(db, ref.obj_id, fk.ref_table.c_str(), fk.ref_cols)) {
            const int no = get_field_no(t, col.c_str());
            if (no < 0 || !sys_check_auth(db, thd->session, column_auth_id(ref.obj_id, no), ref.schema_id,
                                          ref.owner_id, AOBJ_COLUMN, AUTH_REFERENCES))
                rk_throw(LV_ERROR, ERR_NO_REF_AUTH, fk.ref_table.c_str());
        }
    }
}

// Writes the table's rows and stores in the current transaction
// (create_table), then loads it into the catalog cache and registers its
// closing on rollback; ERR_CREATE_TAB_FAIL when it cannot be loaded (a
// recorded error of level 19 or more is raised again instead).
void ddl_write_table(int32_t db, const DdlTable& d) {
    TableDef t;
    t.schema_id = d.schema;
    t.name = d.name;
    for (const DdlColumn& c : d.cols) {
        catalog::ColumnDef cd = to_column_def(c);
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
    t.iot = d.iot;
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
        if (curr_thd()->err.level >= LV_ABORT) rk_raise(LV_RERAISE, NO_ERR);
        rk_throw(LV_ERROR, ERR_CREATE_TAB_FAIL, d.name.c_str());
    }
    undo_reg_open_obj(db, id);
}

// The kinds of table not built yet are refused after the checks that
// refuse their combinations, so a wrong statement gets its own error.
void check_table_kind(const CreateTabStmt* s, const DdlTable& d) {
    const bool temp = s->temp != TEMP_NONE || s->table_var;
    const bool external = s->physical && s->physical->external;
    const bool iot = s->physical && s->physical->index_organised;
    const bool parted = s->partitioning != nullptr;
    if (temp) {
        if (parted) rk_throw(LV_ERROR, ERR_TEMP_PARTI);
        if (iot) rk_throw(LV_ERROR, ERR_TEMP_IOT);
        if (external && s->temp == TEMP_GLOBAL) rk_throw(LV_ERROR, ERR_GTEMP_EXT);
    }
    if (external) {
        if (!d.keys.empty() || !d.checks.empty() || !d.fks.empty()) rk_throw(LV_ERROR, ERR_EXT_TAB_CONS);
        if (parted) rk_throw(LV_ERROR, ERR_EXT_TAB_PARTI);
    }
    // Partitioned index-organized tables are not built.
    if (iot && parted) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
}

}  // namespace

DdlCreate::~DdlCreate() { curr_thd()->schema_id = frame.schema; }

void ddl_create_finish(DdlCreate* c, const DdlTable& d) {
    ddl_check_fk_rights(c->db, c->schema, d.fks);
    ddl_write_table(c->db, d);
    ddl_step(4);
    ddl_end(c->frame);
}

void ddl_create_table(Node* node) {
    auto* s = as_a<CreateTabStmt>(node);
    DdlCreate c;
    ddl_create_begin(&c, s->name, s->elements != nullptr);
    DdlTable d;
    d.schema = c.schema;
    d.name = c.name;
    if (s->comment) d.comment = s->comment;
    process_table_elements(c.db, s, &d);
    check_table_kind(s, d);
    if (s->physical && s->physical->index_organised) process_iot_idx(s, &d);
    if (s->physical && s->physical->external) check_external_table(s->physical, s->temp == TEMP_LOCAL, &d.file);
    if (s->partitioning) process_partitioning(s->partitioning, s->subpartitioning, &d);
    else if (s->subpartitioning) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    if (s->storage) {
        d.copies = s->storage->copy_number;
        d.chunk = s->storage->chunk_size;
        d.pctfree = s->storage->pct_free;
    }
    ddl_step(2);
    if (s->temp != TEMP_NONE) return ddl_create_temp(&c, s->temp, s->on_commit_delete != 0, d);
    ddl_create_finish(&c, d);
}

}  // namespace zv::sql
