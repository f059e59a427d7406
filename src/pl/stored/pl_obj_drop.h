// The lookup and drop that stored routines, packages and stored types
// share: each kind says its catalog kind, rights kind, audit action, errors
// and how its own row and users go; the steps and their order are one.
#pragma once

#include <cstdint>

#include "catalog/obj/cata_obj.h"
#include "pl/ns.h"
#include "runtime/error.h"

namespace zv::pl {

// What one kind of stored code object passes to the shared drop.
struct StoredKind {
    int32_t obj_type;                    // OBJ_PROC, OBJ_PACKAGE, OBJ_UDT
    int8_t auth_kind;                    // the AOBJ_ kind of rights and grants
    int32_t audit;                       // the audit action of its statements
    ErrRowOf<const char*> not_found;     // the name is no object of the kind
    ErrRowOf<const char*> in_use;        // others depend on it
    void (*retire)(int32_t db, int32_t id);      // closes it and its users
    bool (*delete_row)(int32_t db, int32_t id);  // false when there is no row
};

// The object of kind obj_type a statement names; not_found when the name is
// another kind's or nothing's.
ObjInfo named_stored(int32_t db, const char* name, int32_t obj_type, ErrRowOf<const char*> not_found);
// Refuses a system object (ERR_SYS_OBJ_CHANGE), one the session may not
// drop (ERR_NO_AUTH) and, without cascade, one that others use (k.in_use):
// a cascading drop leaves those users marked invalid.
void drop_stored_named(int32_t db, const char* name, bool cascade, const StoredKind& k);
// Drops a resolved object with its synonyms, grants and dependencies.
void drop_stored(int32_t db, const ObjInfo& info, const StoredKind& k);

}  // namespace zv::pl
