// Host parameters: each "?" of a statement becomes an ExprParam whose
// ordinal is its place in text order, listed on the outermost query so
// that a prepared statement can describe its parameters.
#pragma once

#include "sql/nodes/sql_nodes.h"

// The parameter of the next "?". A statement run at once (mode
// ANALYSE_STATEMENT) types it from the request's bound parameter of that
// ordinal and raises ERR_PARAM_TOO_FEW when there is none; a prepared
// statement leaves the NULL type for the expression around it to decide.
Expr* parse_param(Query* q, const ParamNode* p);
