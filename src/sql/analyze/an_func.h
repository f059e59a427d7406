// Calls of built-in functions and aggregates. A name with or without an
// argument list is offered to the function registry; an equal call of the
// query is shared; a call of a deterministic function free of side effects
// over constants is computed during analysis. Stored routines, package
// routines and object types are not resolved yet: their calls are not
// built-ins; a name no built-in takes may be a stored function's.
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::types { struct Aggre; }
namespace zv::types { struct Method; }

namespace zv::sql {

// The call that the chain's first part (with the call part after it, if
// any) makes of a built-in, an aggregate reference, a folded constant, or
// null when the name and arguments fit no built-in.
Expr* parse_sys_func(Query* q, const Ident* chain);
// The call the chain makes of a stored function of that name taking that
// many arguments (which the session may execute: else ERR_NO_AUTH), its
// arguments brought to the formal types; null when there is none.
Expr* parse_stored_func(Query* q, const Ident* chain);
// The call that TABLE(...) in FROM is analysing: the one stored function
// call whose record or collection result SQL takes (as rows). Any other
// call giving one is refused, for SQL has no value of such a type to hold.
extern thread_local const void* an_table_call;
// The argument (its raw node) of a stored function call being analysed:
// a record variable of stored code is passed whole only as such an
// argument, for a formal that is its table's row.
extern thread_local const void* an_routine_arg;
// An equal call of calls, or null.
ExprCall* find_parsed_func(List* calls, const char* name, List* args, int count);
// The constant a method gives over constant arguments.
ExprConst* compute_const_func(const Method* m, List* args);
// The reference to the aggregate A over arg (COUNT(*) with star), placed in
// q or in the enclosing query whose columns arg uses.
Expr* parse_aggr(Query* q, const Aggre* a, Expr* arg, bool star, bool distinct);

}  // namespace zv::sql
