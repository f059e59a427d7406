// The package side of names in code and in SQL (bound by the server):
// package variables and members for the compiler (pl/pl_routine.h), the
// member a CALL runs, and EXECUTE, CALL and function calls in queries that
// name a member as package.member or schema.package.member. Names that are
// no package's fall through to the stand-alone routines.
#pragma once

#include <cstdint>

#include "pl/pl_routine.h"

namespace zv::runtime { struct Node; }

namespace zv::pl {

bool resolve_pack_var(const char* const* parts, int32_t part_count, PackVarRef* out);
// The types a package declares, resolved while the package's names are
// the innermost ones (a private one only inside the package).
bool resolve_pack_type(const char* const* parts, int32_t part_count, PackTypeFn resolve, void* arg);
// ResolvePackCursorFn; another user's package needs EXECUTE on it
// (ERR_NO_AUTH).
bool resolve_pack_cursor(const char* const* parts, int32_t part_count, PackCursorFn resolve, void* arg);
int32_t resolve_pack_exception(const char* name);
// PackDefinerFn.
bool pack_definer(int32_t id, uint32_t* owner, uint32_t* schema);
// Inside a package's code a plain name is first one of its members; a
// dotted name whose first parts name a package is one of its public
// members (all of them inside the package itself).
int32_t resolve_code_routine(const char* const* parts, int32_t part_count, RoutineCand* out, int32_t max);
// A member (ref->overload > 0) opened through its package, the caller's
// right to execute the package checked; else a stand-alone routine.
const Procedure* open_code_routine(RoutineRef* ref);
// Whether the innermost compile is of an installed package's code.
bool compiling_sys_package();
void execute_named(Node* stmt);
// A package function (the one whose parameter types suit arg_types best,
// when given), a package's public variable read as a function without
// arguments, or a stand-alone function, for SQL analysis.
const void* find_named_function(const char* name, int32_t argc, const TType* const* arg_types, const TType** ret,
                                int32_t* mod, const TType** params, int32_t max);

}  // namespace zv::pl
