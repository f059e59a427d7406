// The table statements: CREATE TABLE, CREATE INDEX, TRUNCATE, DROP, and
// the schema statements, each run in the DDL frame (ddl_frame.h).
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::runtime { struct Node; }

namespace zv::sql {

// CREATE TABLE of a heap or an external table (ddl_ext_tab.h); each
// serial column gets its sequence. Index-organized and temporary tables
// raise ERR_NO_SUPPORT (after the checks that refuse their combinations).
void ddl_create_table(Node* stmt);
// TRUNCATE TABLE: new empty stores take the place of the table's, its
// indexes' and its large-object columns' in the catalog; the old ones are
// freed at commit, so a TRUNCATE rolled back keeps every row.
void ddl_truncate_table(Node* stmt);
// DROP of a table, a view, an index ("table.index"), a sequence, a schema,
// a database, a label policy, a user or a role; the other kinds raise
// ERR_NO_SUPPORT.
void ddl_drop_obj(Node* stmt);
// CREATE INDEX of a B-tree index on plain columns.
void ddl_cre_index(Node* stmt);
// ALTER INDEX ... ADD PARTITION.
void ddl_alter_index(Node* stmt);
// REINDEX of one index ("table.index") or of every index of a table.
void ddl_reindex_stmt(Node* stmt);
// CREATE SCHEMA and ALTER SCHEMA (RENAME TO, OWNER TO).
void ddl_cre_schema(Node* stmt);
void ddl_alter_schema(Node* stmt);

}  // namespace zv::sql
