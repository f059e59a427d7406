// The frame every DDL handler runs in: the session's open work is committed
// first and the statement runs in a transaction of its own, committed at
// the end; the session then gets a fresh transaction when it had one. On
// an error the handler just unwinds: the caller's error handling rolls the
// statement's transaction back, and the work committed before it stays.
//
// Order inside a handler: names, audit registration, privilege test, then
// locks and change notices, then the catalog edits. The privilege test
// comes before any lock, so a refused statement never waits on or holds
// another session's object.
#pragma once

#include <cstdint>
#include <string>

#include "sql/ns.h"

namespace zv::sql {

// What the frame saved of the thread at entry.
struct DdlFrame {
    bool had_trans;
    bool no_log;
    uint32_t db, user, schema;
};

// Commits the session's open work and begins the statement's transaction
// with a writing command.
DdlFrame ddl_begin();
// Restores the thread's database, user and schema, commits, and begins the
// session's next transaction when it had one open at entry.
void ddl_end(const DdlFrame& f);

// An object name split into its schema and its own name.
struct DdlName {
    int32_t schema;        // the thread's current schema when none was given
    std::string schema_name;  // empty when none was given
    std::string name;
};
// Splits text at '.': "name" or "schema.name"; with three_parts also
// "any.schema.name" (the first part unused). More parts raise OBJ_NAME_ERR,
// an unknown schema SCHEMA_NOT_EXIST.
DdlName ddl_split_name(int32_t db, const char* text, bool three_parts);

// Registers the audit event of action when the user audits it.
void ddl_audit(int32_t action, int32_t schema, int32_t obj, const char* name, int32_t kind, int32_t code);
// The privilege test on the calling thread's session: ERR_NO_AUTH when
// refused.
void ddl_check_auth(int32_t obj, int32_t schema, int32_t owner, int8_t kind, int32_t code);

// Refuses DDL on table (its registered name given) while an open cursor
// of the session reads it or an object that depends on it:
// ERR_DROP_TAB_IN_CURSOR for a drop, else ERR_DROP_CUR_TAB naming the
// cursor too. The cursor's plan holds cached tables that the statement
// would close.
void ddl_check_cursors(int32_t db, int32_t table_id, const char* name, bool drop);

// The registered object of a name in a schema; id 0 when there is none.
struct DdlObj {
    int32_t id;
    int32_t schema;
    int32_t owner;
    int32_t type;
    bool is_sys;
};
// The object named name in exactly that schema (none found elsewhere).
DdlObj ddl_schema_obj(int32_t db, int32_t schema, const char* name);

// Makes the schema row of a user's own schema (id = the user's id) that is
// used before it exists; schema_name empty: the user's name.
void ddl_make_own_schema(int32_t db, int32_t schema, const std::string& schema_name);

// The name lock of creating an object of that name, held to the end of
// the transaction.
void ddl_lock_name(const char* name);
// Takes the name lock of ddl_name_lock_id(name), then starts the next
// command of the statement's transaction: reading committed data, it sees
// what a session that held the lock before committed meanwhile, also rows
// that no cache holds.
void ddl_lock_name_fresh(const char* name);

// The lock id of the creation of a named object: the name's hash (case
// folded while catalog names fold) in the name-lock class.
uint64_t ddl_name_lock_id(const char* name);

// Test tooling: called at the numbered steps of CREATE TABLE, TRUNCATE,
// REINDEX and CREATE SYNONYM; a hook that throws stops the statement there. Null: none.
extern void (*g_ddl_step_hook)(int step);
inline void ddl_step(int step) {
    if (g_ddl_step_hook) g_ddl_step_hook(step);
}

}  // namespace zv::sql
