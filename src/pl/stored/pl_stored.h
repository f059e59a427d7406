// Stored procedures and functions: the cached unit of a routine kept in
// SYS_PROCEDURES. The catalog keeps the definition's text only; the first
// open on a node parses and compiles it and caches the result, which every
// session then shares read-only until DDL closes it (DROP, CREATE OR
// REPLACE, RECOMPILE, or a change of something it uses).
//
// Locks: an open takes the routine's catalog lock ((db << 32) | id) shared
// for the rest of the caller's transaction; DDL takes it exclusive, so a
// unit reached through an open is not closed under a running transaction.
// Loads run one at a time per node (the load mutex), so two sessions that
// miss the cache compile the routine once.
//
// Validity: a routine whose row says VALID false (something it used was
// dropped, or a recompile failed) is compiled again from its text by the
// next open; when that compiles, the row says VALID again and its
// dependencies are written anew in the caller's transaction, else the open
// fails with ERR_PROC_MARKED_INVALID.
#pragma once

#include <cstdint>

#include "catalog/cache/cata_rec.h"
#include "pl/code/pl_code.h"
#include "pl/pl_routine.h"

namespace zv::sql::nodes { struct ProcDef; }

namespace zv::pl {

using zv::sql::nodes::ProcDef;

// A cached routine. Everything but the record itself lives in mem.
struct StoredProc {
    ZVDBObj obj;         // obj_type OBJ_PROC
    MemCtx* mem;
    ProcDef* def;        // the parsed definition: formals and their defaults
    Procedure* unit;     // the compiled image
    const TType* ret_type;  // a function's result type; null for a procedure
    int32_t ret_mod;
    RoutineParam* args;   // the formals in order
    int32_t arg_count;
    uint8_t current_user;  // AUTHID CURRENT_USER: runs with the caller's ids
};

// The routine registered under id, opened; null when no routine has that
// id. Raises ERR_PROC_MARKED_INVALID for one that does not compile.
StoredProc* open_stored_proc(int32_t db, int32_t id);
// By name as names resolve (schema < 1: the current schema first); null
// when the name is no routine's.
StoredProc* open_stored_proc(int32_t db, int32_t schema, const char* name);
// Takes the routine out of the cache and frees it; with_dependants closes
// the cached objects that use it first. The caller holds its lock
// exclusively (or the cache is being emptied).
void close_stored_proc(ZVDBObj* obj, bool with_dependants);

// Whether the session may run the routine (the EXECUTE right, or
// ownership, or the administrator's).
bool may_execute(const StoredProc* p);
// ERR_NO_AUTH unless may_execute.
void check_execute(const StoredProc* p);

// The objects a compile in progress uses, for its dependency rows: the
// routine compiler and the type resolution add to the innermost open
// collection on the thread.
void note_use(int32_t owner, int32_t id);

}  // namespace zv::pl
