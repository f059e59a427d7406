// Column defaults: a stored DEFAULT text compiled into an executable
// expression, and the value a column takes when an INSERT gives none.
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::exec { struct Eval; }
namespace zv::runtime { struct MemCtx; }
namespace zv::access { struct Record; }
namespace zv::access { struct Table; }
namespace zv::types { struct TType; }

namespace zv::sql {

// Compiles text as the one expression of a SELECT without tables, cast to
// type with mod when type is set, into ctx; null for a null or empty text.
// It is compiled once and evaluated anew for each row. ERR_PARSE for a
// text that is not exactly one such expression (a second statement, a
// FROM or any other clause included): a stored text never widens into a
// query. ERR_TYPE_CONVER when it cannot take the type. The sub-queries of
// the expression take their slices of run-time state while the statement
// that evaluates it is planned (as its other expressions do), so it is
// evaluated with that statement's state.
Eval* parse_default_val(MemCtx* ctx, const char* text, const TType* type, int32_t mod);

// A default computed outside the plan of a statement (a referential
// action, a column added to stored rows): its compiled expression (null
// for a null or empty text) and a zeroed run-time state of its own, both
// in ctx.
struct OwnDefault {
    const Eval* expr;
    char* state;
};
OwnDefault plan_own_default(MemCtx* ctx, const char* text, const TType* type, int32_t mod);

// Fills cell col of r with the column's default and marks it assigned, by
// the first rule that applies: a dropped column is only marked; a
// label-policy column gets the user's label; a compiled default (def) is
// evaluated; a timestamp column gets the server clock; a serial column
// the next value of its sequence (the low 32 bits for INTEGER); a
// ROWVERSION column gets the transaction id; a nullable column becomes
// NULL; a NOT NULL column without a default is left alone and unmarked,
// for the row's NOT NULL check. def is the column's compiled default or
// null, and state the run-time state it was planned for.
void get_default_val(const Table* t, Record* r, int32_t col, const Eval* def, char* state);

}  // namespace zv::sql
