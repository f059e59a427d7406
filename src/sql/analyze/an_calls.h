// The reuse of equal operator and connective nodes through a query's calls
// list. A long expression meets every earlier call of its query, so while
// a statement is analysed (a CallsScope is open) the calls list of a query
// that has grown long is looked up through a hash index. The index lives
// for the outermost scope only, beside the trees it points into, and
// follows its list: cells appended since the last look are taken in first,
// and a list it was not built from is indexed anew. Without a scope, or
// for a short list, the list is walked.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

// Open while a statement is analysed; nested scopes share the outermost's
// indexes, which go when it closes (also when an error unwinds it).
struct CallsScope {
    CallsScope();
    ~CallsScope();
    CallsScope(const CallsScope&) = delete;
    CallsScope& operator=(const CallsScope&) = delete;
};

// The first operator node of q's calls equal to text over the operands
// (and resolved to op, when op is given), by same_operand; or null.
ExprOp* find_call_op(Query* q, const char* text, Expr* left, Expr* right, Expr* third, const Operator* op);
// The first AND (225) or OR (226) node of q's calls over the very operands
// l and r, in either order; or null.
ExprBool* find_call_bool(Query* q, uint32_t tag, const Expr* l, const Expr* r);

}  // namespace zv::sql
