// Privilege checks over the security caches. An authority code (what is to
// be done) stands for authority bits that must be granted on the object,
// on all objects of its type in the database or in its schema, to the
// user, to PUBLIC or to a role the user holds directly or through roles.
// Answers are yes or no; callers raise their own error (usually
// ERR_NO_AUTH). Thread-safe: only the caches are read, but for the catalog
// path of check_auth and the login of a session from another database.
//
// The system's own objects (ids 1 to 8191, and the columns of those tables)
// pass every read check and no write check (INSERT, UPDATE, DELETE, index
// and trigger changes, ALTER, DROP); the password columns of SYS_USERS and
// SYS_DBLINKS pass no check. The internal user (-1) passes everything.
#pragma once

#include <cstdint>

#include "catalog/ids/cata_ids.h"
#include "catalog/ns.h"

namespace zv::runtime { struct DBC; }

namespace zv::catalog {

// Authority codes.
enum AuthCode : int32_t {
    AUTH_SELECT = 0,
    AUTH_INSERT = 1,
    AUTH_UPDATE = 2,
    AUTH_DELETE = 3,
    AUTH_EXECUTE = 4,
    AUTH_REFERENCES = 5,
    AUTH_CREATE = 6,
    AUTH_CREATE_INDEX = 7,
    AUTH_ALTER_INDEX = 8,
    AUTH_DROP_INDEX = 9,
    AUTH_CREATE_TRIGGER = 10,
    AUTH_ALTER_TRIGGER = 11,
    AUTH_DROP_TRIGGER = 12,
    AUTH_ALTER = 13,
    AUTH_DROP = 16,
    AUTH_GRANT = 19,
    AUTH_BACKUP = 22,
    AUTH_RESTORE = 23,
    AUTH_END_SESSION = 26,
    AUTH_DBA = 27,
    AUTH_POLICY_OPER = 28,
    AUTH_AUDIT_OPER = 29,
    AUTH_POLICY_ADMIN = 30,
    AUTH_AUDIT_ADMIN = 31,
    AUTH_ADMIN = 35,
};

// Object types that the checks distinguish.
enum AuthObjType : int8_t {
    AOBJ_NONE = 0,
    AOBJ_DATABASE = 1,
    AOBJ_TABLESPACE = 2,
    AOBJ_SCHEMA = 4,
    AOBJ_TABLE = 5,
    AOBJ_COLUMN = 6,
    AOBJ_PROC = 7,
    AOBJ_SEQUENCE = 8,
    AOBJ_VIEW = 9,
    AOBJ_INDEX = 10,
    AOBJ_TRIGGER = 11,
    AOBJ_USER = 16,
    AOBJ_ROLE = 17,
    AOBJ_PACKAGE = 18,
    AOBJ_OBJTYPE = 19,
    AOBJ_DIR = 20,
    AOBJ_CLUSTER = 21,
    AOBJ_VIEW_COLUMN = 28,
    AOBJ_DOMAIN = 29,
};

// The privilege object id of a column (its number in the table's field
// list, from 0): its column_key. Tables and views are made with ids and
// column counts the key holds.
constexpr int32_t column_auth_id(int32_t table_id, int32_t col_no) { return column_key(table_id, col_no); }
// Whether a column holds a secret no client may read (SYS_USERS.PASSWORD,
// SYS_DBLINKS.PASSWORD): SELECT * leaves it out and naming it is refused.
bool is_secret_column(int32_t table_id, int32_t col_no);

// Whether the session may do code on the object (id, schema, owner, type);
// see the header. A session of another database is checked as the user of
// its login name and password in db; without a kept password it fails.
bool sys_check_auth(int32_t db, const DBC* session, int32_t obj, int32_t schema, int32_t owner, int8_t type,
                    int32_t code);
// Whether the session's user holds any privilege on the object (PUBLIC not
// counted).
bool sys_check_any_auth(int32_t db, const DBC* session, int32_t obj, int32_t schema, int32_t owner, int8_t type);
// Whether the calling thread may drop the object (id, schema, owner) of
// type: the drop right as sys_check_auth decides it for the thread's
// session (the owner's, a granted one, the administrator's). An index is
// dropped with its table's index right: obj, schema and owner are then
// the table's. A thread without a session: the internal user and the
// owner. Every kind's DROP (and TRUNCATE) asks here.
bool may_drop(int32_t db, int32_t obj, int32_t schema, int32_t owner, int8_t type);
// Whether the calling thread's session holds the administrator right in
// its current database (the internal user always does; no session: no).
bool session_is_admin();
// Whether grantee holds every bit of *mask on (obj, type), from the cache
// (with its roles and PUBLIC) when it has an entry there, else from its own
// SYS_ACLS rows. *mask keeps the bits still missing.
bool check_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type, uint64_t* mask);
// The cache walk: grantee's entry, PUBLIC's, then each role's, depth first.
bool cache_check_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type, uint64_t* mask);
// Whether grantee or a role it holds has any bit on (obj, type).
bool cache_check_any_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type);

}  // namespace zv::catalog
