// The statements on packages (bound into g_pl_up by the server). CREATE
// PACKAGE and PACKAGE BODY run their own DDL frame; the drops and the
// recompile run inside the frame of the DROP and ALTER handlers.
#pragma once

#include <cstdint>

#include "pl/ns.h"

namespace zv::runtime { struct Node; }
namespace zv::catalog { struct ObjInfo; }

namespace zv::pl {

// CREATE [OR REPLACE] PACKAGE: the header checked and stored; a
// replaced one loses its body, and what used the package is marked
// invalid.
void cre_package(Node* stmt);
// CREATE [OR REPLACE] [FORCE] PACKAGE BODY: compiled against the stored
// header (ERR_PACK_NO_SPEC without one, ERR_PACK_BODY_EXISTS for a
// second body without OR REPLACE, ERR_PACK_BODY_FAIL when it does not
// compile, a notice instead with FORCE) and stored with whether it
// compiled.
void cre_package_body(Node* stmt);
// Refuses a system package (ERR_SYS_OBJ_CHANGE), one the session may not
// drop (ERR_NO_AUTH) and, without cascade, one that others use
// (DEPEND_PACKAGE); those are left marked invalid by a cascading drop.
void drop_package_named(int32_t db, const char* name, bool cascade);
void drop_package(int32_t db, const ObjInfo& info);
// DROP PACKAGE BODY: the header stays, its members not usable
// until a new body comes.
void drop_package_body(int32_t db, const char* name, bool unused);
// ALTER PACKAGE ... COMPILE or RECOMPILE: compiled again from the stored
// texts, its dependencies written anew; ERR_PACK_INVALID when the
// header does not compile, a notice when the body does not.
void recompile_package(int32_t db, const char* name, bool unused);

}  // namespace zv::pl
