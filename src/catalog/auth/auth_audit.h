// Audit: what is audited (SYS_AUDIT_DEFS rows, cached per database, user
// and object as a mask of two bits per audit type: 1 successes, 2
// failures, 3 both) and the writing of audit rows (SYS_AUDIT_RESULTS).
// Audit rows are written in an autonomous transaction committed at once,
// so a rollback of the audited work never takes them away; the request
// text they keep has its passwords masked.
//
// Changes and loads of a database's definitions hold the database's
// security-definition lock for the time of the call. The cache is
// thread-safe and probed with one partition lock at a time.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::catalog {

// Audit types (the bit pair 2t, 2t+1 of a mask) used here and by callers.
enum AuditType : int32_t {
    AUDIT_DATABASE = 0,
    AUDIT_LOGIN = 2,
    AUDIT_COMMIT = 3,
    AUDIT_ROLLBACK = 4,
    AUDIT_USER = 5,
    AUDIT_ROLE = 6,
    AUDIT_SCHEMA = 7,
    AUDIT_TABLE = 8,
    AUDIT_VIEW = 9,
    AUDIT_INDEX = 10,
    AUDIT_SEQUENCE = 13,
    AUDIT_GRANT = 14,
    AUDIT_REVOKE = 15,
    AUDIT_INSERT = 18,
    AUDIT_UPDATE = 19,
    AUDIT_DELETE = 20,
    AUDIT_SELECT = 21,
};
// Action codes of audit rows.
enum AuditAction : int32_t {
    AUDIT_ACT_SELECT = 0,
    AUDIT_ACT_INSERT = 1,
    AUDIT_ACT_CREATE = 6,
    AUDIT_ACT_ALTER = 13,
    AUDIT_ACT_DROP = 16,
    AUDIT_ACT_GRANT = 19,
    AUDIT_ACT_LOGIN = 25,
    AUDIT_ACT_COMMIT = 33,
    AUDIT_ACT_ROLLBACK = 34,
};

// The cache, empty (start-up, before any database opens).
void init_audit_mgr(int32_t buckets, int32_t partis);
void cache_add_audit(int32_t db, int32_t user, int32_t obj, uint64_t mask);
void cache_remove_audit(int32_t db, int32_t user, int32_t obj, uint64_t mask);
void cache_remove_db_audit(int32_t db);
// The setting (0 to 3) of audit type t for user on obj (0: statement
// level): the definition for all users (user 0) when it sets anything,
// else the user's own. Object and statement levels never mix.
int32_t find_audit_def(int32_t db, int32_t user, int32_t obj, int32_t type);

// AUDIT and NOAUDIT for one (user, object): types has bit t for each audit
// type t named; whenever is 1 (successes), 2 (failures) or 3 (both).
void create_audit(int32_t db, int32_t user, int32_t obj, int32_t obj_type, uint64_t types, int32_t whenever);
void drop_audit(int32_t db, int32_t user, int32_t obj, int32_t obj_type, uint64_t types, int32_t whenever);
void del_obj_audits(int32_t db, int32_t obj, int32_t obj_type);
void del_user_audits(int32_t db, int32_t user);
void drop_all_audits(int32_t db);
void load_sys_audits(int32_t db);
void load_obj_audits(int32_t db, int32_t obj, int32_t obj_type);
void load_user_audits(int32_t db, int32_t user);

// Registers an event with the current command: mode is find_audit_def's
// setting (1: written if the command succeeds, 2: if it fails, 3: either
// way, telling which). The row is written when the command ends.
void audit_reg(int32_t type, int32_t db, int32_t schema, int32_t obj, const char* obj_name, int32_t obj_type,
               int32_t action, int32_t mode);
// Writes one audit row now. success_mode 1 success, 0 failure, 2 success
// exactly when the thread has no error pending. Nothing is written before
// SYS_AUDIT_RESULTS is open.
void reg_audit_row(int32_t type, int32_t db, int32_t schema, int32_t obj, const char* obj_name, int32_t obj_type,
                   int32_t action, int32_t user, int32_t success_mode);

}  // namespace zv::catalog
