// Views in the catalog: the SYS_VIEWS row that keeps a view's definition
// (the whole CREATE VIEW statement, every name quoted), its result columns
// in SYS_VIEW_COLUMNS, its entry in the object registry and its
// dependency rows. A view is not cached: a statement that names it parses
// and analyses the stored definition again, so what it reads always
// follows the current catalog. Changes run in the caller's transaction.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::catalog {

struct ObjInfo;

// A SYS_VIEWS row; texts in the caller's current memory context.
struct ViewRow {
    int32_t id = 0;
    int32_t schema = 0;
    int32_t owner = 0;
    int32_t option = 0;  // 0 none, 1 read only, 2 WITH CHECK OPTION
    bool valid = false;
    bool deleted = false;
    char* name = nullptr;
    char* define = nullptr;
};

// The row of the view id; false when there is none.
bool find_view_row(int32_t db, int32_t id, ViewRow* out);

// Inserts the SYS_VIEWS row (valid, not deleted) and registers the object.
void reg_view_def(int32_t db, int32_t owner, int32_t schema, int32_t id, const char* name, const char* define,
                  int32_t option, const char* comments);
// CREATE OR REPLACE of an existing view: rewrites its row (owner,
// definition, option, time, valid, comments); the id stays.
void replace_view_def(int32_t db, int32_t owner, int32_t id, const char* define, int32_t option,
                      const char* comments);
// Sets VALID and DELETED of the view's row; returns the previous state
// (bit 0 VALID, bit 1 DELETED), 0 when there is no row.
int32_t set_view_status(int32_t db, int32_t id, bool valid, bool deleted);
// Rewrites the view's stored definition.
void set_view_define(int32_t db, int32_t id, const char* define);
// One SYS_VIEW_COLUMNS row.
void reg_view_column_info(int32_t db, int32_t id, int32_t no, const char* name, const char* type_name,
                          int32_t scale);
void delete_view_column_infos(int32_t db, int32_t id);
// The number (from 0) of the view's column of that name under the catalog
// case rule; -1 when it has none.
int32_t find_view_column(int32_t db, int32_t id, const char* name);

// Removes the view: its dependants are marked not valid, then its
// dependency rows, columns, privileges, SYS_VIEWS row and registry entry
// go.
void drop_view(int32_t db, const ObjInfo& info);

}  // namespace zv::catalog
