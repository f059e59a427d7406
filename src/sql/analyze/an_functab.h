// TABLE(f(...)) in FROM: a stored function whose result is a nested table
// or varray, read as rows. Its relation's table is a FuncTable of the
// statement's memory: one column per field of a record member, or the one
// column COLUMN_VALUE for single values.
#pragma once

#include "catalog/table/cata_table.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

constexpr int32_t TAB_FUNC = 4;

struct FuncTable {
    zv::catalog::CataTable ct;  // first: what analysis and planning see (kind TAB_FUNC)
    Expr* call;                 // the analysed function call
    bool objects;               // the members are records
};

inline const FuncTable* func_table(const Table* t) { return reinterpret_cast<const FuncTable*>(t); }

// The relation of TABLE(expr), no alias applied. The expression must call
// a stored function with such a result and read no column (it runs once
// per execution): ERR_TAB_NO_EXIST with its text otherwise, or the error
// its analysis recorded; a column read is ERR_NO_SUPPORT.
Relation* parse_table_func(Query* q, Node* expr);

}  // namespace zv::sql
