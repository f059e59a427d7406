/*
 * Brackets a DDL statement between two commits and supplies the checks and locks its handler uses
 * in between. The handler keeps the DdlFrame from ddl_begin and passes it to ddl_end, which is the
 * only record of the session's earlier state. The audit and privilege helpers read database and
 * user from the thread, so they act under whatever ids it holds at that moment. Refusals leave
 * through rk_throw and so bypass ddl_end.
 */
#include "sql/ddl/ddl_frame.h"

#include <algorithm>
#include <vector>

#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_load.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/schema/cata_schema.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/setup.h"
#include "runtime/thd.h"
#include "sql/stmt/stmt_cursor.h"
#include "txn/lock/glock.h"
#include "txn/lock/lock.h"
#include "txn/trans/trans.h"

namespace zv::sql {

void (*g_ddl_step_hook)(int step) = nullptr;

DdlFrame ddl_begin() {
    Thd* thd = curr_thd();
    const TransCtl* t = curr_trans();
    // Must be read before the commit below, which ends the transaction these flags describe.
    DdlFrame f{t && t->active, t && t->not_logged, thd->db_id, thd->user_id, thd->schema_id};
    commit_trans();
    begin_trans(false);
    begin_command(false);
    return f;
}

void ddl_end(const DdlFrame& f) {
    Thd* thd = curr_thd();
    // The ids go back before the commit, so that the commit and the session's next transaction
    // both run under the ids of entry.
    thd->db_id = f.db;
    thd->user_id = f.user;
    thd->schema_id = f.schema;
    commit_trans();
    if (f.had_trans) begin_trans(f.no_log);
}

DdlObj ddl_schema_obj(int32_t db, int32_t schema, const char* name) {
    const ObjInfo i = get_obj_info(db, schema, name);
    if (!i.obj_id || i.schema_id != schema) return DdlObj{};
    return DdlObj{i.obj_id, i.schema_id, i.owner_id, i.obj_type, i.is_sys};
}

void ddl_make_own_schema(int32_t db, int32_t schema, const std::string& schema_name) {
    if (schema_exists(db, schema)) return;
    const char* name = schema_name.empty() ? get_user_name(db, schema) : schema_name.c_str();
    // The schema's id doubles as a user id in the lookup above; when that finds no user either,
    // the error can only give the number.
    if (!name) rk_throw(LV_ERROR, SCHEMA_NOT_EXIST, std::to_string(schema).c_str());
    create_schema(db, name, schema, true, false, nullptr);
}

void ddl_lock_name(const char* name) { glock(ddl_name_lock_id(name), LOCK_X, -1); }

// The lock must come first: a command begun before the wait would not see what the previous holder
// committed during it.
void ddl_lock_name_fresh(const char* name) {
    glock(ddl_name_lock_id(name), LOCK_X, -1);
    begin_command(false);
}

DdlName ddl_split_name(int32_t db, const char* text, bool three_parts) {
    std::string s = text ? text : "";
    std::vector<std::string> parts;
    // Empty parts are kept: null or empty text gives one empty part, and "s." gives "s" and an
    // empty name.
    for (size_t at = 0;;) {
        const size_t dot = s.find('.', at);
        parts.push_back(s.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
    if (parts.size() > (three_parts ? 3u : 2u)) rk_throw(LV_ERROR, OBJ_NAME_ERR, parts[0].c_str());
    // With three_parts, "d.s.t" loses "d" here and goes on as schema "s", name "t".
    if (parts.size() == 3) parts.erase(parts.begin());
    DdlName n{static_cast<int32_t>(curr_thd()->schema_id), "", parts.back()};
    if (parts.size() == 2) {
        n.schema_name = parts[0];
        n.schema = get_schema_id(db, parts[0].c_str());
        if (n.schema < 1) rk_throw(LV_ERROR, SCHEMA_NOT_EXIST, parts[0].c_str());
    }
    return n;
}

void ddl_audit(int32_t action, int32_t schema, int32_t obj, const char* name, int32_t kind, int32_t code) {
    const Thd* thd = curr_thd();
    const auto db = static_cast<int32_t>(thd->db_id);
    // A mode of 0 registers nothing; any other is handed on to audit_reg.
    if (const int32_t mode = find_audit_def(db, static_cast<int32_t>(thd->user_id), obj, action))
        audit_reg(action, db, schema, obj, name, kind, code, mode);
}

void ddl_check_auth(int32_t obj, int32_t schema, int32_t owner, int8_t kind, int32_t code) {
    const Thd* thd = curr_thd();
    if (!sys_check_auth(static_cast<int32_t>(thd->db_id), thd->session, obj, schema, owner, kind, code))
        rk_throw(LV_ERROR, ERR_NO_AUTH);
}

void ddl_check_cursors(int32_t db, int32_t table_id, const char* name, bool drop) {
    DBC* s = curr_thd()->session;
    if (!s || !s->cursors) return;
    // The statement closes the cached objects that depend on the table
    // too (the tables of foreign keys on it among them).
    const std::vector<int32_t> deps = get_depend_list(db, table_id);
    // Ids are compared only within db, since the same number in another database is a different
    // object.
    const char* cursor = open_cursor_reading(s, [&](int32_t d, int32_t id) {
        return d == db && (id == table_id || std::find(deps.begin(), deps.end(), id) != deps.end());
    });
    if (!cursor) return;
    if (drop) rk_throw(LV_ERROR, ERR_DROP_TAB_IN_CURSOR, name ? name : "");
    rk_throw(LV_ERROR, ERR_DROP_CUR_TAB, name ? name : "", cursor);
}

// h = c ^ (h * 37) over the signed bytes, wrapping; the remainder of the
// signed division by 0x100007 keeps its sign and is taken as its pattern.
uint64_t ddl_name_lock_id(const char* name) {
    uint32_t h = 0;
    for (const char* p = name; p && *p; ++p) {
        char c = *p;
        if (g_cata_fold_case && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // With folding on, "ab" hashes as "AB": 65, then 66 ^ (65 * 37) = 2343. Null and empty
        // names both stay at 0.
        h = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c))) ^ (h * 37u);
    }
    // Different names can share a remainder; their creators then merely wait for each other.
    const int32_t r = static_cast<int32_t>(h) % 0x100007;
    return make_lock_id(LCLS_NAME, static_cast<uint32_t>(r));
}

}  // namespace zv::sql
