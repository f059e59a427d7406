// COMMENT ON: the COMMENTS cell of one catalog row, found by the object's
// kind and name, rewritten in place in the statement's transaction. One
// row of KINDS per kind says where its objects live.
#include <cstring>
#include <vector>

#include "catalog/auth/auth_check.h"
#include "catalog/db/cata_db.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_alter.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

namespace {

// The handler finds a row's catalog table by kind, scans it by name_col, adds a SCHEMA_ID key when
// in_schema is set, and reads id_col to get the id its right is tested on.
struct CommentKind {
    int32_t kind;
    const char* table;
    const char* name_col;
    bool in_schema;      // keyed by SCHEMA_ID too
    const char* id_col;  // null: none
};

// Columns have no row here because they are found through their table's id, in comment_column. A
// database has no id column listed, since its right is tested on the session and not on an object.
constexpr CommentKind KINDS[] = {
    {OBJ_DATABASE, "SYS_DATABASES", "DB_NAME", false, nullptr},
    {OBJ_SCHEMA, "SYS_SCHEMAS", "SCHEMA_NAME", false, "SCHEMA_ID"},
    {OBJ_TABLE, "SYS_TABLES", "TABLE_NAME", true, "TABLE_ID"},
    {OBJ_PROCEDURE, "SYS_PROCEDURES", "PROC_NAME", true, "PROC_ID"},
    {OBJ_SEQUENCE, "SYS_SEQUENCES", "SEQ_NAME", true, "SEQ_ID"},
    {OBJ_VIEW, "SYS_VIEWS", "VIEW_NAME", true, "VIEW_ID"},
    {OBJ_TRIGGER, "SYS_TRIGGERS", "TRIG_NAME", true, "TRIG_ID"},
    {OBJ_SNAPSHOT, "SYS_SNAPSHOTS", "SNAPSHOT_NAME", true, "SNAPSHOT_ID"},
    {OBJ_PACKAGE, "SYS_PACKAGES", "PACK_NAME", true, "PACK_ID"},
    {OBJ_OBJECT, "SYS_TYPES", "TYPE_NAME", true, "TYPE_ID"},
    {OBJ_JOB, "SYS_JOBS", "JOB_NAME", false, "JOB_ID"},
};

// Cuts at every dot and keeps empty parts: "S.T" gives S and T, "S..T" gives three parts. Null or
// empty text still gives one empty part, so callers may use front and back without a test.
std::vector<std::string> split(const char* text) {
    std::vector<std::string> parts;
    const std::string s = text ? text : "";
    for (size_t at = 0;;) {
        const size_t dot = s.find('.', at);
        parts.push_back(s.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
        if (dot == std::string::npos) return parts;
        at = dot + 1;
    }
}

// The first part names a schema only when the name has at least `qualified` parts: 3 for a column
// (S.T.C), 2 for other objects (S.T). A shorter name falls back to the session's current schema.
int32_t schema_of(int32_t db, const std::vector<std::string>& parts, size_t qualified) {
    if (parts.size() < qualified) return static_cast<int32_t>(curr_thd()->schema_id);
    const int32_t id = get_schema_id(db, parts[0].c_str());
    if (id < 1) rk_throw(LV_ERROR, SCHEMA_NOT_EXIST, parts[0].c_str());
    return id;
}

// The scan must stand on the row to change. An empty comment is stored as null, the same as no
// comment.
void set_comment(CScan* c, const CataTable* t, const char* comment) {
    Record* r = new_cata_row(t);
    set_field_dbstr(r, t, "COMMENTS", comment && *comment ? comment : nullptr);
    c->update(r);
}

// With S.T.C the table is T in schema S; with T.C it is looked up in the session's schema. One
// part alone lacks a table and is refused, as are more than three.
void comment_column(int32_t db, const char* name, const char* comment) {
    const std::vector<std::string> parts = split(name);
    if (parts.size() > 3) rk_throw(LV_ERROR, OBJ_NAME_ERR, parts[0].c_str());
    if (parts.size() < 2) rk_throw(LV_ERROR, OBJ_NAME_ERR, name ? name : "");
    const int32_t schema = schema_of(db, parts, 3);
    const std::string& table = parts[parts.size() - 2];
    const ObjInfo info = get_obj_info(db, schema, table.c_str());
    // A view or any other kind of object under this name is refused here too, as a table that does
    // not exist.
    if (info.obj_type != OBJ_TABLE) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, table.c_str());
    // A column has no right of its own here: altering its table is what counts.
    ddl_check_auth(info.obj_id, info.schema_id, info.owner_id, AOBJ_TABLE, AUTH_ALTER);
    const CataTable* t = cata_table(get_sys_table(0, "SYS_COLUMNS"));
    ZVVar k{};
    var_set<int32_t>(&k, info.obj_id);
    CScanPtr c(new CScan(db, t, "TABLE_ID", &k, true));
    ZVVar n{};
    SetStrVar(&n, parts.back().c_str(), static_cast<uint32_t>(parts.back().size()));
    c->add_key("COL_NAME", &n);
    // Rows marked DELETED can carry the same column name, so the scan goes on to the first live
    // one. No row at all and only deleted rows both end in the error below.
    if (c->begin())
        while (c->next())
            if (!get_field_bool(c.get(), "DELETED")) return set_comment(c.get(), t, comment);
    rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, parts.back().c_str());
}

}  // namespace

void ddl_comment(Node* stmt) {
    const auto* s = as_a<CommentStmt>(stmt);
    const int32_t kind = s->kind;
    const char* name = s->name;
    const char* comment = s->comment;
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    // This path ends the frame itself, as it returns before the shared ending.
    if (kind == OBJ_COLUMN) {
        comment_column(db, name, comment);
        return ddl_end(f);
    }
    const CommentKind* k = nullptr;
    for (const CommentKind& x : KINDS)
        if (x.kind == kind) k = &x;
    const std::vector<std::string> parts = split(name);
    // A kind not in KINDS passes both name checks with k null and is refused as unsupported below.
    if (k && parts.size() > 2) rk_throw(LV_ERROR, OBJ_NAME_ERR, parts[0].c_str());
    if (k && !k->in_schema && parts.size() > 1) rk_throw(LV_ERROR, OBJ_NAME_ERR, parts[0].c_str());
    // Kinds whose catalog table this server does not keep yet.
    const Table* st = k ? get_sys_table(0, k->table) : nullptr;
    if (!st) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const CataTable* t = cata_table(st);
    if (kind == OBJ_DATABASE) {
        if (db != SYSTEM_DB) rk_throw(LV_ERROR, ERR_NEED_SYS_DB);
        if (!session_is_admin()) rk_throw(LV_ERROR, ERR_NO_AUTH);
    }
    if (kind == OBJ_JOB && !session_is_admin()) rk_throw(LV_ERROR, ERR_NO_AUTH);
    const std::string& own = parts.back();
    ZVVar key{};
    SetStrVar(&key, own.c_str(), static_cast<uint32_t>(own.size()));
    // Database rows are read from database 0, those of other kinds from the session's database.
    CScanPtr c(new CScan(kind == OBJ_DATABASE ? 0 : db, t, k->name_col, &key, true));
    ZVVar sk{};
    int32_t schema = 0;
    if (k->in_schema) {
        schema = schema_of(db, parts, 2);
        var_set<int32_t>(&sk, schema);
        c->add_key("SCHEMA_ID", &sk);
    }
    // The right is tested after this because it needs the row's own id and USER_ID.
    if (!c->begin() || !c->next()) rk_throw(LV_ERROR, ERR_OBJ_NO_EXIST, name ? name : "");
    if (kind != OBJ_DATABASE && kind != OBJ_JOB) {
        const int32_t id = k->id_col ? get_field_i4(c.get(), k->id_col) : 0;
        // A schema is its own container: one with id 12 is tested as object 12 in schema 12.
        if (kind == OBJ_SCHEMA) schema = id;
        ddl_check_auth(id, schema, get_field_i4(c.get(), "USER_ID"), static_cast<int8_t>(kind), AUTH_ALTER);
    }
    set_comment(c.get(), t, comment);
    ddl_end(f);
}

}  // namespace zv::sql
