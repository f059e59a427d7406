// INSERT, UPDATE and DELETE analysis: the raw statement becomes a Query of
// kind QUERY_INSERT, QUERY_UPDATE or QUERY_DELETE with its target
// relations opened for change, the column list and VALUES rows or the
// SELECT of an INSERT, the SET items of an UPDATE, WHERE, and RETURNING.
// These statements have no parent query.
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

Query* parse_insert(InsertStmt* s, int mode, List* req_params);
Query* parse_update(UpdateStmt* s, int mode, List* req_params);
Query* parse_delete(DeleteStmt* s, int mode, List* req_params);
// The analysed values of one VALUES row: null for DEFAULT, a written alias
// becomes the display name.
List* parse_insert_values(Query* q, List* row);
// RETURNING's values into q's returning list, with the INTO targets.
void parse_returning(Query* q, List* targets, List* into, bool bulk);

}  // namespace zv::sql
