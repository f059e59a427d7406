// The compiler of the procedural language: a routine definition as the
// parser gives it (ProcDef, sql/nodes/defs/pl_block.nodes) becomes the
// word code of pl/code/pl_code.h, in one pass over the tree.
//
// What compiles: declarations of variables and constants of the built-in
// scalar types (with %TYPE of a variable), of user exceptions, of routines
// (nested procedures and functions) and PRAGMA AUTONOMOUS_TRANSACTION;
// assignment, IF, the CASE statement, blocks with their EXCEPTION
// sections, LOOP, WHILE, the numeric FOR, labels, GOTO, EXIT, CONTINUE,
// RETURN, RAISE, the TSQL TRY ... CATCH and RAISERROR, calls as
// statements, COMMIT, ROLLBACK, SAVEPOINT and ROLLBACK TO, and the empty
// statement; expressions of literals,
// variables, the request's bound parameters, operators, the built-in
// functions and operators of the registries, calls of nested and stored
// functions (these through pl/pl_routine.h), AND, OR, NOT, the NULL tests,
// IN lists, CAST, CASE, NVL, NVL2, LEAST, GREATEST and @@ERROR. Every other
// construct (embedded SQL, cursors, records and collections, types)
// records ERR_NO_SUPPORT at its position.
//
// A routine with parameters (a stored one) takes them as its first slots,
// in order; the image's Procedure carries its return type, parameter
// count and rights mode.
#pragma once

#include <cstdint>

#include "pl/code/pl_code.h"

namespace zv::exec { struct ZVParam; }
namespace zv::sql::nodes { struct ProcDef; }

namespace zv::pl {

using zv::exec::ZVParam;
using zv::sql::nodes::ProcDef;

// Compiles def in the current memory context, with params (count of them)
// the request's bound parameters that the routine's parameter references
// name: their values become constants of the code, and the parameters an
// assignment or an OUT use writes are marked as outputs. Compile errors
// are recorded in the thread as pending parse errors (with their
// positions) and the routine is still returned: the caller refuses it
// when any was recorded. Raises TANTO_NEST_LEVEL for scopes nested deeper
// than 100, and what the services called raise.
Procedure* compile_routine(ProcDef* def, ZVParam* params, uint32_t count);

// A package cursor that the header declares by its row type alone is
// opened through the package: a member routine named this prefix and the
// cursor's name, taking the cursor's parameters, that the body makes from
// its declaration of the cursor (no name a user writes starts so).
constexpr const char* PACK_CURSOR_OPENER = "$OPEN ";

}  // namespace zv::pl
