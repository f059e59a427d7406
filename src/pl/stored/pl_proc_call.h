// Running stored routines from SQL (bound into g_pl_up by the server).
#pragma once

#include <cstdint>

#include "pl/code/pl_code.h"
#include "pl/ns.h"
#include "runtime/node_list.h"
#include "types/type_var.h"

namespace zv::runtime { struct Node; }
namespace zv::sql::nodes { struct Ident; }

namespace zv::pl {

struct StoredProc;

// Runs p with argc argument cells (moved onto the value stack; args keep
// nothing), with its owner's ids unless it runs with the caller's rights;
// a function's value lands in result.
void run_stored(const StoredProc* p, ZVVar* args, int32_t argc, ZVVar* result);
// Runs a compiled unit the same way: mode as call_user_func's.
void run_unit(const Procedure* unit, ZVVar* args, int32_t argc, ZVVar* result, int mode);
// EXECUTE name [(arguments)], or CALL name [(arguments)] when no prepared
// statement has the name: the routine opened, the caller's EXECUTE
// right checked, the arguments matched to the formals (positional or by
// name, defaults for those left out), run; a function's non-NULL value is
// sent as 'O'. An OUT formal given a request parameter (":name" or "?")
// writes that parameter, which the request then sends back as 'P'.
void execute_routine(Node* stmt);
// The same for a routine already found: given are the arguments written.
// A routine with a table's row as a formal or result, an OUT formal of a
// stored type or a collection result is refused (ERR_NO_SUPPORT): SQL and
// values bound at run time have no such value to give or to take. An IN
// formal of a stored object or varray type takes SQL's value of that type
// (a constructor's), and an object result is sent packed.
void execute_stored(const StoredProc* p, List* given);
// Whether a formal or the result of p is a table's row.
bool has_row_type(const StoredProc* p);
// The type SQL reads p's result as (its modifier in mod): a stored object
// type's own descriptor, whose values call_function packs; else the
// result type as p's header has it.
const TType* sql_result(const StoredProc* p, int32_t* mod);
// The call part of an EXECUTE's name chain, when arguments were written.
const sql::nodes::Ident* call_part(const sql::nodes::Ident* chain);
// The routine an EXECUTE or a CALL names and the arguments written (null
// for none); false for EXECUTE IMMEDIATE, which names no routine.
bool exec_callee(Node* stmt, const char** name, List** given);
// For SQL analysis: the stored function of that name whose formals are
// argc IN parameters, its right to execute checked; null when the name is
// no such function.
const void* find_function(const char* name, int32_t argc, const TType** ret, int32_t* mod, const TType** params,
                          int32_t max);
// For the executor: one call of a function find_function gave.
void call_function(const void* routine, ZVVar* args, int32_t argc, ZVVar* result);

}  // namespace zv::pl
