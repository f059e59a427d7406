// Identifiers: the readings of a raw Ident chain that exist so far, tried
// in their order (a column of the query, a select-list name, ROWNUM and
// LEVEL, a column of an enclosing query; with more parts a schema and a
// relation before the column). A chain no reading fits gives null, and the
// caller reports it. Calls, procedure variables, host and cursor
// parameters, sequences and members of user-defined values come with their
// own analysers.
#pragma once

#include "sql/nodes/sql_nodes.h"

Expr* parse_ident(Query* q, const Ident* chain);
// parse_ident in the enclosing query; a column found there is recorded on
// q's outer-reference list.
Expr* parse_pqry_ident(Query* q, const Ident* chain);
// A qualified column reference (the Attr record).
Expr* parse_qualified_attr(Query* q, const Attr* a);
