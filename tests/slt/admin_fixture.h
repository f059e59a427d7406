// Fixture of the administration statements run in process: the database
// of SqlDbTest with its built-in users (the administrator ADMIN, the
// security officer SECADMIN, the auditor AUDITOR and GUEST) and users made
// on request, each statement run by a user named as a session of its own.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/auth/auth_login.h"
#include "catalog/auth/auth_sys.h"
#include "catalog/auth/auth_user.h"
#include "catalog/obj/cata_obj.h"
#include "ddl_fixture.h"
#include "runtime/errdef.h"
#include "slt/slt_local.h"

using namespace zv::net;

class AdminStmtTest : public SqlDbTest {
protected:
    std::map<std::string, int32_t> users_;

    AdminStmtTest() {
        remove_acl_cache_of_db(DB);
        catalog([] { init_sys_auths(DB, SYS_ADMIN_NAME); });
        for (const char* name : {"ADMIN", "SECADMIN", "AUDITOR", "GUEST"}) users_[name] = get_user_id(DB, name);
        users_["INTERNAL"] = INTERNAL_USER_ID;
    }
    ~AdminStmtTest() override { remove_acl_cache_of_db(DB); }

    // Catalog calls as the internal user, committed.
    template <class F>
    static void catalog(F fn) {
        begin_command(false);
        fn();
        end_command();
        commit_trans();
    }
    int32_t make_user(const char* name) {
        int32_t id = 0;
        catalog([&] {
            id = sys_create_user(DB, name, nullptr, "Secret9", true, nullptr, 0, 0, false, false, nullptr,
                                 default_quota());
        });
        return users_[name] = id;
    }
    void grant(const char* user, int32_t obj, int8_t type, uint64_t bits) {
        catalog([&] { sys_grant(DB, INTERNAL_USER_ID, INTERNAL_USER_ID, user, obj, type, bits, false); });
    }
    int32_t id_of(const char* name) {
        begin_command(true);
        const int32_t id = get_obj_info(DB, 0, name).obj_id;
        end_command();
        commit_trans();
        return id;
    }

    SltReply run(const std::string& who, const std::string& sql) {
        EXPECT_TRUE(users_.count(who)) << who;
        SltLocalBackend b(DB, static_cast<uint32_t>(users_[who]));
        return sql.rfind("SELECT", 0) == 0 || sql.rfind("SHOW", 0) == 0 ? b.run_query(sql) : b.run_statement(sql);
    }
    // The client code of the error a statement ends with; 0 when it runs.
    int32_t code(const std::string& who, const std::string& sql) {
        const SltReply r = run(who, sql);
        return r.ok ? 0 : r.code;
    }
    // The rows of a query as "c,c|c,c", or "!code" on an error.
    std::string rows(const std::string& who, const std::string& sql) {
        const SltReply r = run(who, sql);
        if (!r.ok) return "!" + std::to_string(r.code);
        std::string out;
        for (const auto& row : r.rows) {
            if (!out.empty()) out += '|';
            for (size_t i = 0; i < row.size(); ++i) out += (i ? "," : "") + (row[i].is_null ? "NULL" : row[i].text);
        }
        return out;
    }
    void ok(const std::string& who, const std::string& sql) {
        const SltReply r = run(who, sql);
        ASSERT_TRUE(r.ok) << who << ": " << sql << ": " << r.error;
    }
    // The client code of an error-table row.
    static int32_t code_of(int row) { return static_cast<int32_t>(err_info_tab[row].code); }
};
