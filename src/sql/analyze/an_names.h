// Name utilities of the analysis: the display name of an analysed
// expression, dotted texts and Ident chains, and the resolution of a raw
// type name into a type and modifier. std_name, the quoting of a dotted
// name, is the SQL writer's (sql/nodes/node_text.h). None of these raises
// on a name that resolves to nothing: the caller reports it in its words.
#pragma once

#include <cstdint>
#include <vector>

#include "catalog/domain/cata_domain.h"
#include "sql/analyze/an_cata.h"
#include "sql/nodes/sql_nodes.h"
#include "types/type_conver.h"

namespace zv::sql {

// The heading of e in a select list, or null: the display name, else for a
// column reference the pseudo-column name, the relation's visible name, or
// the name of what a join or sub-query column stands for.
const char* get_expr_name(const Expr* e);

// The dotted text as a chain of name parts (every dot splits).
Ident* names2ident(const char* text);
// The dotted text of a chain up to its first call part or part without a
// name; null for null.
char* ident2names(const Ident* chain);

// The type and modifier a raw type name names, remembered in the Typenam
// (a second call answers from it). A built-in type, else a domain of db
// (dom then holds it and the answer is its base type with its modifier);
// REF CURSOR a new descriptor. No type when nothing matches.
DType parse_typenam(int32_t db, Typenam* tn, Domain& dom);
// The columns a row of table (bare or "schema.table") shows, in order:
// the fields of its row type, and its id when table_id is given. False
// when there is no such table.
bool row_type_columns(int32_t db, const char* table, std::vector<AnColumn>* out, int32_t* table_id = nullptr);
// While set on a thread, the id of each table whose column a TYPE OF names
// or whose row a ROWTYPE takes is added to it: stored code depends on
// those tables.
extern thread_local std::vector<int32_t>* an_type_tables;

}  // namespace zv::sql
