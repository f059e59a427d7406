// The cache walks first, then the test kinds (obj, sub, wide, create,
// grant) as small functions over one Who record, then the database-level
// and object-level tables by code and type, then the entry points.
#include "catalog/auth/auth_check.h"

#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_login.h"
#include "catalog/auth/auth_rows.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/table/cata_table.h"
#include "runtime/dbc.h"
#include "runtime/thd.h"

namespace zv::catalog {

namespace {

// Bounds the role recursion, so that the walks end even if the cached lists ever held a cycle. At
// depth 64 the grantee's own entry is still read; only its roles are skipped.
constexpr int MAX_ROLE_DEPTH = 64;

// Each grant found clears its bits from *mask, so a right may be put together from several
// sources: asked for 0x3, a user entry with 0x1 and a role entry with 0x2 together pass. On false,
// *mask has lost the bits that were found, so a caller must set it again before asking something
// else. A role reached by two paths is walked twice, which changes nothing.
bool walk_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type, uint64_t* mask, int depth) {
    *mask &= ~get_auth_mask(db, grantee, obj, type);
    if (!*mask) return true;
    *mask &= ~get_auth_mask(db, PUBLIC_ROLE_ID, obj, type);
    if (!*mask) return true;
    if (depth >= MAX_ROLE_DEPTH) return false;
    // Short role lists are copied to the stack; the walk holds no lock.
    int32_t local[5];
    // The returned count may exceed 5, and then local holds nothing usable. Five roles are walked
    // from the array; with six, the full list is fetched again as a vector below.
    const int n = copy_user_roles(db, grantee, local, 5);
    if (n <= 5) {
        for (int i = 0; i < n; ++i)
            if (walk_auth(db, local[i], obj, type, mask, depth + 1)) return true;
        return false;
    }
    for (int32_t r : get_user_roles(db, grantee))
        if (walk_auth(db, r, obj, type, mask, depth + 1)) return true;
    return false;
}

// Stops at the first non-zero entry, whichever bits it holds, so no mask is carried along. Unlike
// walk_auth it does not look at PUBLIC's entry.
bool walk_any(int32_t db, int32_t grantee, int32_t obj, int8_t type, int depth) {
    if (get_auth_mask(db, grantee, obj, type)) return true;
    if (depth >= MAX_ROLE_DEPTH) return false;
    for (int32_t r : get_user_roles(db, grantee))
        if (walk_any(db, r, obj, type, depth + 1)) return true;
    return false;
}

// The asking user and where it works.
struct Who {
    int32_t db;
    // For a session of another database this is the id its login has in db, not the session's own
    // user id.
    int32_t user;
    int32_t cs;      // the session's current schema
    int32_t x;       // object id
    // 0 when no schema applies. Negated, it is the object id under which grants on a whole schema
    // are filed; object id 0 stands for the whole database.
    int32_t s;       // the object's schema id
    int32_t owner;
    int8_t t;
};

bool at(const Who& w, int32_t obj, int8_t type, uint64_t* m) { return cache_check_auth(w.db, w.user, obj, type, m); }
// The test for 0 comes first, so a request without a schema never counts as owned.
bool owns_schema(const Who& w) { return w.s != 0 && get_schema_owner(w.db, w.s) == w.user; }

// Needs a on the object itself, or b on its type in the database, on every type, or on its type in
// the schema. The two differ because a bit's meaning depends on the level: 0x100 on a table allows
// DROP, while 0x100 on the whole type is what create_test asks for.
bool obj_test(const Who& w, uint64_t a, uint64_t b) {
    uint64_t m = a;
    if (at(w, w.x, w.t, &m)) return true;
    // The first lookup may have cleared bits from m, so it is loaded afresh for the wider grants.
    m = b;
    return at(w, 0, w.t, &m) || at(w, 0, 0, &m) || at(w, -w.s, w.t, &m);
}

// Rights on indexes and triggers, asked through their table. For code 7 that is 0x40 on the table,
// or 0x100 on all indexes of the database or schema, or 0x80 on all indexes when the table lies in
// the session's current schema.
bool sub_test(const Who& w, int8_t k, uint64_t a, uint64_t b, uint64_t c) {
    uint64_t m = a;
    if (at(w, w.x, w.t, &m)) return true;
    m = b;
    if (at(w, 0, k, &m) || at(w, 0, 0, &m) || at(w, -w.s, k, &m)) return true;
    m = c;
    return w.s == w.cs && at(w, 0, k, &m);
}

// Every bit must be held database-wide, though different roles may supply them; grants on a schema
// and schema ownership do not count.
bool dbonly(const Who& w, uint64_t bits) {
    uint64_t m = bits;
    return at(w, 0, 0, &m);
}

// m is not reloaded between the lookups, so a request for many bits can be met partly by database
// grants and partly by schema grants. The schema's owner passes whatever bits are asked.
bool wide(const Who& w, uint64_t bits) {
    uint64_t m = bits;
    if (at(w, 0, w.t, &m) || at(w, 0, 0, &m)) return true;
    // With schema 0, -w.s would be 0 again and only repeat the database-wide lookups.
    if (w.s == 0) return false;
    return at(w, -w.s, w.t, &m) || at(w, -w.s, 0, &m) || owns_schema(w);
}

// 0x100 suffices anywhere it is granted: database, schema, one type or every type. The weaker 0x80
// suffices on the type within the schema, but granted database-wide it helps only in a schema the
// user owns.
bool create_test(const Who& w) {
    uint64_t m = 0x100;
    if (at(w, 0, w.t, &m) || at(w, 0, 0, &m)) return true;
    if (w.s == 0) return false;
    if (at(w, -w.s, w.t, &m)) return true;
    m = 0x80;
    if (at(w, -w.s, w.t, &m)) return true;
    m = 0x100;
    if (at(w, -w.s, 0, &m)) return true;
    m = 0x80;
    return at(w, 0, w.t, &m) && owns_schema(w);
}

// Besides 0x10000 on the database or the schema, the right 0x100 on all schemas lets a user grant
// within a schema it owns.
bool grant_test(const Who& w) {
    uint64_t m = 0x10000;
    if (at(w, 0, 0, &m)) return true;
    if (w.s == 0) return false;
    if (at(w, -w.s, 0, &m)) return true;
    m = 0x100;
    return at(w, 0, AOBJ_SCHEMA, &m) && owns_schema(w);
}

// Used when no single object is named (object id 0). A mask of several bits needs all of them:
// code 30 asks for 0xC0000000, so whoever passes it on database grants also passes code 28, which
// asks for 0x40000000. Codes not listed are refused.
bool db_level(const Who& w, int32_t code) {
    switch (code) {
        case 0: return wide(w, 0x1);
        case 1: return wide(w, 0x4);
        case 2: return wide(w, 0x2);
        case 3: return wide(w, 0x8);
        case 4: return wide(w, 0x20);
        case 5: return wide(w, 0x10);
        case 6: return create_test(w);
        case 13: return wide(w, 0x200);
        case 16: return wide(w, 0x400);
        case 17: return wide(w, 0x20000);
        case 18: return wide(w, 0x400);
        case 19: return grant_test(w);
        case 21: return wide(w, 0x4000);
        case 22: return wide(w, 0x800);
        case 23: return wide(w, 0x1000);
        // Codes 24 and 27 want all 23 low bits on the database itself. Codes 26 and 35 want the
        // same bits but go through wide, where schema grants and schema ownership count too.
        case 24: return dbonly(w, 0x7FFFFF);
        case 26: return wide(w, 0x7FFFFF);
        case 27: return dbonly(w, 0x7FFFFF);
        case 28: return wide(w, 0x40000000);
        case 29: return wide(w, 0x10000000);
        case 30: return wide(w, 0xC0000000);
        case 31: return wide(w, 0x30000000);
        case 35: return wide(w, 0x7FFFFF);
        case 36: return wide(w, 0x80000);
        default: return false;
    }
}

bool table_level(const Who& w, int32_t code) {
    switch (code) {
        case 0: return obj_test(w, 0x1, 0x1);
        case 1: return obj_test(w, 0x4, 0x4);
        case 2: return obj_test(w, 0x2, 0x2);
        case 3: return obj_test(w, 0x8, 0x8);
        case 5: return obj_test(w, 0x10, 0x10);
        case 7: return sub_test(w, AOBJ_INDEX, 0x40, 0x100, 0x80);
        case 8: return sub_test(w, AOBJ_INDEX, 0x40, 0x200, 0x80);
        case 9: return sub_test(w, AOBJ_INDEX, 0x40, 0x400, 0x100);
        case 10: return sub_test(w, AOBJ_TRIGGER, 0x200, 0x100, 0x80);
        case 11: return sub_test(w, AOBJ_TRIGGER, 0x200, 0x200, 0x80);
        case 12: return sub_test(w, AOBJ_TRIGGER, 0x200, 0x400, 0x100);
        case 13: return obj_test(w, 0x80, 0x200);
        case 16: return obj_test(w, 0x100, 0x400);
        // One bit, on the object or on all tables of the database; unlike in obj_test, grants on a
        // schema or on every type do not count.
        case 17:
        case 18: {
            const uint64_t bit = code == 17 ? 0x200 : 0x400;
            uint64_t m = bit;
            if (at(w, w.x, w.t, &m)) return true;
            m = bit;
            return at(w, 0, AOBJ_TABLE, &m);
        }
        case 19: return dbonly(w, 0x10000);
        default: return false;
    }
}

// ALTER, DROP and GRANT of the types whose owner passes.
bool common_level(const Who& w, int32_t code) {
    switch (code) {
        case 13: return obj_test(w, 0x80, 0x200);
        case 16: return obj_test(w, 0x100, 0x400);
        case 19: return dbonly(w, 0x10000);
        default: return false;
    }
}

// Ownership is tested before the code, so an owner passes even codes that the tables below do not
// list. Columns have no owner test.
bool object_level(const Who& w, int32_t code) {
    switch (w.t) {
        case AOBJ_SCHEMA:
            if (w.owner == w.user) return true;
            if (code == 13) return obj_test(w, 0x80, 0x200);
            if (code == 16) return obj_test(w, 0x100, 0x400);
            return false;
        case AOBJ_TABLE:
        case AOBJ_VIEW:
            if (w.x < 0 || w.owner == w.user) return true;
            return table_level(w, code);
        case AOBJ_COLUMN:
        case AOBJ_VIEW_COLUMN: {
            // Only the column's own entry is read, not its table's. The test of m must come first:
            // walk_auth answers true for an empty mask, so a code without a column bit would
            // otherwise pass.
            uint64_t m = code == 0 ? 0x1 : code == 2 ? 0x2 : code == 5 ? 0x10 : 0;
            return m && at(w, w.x, w.t, &m);
        }
        case AOBJ_PROC:
        case AOBJ_PACKAGE:
        case AOBJ_OBJTYPE:
            if (w.owner == w.user) return true;
            return code == 4 ? obj_test(w, 0x20, 0x20) : common_level(w, code);
        case AOBJ_SEQUENCE:
            if (w.owner == w.user) return true;
            // Any one of the three bits lets a user read a sequence. They are asked separately
            // because a combined mask would demand all three.
            if (code == 0) return obj_test(w, 0x1, 0x1) || obj_test(w, 0x10, 0x10) || obj_test(w, 0x2, 0x2);
            if (code == 2) return obj_test(w, 0x2, 0x2);
            return common_level(w, code);
        case AOBJ_TRIGGER:
        case AOBJ_CLUSTER:
            if (w.owner == w.user) return true;
            return common_level(w, code);
        default: return false;
    }
}

bool is_write_code(int32_t code) {
    // Codes 1 to 3 and 7 to 13, the latter running from the index and trigger codes up to
    // AUTH_ALTER.
    return (code >= AUTH_INSERT && code <= AUTH_DELETE) || (code >= AUTH_CREATE_INDEX && code <= AUTH_ALTER) ||
           code == AUTH_DROP || code == 17 || code == 18;
}

// The table id a system object id stands for: the object itself, or the
// table of a column; 0 when it is no system object. Only tables, views,
// their columns and indexes have system ids: schema, user and role ids are
// small numbers too, and are no system objects.
int32_t system_table_of(int32_t obj, int8_t type) {
    if (type != AOBJ_TABLE && type != AOBJ_VIEW && type != AOBJ_COLUMN && type != AOBJ_VIEW_COLUMN &&
        type != AOBJ_INDEX)
        return 0;
    // A column's privilege id carries its table: the quotient by KEYED_COLUMNS is the table id and
    // the remainder the column number, which sys_check_auth uses for the secret columns.
    const int32_t id = type == AOBJ_COLUMN || type == AOBJ_VIEW_COLUMN ? obj / KEYED_COLUMNS : obj;
    // Id 8191 is still a system object; 8192 gives 0 and is checked by its grants like any user
    // object.
    return obj > 0 && id >= 1 && id <= 8191 ? id : 0;
}

// The session keeps its user id unsigned, so -1 is compared as 0xFFFFFFFF.
constexpr uint32_t INTERNAL_SESSION_USER = static_cast<uint32_t>(INTERNAL_USER_ID);

// The user and current schema a session checks as in db; false when a
// session of another database cannot log in there. While stored code with
// its definer's rights runs for the session, they are the definer's.
bool session_user(int32_t db, const DBC* s, int32_t* user, int32_t* cs) {
    if (!s) return false;
    if (s->db_id == static_cast<uint32_t>(db)) {
        *user = static_cast<int32_t>(s->user_id);
        *cs = static_cast<int32_t>(s->schema_id);
        return true;
    }
    if (!s->login_name[0] || !s->login_pass || !s->login_pass[0]) return false;
    int32_t id = 0;
    // User ids belong to one database, so the login is needed to learn the id in db. That id also
    // serves as the current schema, which sub_test compares with the object's schema. Nothing is
    // kept, so each check of such a session logs in again.
    if (!sys_check_login(db, s->login_name, s->login_pass, 0, &id, nullptr)) return false;
    *user = id;
    *cs = id;
    return true;
}

}  // namespace

bool is_secret_column(int32_t table_id, int32_t col_no) {
    // Only compiled-in tables have secret columns; every column reference
    // asks, so the others are answered without a search.
    if (table_id < 0 || table_id >= FIRST_PACK_ID) return false;
    // Table and column are found by name, so the test does not depend on their numbers. A table
    // that is not found is skipped.
    for (const char* name : {"SYS_USERS", "SYS_DBLINKS"}) {
        const Table* t = get_sys_table(0, name);
        if (t && static_cast<int32_t>(t->id) == table_id && col_no == get_field_no(cata_table(t), "PASSWORD"))
            return true;
    }
    return false;
}

bool cache_check_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type, uint64_t* mask) {
    return walk_auth(db, grantee, obj, type, mask, 0);
}

bool cache_check_any_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type) {
    return walk_any(db, grantee, obj, type, 0);
}

bool check_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type, uint64_t* mask) {
    const uint64_t own = get_auth_mask(db, grantee, obj, type);
    // A non-zero own entry selects the cache path, and the bits it leaves missing are sought in
    // the roles. Without one, the grantee's own SYS_ACLS rows decide and its roles are not asked.
    if (own) {
        *mask &= ~own;
        if (!*mask) return true;
        for (int32_t r : get_user_roles(db, grantee))
            if (cache_check_auth(db, r, obj, type, mask)) return true;
        return false;
    }
    AuthCursor c(db, "SYS_ACLS", "GRANTEE_ID", grantee);
    c.add_key("OBJECT_ID", obj);
    while (c.next()) {
        // The cursor's keys cover only grantee and object, so rows for other object types are
        // passed over here. Of AUTHORITY only the low 32 bits count; higher bits in *mask stay
        // missing.
        if (get_field_i4(c, "OBJECT_TYPE") != type) continue;
        *mask &= ~(static_cast<uint64_t>(get_field_i8(c, "AUTHORITY")) & 0xFFFFFFFFu);
        if (!*mask) return true;
    }
    return false;
}

bool sys_check_auth(int32_t db, const DBC* session, int32_t obj, int32_t schema, int32_t owner, int8_t type,
                    int32_t code) {
    if (session && session->user_id == INTERNAL_SESSION_USER) return true;
    // Decided before the session's user is looked up, so system objects need neither grants nor a
    // login in db. The secret columns must be refused first, since the next line lets every read
    // through.
    if (const int32_t sys = system_table_of(obj, type)) {
        if (type == AOBJ_COLUMN && is_secret_column(sys, obj % KEYED_COLUMNS)) return false;
        return !is_write_code(code);
    }
    Who w{db, 0, 0, obj, schema, owner, type};
    if (!session_user(db, session, &w.user, &w.cs)) return false;
    // Object id 0 asks about a type in the database or schema as a whole, not about one object.
    return obj == 0 ? db_level(w, code) : object_level(w, code);
}

bool sys_check_any_auth(int32_t db, const DBC* session, int32_t obj, int32_t schema, int32_t owner, int8_t type) {
    Who w{db, 0, 0, obj, schema, owner, type};
    if (!session_user(db, session, &w.user, &w.cs)) return false;
    const auto any = [&](int32_t x, int8_t t) { return cache_check_any_auth(db, w.user, x, t); };
    if (obj == 0) {
        if (any(0, type) || any(0, 0)) return true;
        // Schema 0 is left out because its negation would only repeat the database-wide lookups.
        return schema != 0 && (any(-schema, type) || any(-schema, 0));
    }
    switch (type) {
        case AOBJ_SCHEMA:
            return owner == w.user || any(obj, AOBJ_SCHEMA) || any(0, AOBJ_SCHEMA) || any(0, 0) ||
                   any(-schema, AOBJ_SCHEMA);
        case AOBJ_TABLE:
        case AOBJ_VIEW:
            return any(obj, type) || any(0, AOBJ_INDEX) || any(0, 0) || any(-schema, AOBJ_INDEX) ||
                   (schema == w.cs && any(0, AOBJ_INDEX));
        case AOBJ_COLUMN: return any(obj, AOBJ_COLUMN);
        case AOBJ_PROC:
        case AOBJ_PACKAGE:
        case AOBJ_OBJTYPE:
        case AOBJ_SEQUENCE:
        case AOBJ_TRIGGER:
            return owner == w.user || any(obj, type) || any(0, type) || any(0, 0) || any(-schema, type);
        default: return false;
    }
}

bool may_drop(int32_t db, int32_t obj, int32_t schema, int32_t owner, int8_t type) {
    const Thd* t = curr_thd();
    if (!t->session) return t->user_id == INTERNAL_SESSION_USER || t->user_id == static_cast<uint32_t>(owner);
    // Passing the table type leads to code 9 in table_level: the table's owner passes, else 0x40
    // on the table, 0x400 on all indexes, or 0x100 on them in the current schema.
    if (type == AOBJ_INDEX) return sys_check_auth(db, t->session, obj, schema, owner, AOBJ_TABLE, AUTH_DROP_INDEX);
    return sys_check_auth(db, t->session, obj, schema, owner, type, AUTH_DROP);
}

bool session_is_admin() {
    const Thd* t = curr_thd();
    // With object, schema and type all 0 this reaches code 27 in db_level, so all 23 low bits must
    // be held database-wide.
    return t->session && sys_check_auth(static_cast<int32_t>(t->db_id), t->session, 0, 0, 0, 0, AUTH_DBA);
}

}  // namespace zv::catalog
