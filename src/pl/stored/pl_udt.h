// Stored object and collection types: their statements and their lookup
// by compiled code (pl_udt.cpp).
#pragma once

#include <cstdint>

#include "catalog/obj/cata_obj.h"
#include "pl/pl_routine.h"

namespace zv::pl {

// CREATE [OR REPLACE] TYPE name AS OBJECT (...) / AS TABLE OF t / AS
// VARRAY(n) OF t, with t a built-in or stored type, and CREATE [OR
// REPLACE] TYPE BODY (handed to cre_udt_body). Runs as a DDL statement of
// its own (ddl_begin ... ddl_end).
void cre_udt(Node* node);
// CREATE [OR REPLACE] TYPE BODY of an object type (pl_udt_body.cpp):
// ERR_UDT_NOT_DECLARED when the name is no object type, ERR_PL_COMPILE
// when the methods do not compile.
void cre_udt_body(Node* node);
// DROP TYPE name [CASCADE]: refused (ERR_TYPE_DEPEND) while compiled code
// depends on the type, unless CASCADE; runs inside the caller's DDL frame.
void drop_udt_named(int32_t db, const char* name, bool cascade);
// ALTER TYPE name RECOMPILE / COMPILE [BODY]: builds the type again from
// its stored declaration and body (pl_udt_body.cpp), recording anew what
// it uses and marking it valid; ERR_UDT_INVALID when they no longer build,
// ERR_MEMBER_TYPE_UNDEF for a collection whose element type went. Runs
// inside the caller's DDL frame; the third argument is not used.
void recompile_udt(int32_t db, const char* name, bool);
// Drops the type the registry entry names (also for DROP SCHEMA CASCADE).
void drop_udt(int32_t db, const ObjInfo& info);
// The ResolveTypeFn of g_pl_routines.
bool resolve_stored_type(const char* name, StoredTypeInfo* out);

}  // namespace zv::pl
