// Host parameters: "?", ":n" and ":name" become ExprParam nodes listed on
// the outermost query, in ordinal order, so that a prepared statement can
// describe its parameters and the executor reads each from the request's
// bound values (by name for a named one, else by ordinal).
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::exec { struct ZVParam; }

namespace zv::sql {

// The parameter of the next "?": its ordinal is the number of parameters
// listed so far. A statement run at once (mode ANALYSE_STATEMENT) types it
// from the request's bound parameter of that ordinal and raises
// ERR_PARAM_TOO_FEW when there is none; a prepared statement leaves the
// NULL type for the expression around it to decide.
Expr* parse_param(Query* q, const ParamNode* p);

// A one-part host parameter Ident: ":n" is ordinal n - 1 (n below 1 raises
// ERR_PARAM_NUM_LOW), ":name" keeps the name and, when typing is not
// deferred, takes the ordinal of the bound parameter of that name (-1
// while deferred). Run at once, a missing bound value raises
// ERR_PARAM_NUM_MISSING or ERR_PARAM_NAME_MISSING. A number or name
// already listed gives a new node for this use and no new list entry.
Expr* parse_param(Query* q, const Ident* id);

// The request's bound parameter of ordinal, or null (out of range).
const ZVParam* get_param_by_ord(int32_t ordinal);
// The bound parameter named name (catalog case rule) with its ordinal in
// *ordinal, or null with *ordinal -1.
const ZVParam* get_param_by_name(const char* name, int32_t* ordinal);

// Lists e on the outermost query of q, keeping the list in ascending
// ordinal order (named parameters of a prepared statement, ordinal -1,
// stay in text order), and counts it.
void add_parsed_param(Query* q, ExprParam* e);

}  // namespace zv::sql
