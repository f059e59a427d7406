// The statements on stored routines (bound into g_pl_up by the server):
// CREATE [OR REPLACE] [FORCE] PROCEDURE or FUNCTION, DROP by name, the drop
// of a resolved routine (also the catalog's drop by id), ALTER PROCEDURE
// ... RECOMPILE and DISASSEMBLE. CREATE runs its own DDL frame; DROP and
// RECOMPILE run inside the frame of the DROP and ALTER handlers.
#pragma once

#include <cstdint>

#include "pl/ns.h"

namespace zv::runtime { struct Node; }
namespace zv::catalog { struct ObjInfo; }

namespace zv::pl {

void cre_procedure(Node* stmt);
// Refuses a system routine (ERR_SYS_OBJ_CHANGE), one the session may not
// drop (ERR_NO_AUTH) and, without cascade, one that others use
// (ERR_PROC_DEPEND); those are left marked invalid by a cascading drop.
void drop_proc_named(int32_t db, const char* name, bool cascade);
void drop_procedure(int32_t db, const ObjInfo& info);
// Compiles the routine again from its text: valid again with its
// dependencies written anew, or the statement fails with the compile's
// error.
void recompile_proc(int32_t db, const char* name, bool unused);
// One row of one CHAR column "DISASSEMBLE": the listing of the routine's
// code, for its owner or a user who may alter it.
void disassemble(Node* stmt);

}  // namespace zv::pl
