// What the grammar actions of INSERT, UPDATE, DELETE, LOCK TABLE, EXPLAIN,
// PREPARE and the cursor statements build with, in both dialects.
#pragma once

#include "sql/grammar/gram_support.h"
#include "sql/lex/lex_scan.h"

namespace zv::sql {

// The statement frame of a DML statement: its degree of parallelism and its
// lock wait written into the record.
Node* dml_frame(Node* stmt, int32_t parallel, int32_t lock_wait);
// An INSERT without its target: columns, VALUES rows or a query (all null
// for DEFAULT VALUES).
Node* make_insert(List* columns, List* rows, Node* query);
// The VALUES rows with a row of literals behind them: the row went into run
// (lex_values.cpp), which joins the rows unless it is their last already.
List* add_const_run(List* rows, Node* run);
Node* make_delete(Node* target, List* from, Node* where, char* cursor, List* returning, int32_t bulk,
                  List* into);
Node* make_update(List* relations, List* set_list, List* from, Node* where, char* cursor, List* returning,
                  int32_t bulk, List* into);
// TSQL UPDATE: the variable assignments of the SET list become returned
// values and INTO variables, in list order. @v = col = value keeps
// col = value and returns col into @v; @v = value returns value into @v and
// leaves the list.
Node* tsql_update(List* relations, List* set_list, List* from, Node* where, char* cursor);
Node* make_lock(List* relations, int32_t mode, int32_t wait);
Node* make_cursor(char* name, uint32_t kind, List* params, Node* query, char* stmt_name);
Node* make_open(char* name, Node* text, Node* query, List* args);
Node* make_close(char* name);
Node* make_fetch(char* name, int32_t count, int32_t bulk, List* into, int32_t limit);
Node* make_explain(Node* stmt, int32_t verbose);
Node* make_prepare(char* name, Node* stmt);
Node* make_deallocate(char* name);

}  // namespace zv::sql
