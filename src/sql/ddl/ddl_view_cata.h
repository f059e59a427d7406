// Internal to the view statements: their catalog side, in plain values
// (the statement records and the catalog's headers use clashing names).
// Everything runs in the DDL's transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sql/ns.h"

namespace zv::sql {

// The registered object of a name in a schema; id 0 when there is none.
struct DdlObj {
    int32_t id;
    int32_t schema;
    int32_t owner;
    int32_t type;
    bool is_sys;
};

// The object named name in exactly that schema (none found elsewhere).
DdlObj ddl_schema_obj(int32_t db, int32_t schema, const char* name);
// The name of an object kind for messages ("Table", "View", ...).
const char* ddl_kind_name(int32_t type);
constexpr int32_t DDL_OBJ_VIEW = 9;

// The name lock of creating an object of that name, held to the end of
// the transaction.
void ddl_lock_name(const char* name);

// Makes the schema row of a user's own schema (id = the user's id) that is
// used before it exists; schema_name empty: the user's name.
void ddl_make_own_schema(int32_t db, int32_t schema, const std::string& schema_name);

// One result column of a view.
struct DdlViewCol {
    std::string name;
    std::string type_name;
    int32_t scale;
};

// What CREATE VIEW writes. old.id 0: a new view in schema, owned by the
// schema's owner; otherwise old is replaced (same id, owned by the current
// user, its dependants left invalid, its grants dropped). With analysed
// false (FORCE over a query that did not analyse) no column or dependency
// rows are written. uses: the ids of the tables and views it reads (its
// FROM tree and its sub-queries), each once. Returns the view's id.
struct DdlViewDef {
    int32_t schema;
    std::string name;
    const char* define;
    int32_t option;
    const char* comment;
    bool analysed;
    std::vector<DdlViewCol> cols;
    std::vector<int32_t> uses;
};
int32_t ddl_write_view(int32_t db, const DdlObj& old, const DdlViewDef& d);

// ALTER VIEW name RECOMPILE, its catalog side. ddl_open_recompile resolves
// the view (ERR_VIEW_NO_EXIST), tests the right to alter it, closes its
// dependants and locks it exclusively; the text to analyse comes back.
struct DdlViewText {
    int32_t id;
    int32_t schema;
    int32_t owner;
    std::string name;
    std::string define;
};
DdlViewText ddl_open_recompile(int32_t db, const char* name);
// The view's dependency rows rebuilt from uses and VALID set to ok; a
// failed text leaves the view and its dependants not valid.
void ddl_end_recompile(int32_t db, const DdlViewText& v, bool ok, const std::vector<int32_t>& uses);

// The views that read object id, directly or through other views.
std::vector<DdlViewText> ddl_views_reading(int32_t db, int32_t id);
void ddl_set_view_text(int32_t db, int32_t id, const char* define);

}  // namespace zv::sql
