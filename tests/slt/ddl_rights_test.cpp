// Rights of the built-in users over each other's objects: who may drop a
// table, index, view or sequence (the drop right, which the administrator
// holds), who may lock a table (a read right for SHARE, a change right for
// EXCLUSIVE), and whose definitions GET_DDL shows (the owner's, a holder
// of a right's, the administrator's). Each case is a statement run by one
// user and the code it must end with.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/auth/auth_login.h"
#include "catalog/auth/auth_sys.h"
#include "catalog/obj/cata_obj.h"
#include "ddl_fixture.h"
#include "slt/slt_local.h"
#include "test_thd.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

constexpr int32_t RIGHTS_LOCK_TIMEOUT_CODE = 14012;
// Table right bits: SELECT, INSERT, DROP.
constexpr uint64_t RIGHTS_SELECT_BIT = 0x1, RIGHTS_INSERT_BIT = 0x4, RIGHTS_DROP_BIT = 0x100;
// The DROP INDEX bit of the database-wide index right.
constexpr uint64_t RIGHTS_DROP_INDEX_BIT = 0x400;
// The database-wide rights on a kind of object: CREATE in one's own
// schemas, CREATE anywhere, DROP.
constexpr uint64_t RIGHTS_CREATE_OWN_BIT = 0x80, RIGHTS_CREATE_BIT = 0x100, RIGHTS_DROP_ANY_BIT = 0x400;
constexpr int8_t RIGHTS_SYNONYM_KIND = 15;
constexpr int32_t RIGHTS_NO_PUB_SYNO_CODE = 20002;

struct RightsCase {
    const char* who;  // "ADMIN" or "GUEST"
    const char* sql;
    int32_t code;     // 0 when it runs
};

class DdlRightsTest : public SqlDbTest {
protected:
    int32_t admin = 0, guest = 0;

    DdlRightsTest() {
        remove_acl_cache_of_db(DB);
        begin_command(false);
        init_sys_auths(DB, SYS_ADMIN_NAME);
        end_command();
        commit_trans();
        admin = get_user_id(DB, "ADMIN");
        guest = get_user_id(DB, "GUEST");
        // ADMIN owns SYSDBA (schema 1); GUEST a schema of its own besides
        // its system one.
        begin_command(false);
        create_schema(DB, "GSCH", guest, false, false, nullptr);
        end_command();
        commit_trans();
        for (const char* sql :
             {"CREATE TABLE sysdba.tadm (a INTEGER)", "INSERT INTO sysdba.tadm VALUES (1)", "CREATE INDEX iadm ON sysdba.tadm (a)",
              "CREATE VIEW sysdba.vadm AS SELECT a FROM sysdba.tadm", "CREATE SEQUENCE sysdba.sadm",
              "CREATE TABLE gsch.tgst (a INTEGER)", "INSERT INTO gsch.tgst VALUES (1)", "CREATE INDEX igst ON gsch.tgst (a)",
              "CREATE VIEW gsch.vgst AS SELECT a FROM gsch.tgst", "CREATE SEQUENCE gsch.sgst"}) {
            const SltReply r = run(admin, sql);
            EXPECT_TRUE(r.ok) << sql << ": " << r.error;
        }
    }
    ~DdlRightsTest() override { remove_acl_cache_of_db(DB); }

    int32_t user_of(const char* who) const { return std::string(who) == "ADMIN" ? admin : guest; }

    static SltReply run(int32_t user, const std::string& sql) {
        SltLocalBackend b(DB, static_cast<uint32_t>(user));
        return sql.rfind("SELECT", 0) == 0 ? b.run_query(sql) : b.run_statement(sql);
    }
    void expect_cases(const RightsCase* cases, size_t n, const char* phase) {
        for (size_t i = 0; i < n; ++i) {
            const SltReply r = run(user_of(cases[i].who), cases[i].sql);
            EXPECT_EQ(r.ok ? 0 : r.code, cases[i].code) << phase << ": " << cases[i].who << ": " << cases[i].sql
                                                        << ": " << r.error;
        }
    }
    void grant_guest(int32_t obj, int8_t type, uint64_t bits) {
        begin_command(false);
        sys_grant(DB, INTERNAL_USER_ID, INTERNAL_USER_ID, "GUEST", obj, type, bits, false);
        end_command();
        commit_trans();
    }
    int32_t id_of(const char* name) {
        begin_command(true);
        const int32_t id = get_obj_info(DB, 0, name).obj_id;
        end_command();
        commit_trans();
        return id;
    }
};

TEST_F(DdlRightsTest, TheDropRightDecidesEveryDrop) {
    ASSERT_GT(admin, 0);
    ASSERT_GT(guest, 0);
    const RightsCase none[] = {
        {"GUEST", "DROP INDEX sysdba.tadm.iadm", NO_AUTH_CODE},
        {"GUEST", "DROP VIEW sysdba.vadm", NO_AUTH_CODE},
        {"GUEST", "DROP SEQUENCE sysdba.sadm", NO_AUTH_CODE},
        {"GUEST", "TRUNCATE TABLE sysdba.tadm", NO_AUTH_CODE},
        {"GUEST", "DROP TABLE sysdba.tadm CASCADE", NO_AUTH_CODE},
        // The administrator holds the drop right on every object.
        {"ADMIN", "TRUNCATE TABLE gsch.tgst", 0},
        {"ADMIN", "DROP INDEX gsch.tgst.igst", 0},
        {"ADMIN", "DROP VIEW gsch.vgst", 0},
        {"ADMIN", "DROP SEQUENCE gsch.sgst", 0},
        {"ADMIN", "DROP TABLE gsch.tgst", 0},
    };
    expect_cases(none, std::size(none), "no right granted");

    // The drop right on the table alone, and the database-wide right to
    // drop indexes.
    grant_guest(id_of("SYSDBA.TADM"), AOBJ_TABLE, RIGHTS_DROP_BIT);
    grant_guest(0, AOBJ_INDEX, RIGHTS_DROP_INDEX_BIT);
    const RightsCase granted[] = {
        {"GUEST", "DROP VIEW sysdba.vadm", NO_AUTH_CODE},
        {"GUEST", "DROP INDEX sysdba.tadm.iadm", 0},
        {"GUEST", "TRUNCATE TABLE sysdba.tadm", 0},
        {"GUEST", "DROP TABLE sysdba.tadm CASCADE", 0},
    };
    expect_cases(granted, std::size(granted), "drop rights granted");
}

// A public synonym is seen from every schema: creating or dropping one
// needs the database-wide right on synonyms, whatever schema it is kept
// with. A private one needs the schema's; its creator may drop it. A
// refused statement leaves nothing behind.
TEST_F(DdlRightsTest, PublicSynonymsNeedTheDatabaseWideRight) {
    ASSERT_GT(guest, 0);
    const RightsCase none[] = {
        {"GUEST", "CREATE PUBLIC SYNONYM gpub FOR gsch.tgst", NO_AUTH_CODE},
        {"ADMIN", "DROP PUBLIC SYNONYM gpub", RIGHTS_NO_PUB_SYNO_CODE},
        {"GUEST", "CREATE SYNONYM gsch.gpriv FOR gsch.tgst", NO_AUTH_CODE},
        {"ADMIN", "CREATE PUBLIC SYNONYM apub FOR sysdba.tadm", 0},
        {"ADMIN", "CREATE SYNONYM sysdba.apriv FOR sysdba.tadm", 0},
        {"GUEST", "DROP PUBLIC SYNONYM apub", NO_AUTH_CODE},
        {"GUEST", "DROP SYNONYM sysdba.apriv", NO_AUTH_CODE},
        {"ADMIN", "DROP SYNONYM sysdba.apriv", 0},
    };
    expect_cases(none, std::size(none), "no right granted");
    // The right to create synonyms in one's own schemas reaches no public
    // synonym, even one kept with such a schema.
    grant_guest(0, RIGHTS_SYNONYM_KIND, RIGHTS_CREATE_OWN_BIT);
    const RightsCase own[] = {
        {"GUEST", "CREATE PUBLIC SYNONYM gsch.gpub FOR gsch.tgst", NO_AUTH_CODE},
        {"GUEST", "CREATE SYNONYM sysdba.gpriv FOR gsch.tgst", NO_AUTH_CODE},
        {"GUEST", "CREATE SYNONYM gsch.gpriv FOR gsch.tgst", 0},
        {"GUEST", "DROP SYNONYM gsch.gpriv", 0},
    };
    expect_cases(own, std::size(own), "own-schema right granted");
    // Synonym right bits: CREATE, DROP.
    grant_guest(0, RIGHTS_SYNONYM_KIND, RIGHTS_CREATE_BIT);
    const RightsCase create[] = {
        {"GUEST", "CREATE PUBLIC SYNONYM gpub FOR gsch.tgst", 0},
        {"GUEST", "DROP PUBLIC SYNONYM gpub", NO_AUTH_CODE},
        {"GUEST", "DROP PUBLIC SYNONYM apub", NO_AUTH_CODE},
    };
    expect_cases(create, std::size(create), "create right granted");
    grant_guest(0, RIGHTS_SYNONYM_KIND, RIGHTS_DROP_ANY_BIT);
    const RightsCase drop[] = {
        {"GUEST", "DROP PUBLIC SYNONYM gpub", 0},
        {"GUEST", "DROP PUBLIC SYNONYM apub", 0},
    };
    expect_cases(drop, std::size(drop), "drop right granted");
}

// GET_DDL answers only for what the caller owns or holds a right on (an
// index through its table); the administrator sees everything. Anything
// else is NULL, as for a name that names nothing.
TEST_F(DdlRightsTest, GetDdlShowsOnlyWhatTheCallerOwnsOrHoldsARightOn) {
    ASSERT_GT(guest, 0);
    struct Case {
        const char* who;
        const char* kind;
        const char* name;
        bool shown;
    };
    const auto expect = [&](const Case* cases, size_t n, const char* phase) {
        for (size_t i = 0; i < n; ++i) {
            const Case& c = cases[i];
            const SltReply r =
                run(user_of(c.who), std::string("SELECT GET_DDL('") + c.kind + "', '" + c.name + "')");
            ASSERT_TRUE(r.ok && r.rows.size() == 1 && r.rows[0].size() == 1) << c.kind << " " << c.name << r.error;
            EXPECT_EQ(!r.rows[0][0].is_null, c.shown) << phase << ": " << c.who << ": " << c.kind << " " << c.name;
        }
    };
    const Case before[] = {
        {"GUEST", "TABLE", "SYSDBA.TADM", false},     {"GUEST", "VIEW", "SYSDBA.VADM", false},
        {"GUEST", "INDEX", "SYSDBA.TADM.IADM", false}, {"GUEST", "SEQUENCE", "SYSDBA.SADM", false},
        {"GUEST", "SCHEMA", "SYSDBA", false},          {"GUEST", "TABLE", "GSCH.TGST", true},
        {"GUEST", "VIEW", "GSCH.VGST", true},          {"GUEST", "INDEX", "GSCH.TGST.IGST", true},
        {"GUEST", "SEQUENCE", "GSCH.SGST", true},      {"GUEST", "SCHEMA", "GSCH", true},
        {"ADMIN", "TABLE", "GSCH.TGST", true},         {"ADMIN", "VIEW", "GSCH.VGST", true},
        {"ADMIN", "INDEX", "GSCH.TGST.IGST", true},    {"ADMIN", "SEQUENCE", "GSCH.SGST", true},
        {"ADMIN", "SCHEMA", "GSCH", true},             {"ADMIN", "TABLE", "SYSDBA.NOSUCH", false},
    };
    expect(before, std::size(before), "no right granted");
    grant_guest(id_of("SYSDBA.TADM"), AOBJ_TABLE, RIGHTS_INSERT_BIT);
    grant_guest(id_of("SYSDBA.SADM"), AOBJ_SEQUENCE, RIGHTS_SELECT_BIT);
    const Case after[] = {
        {"GUEST", "TABLE", "SYSDBA.TADM", true},
        {"GUEST", "INDEX", "SYSDBA.TADM.IADM", true},
        {"GUEST", "SEQUENCE", "SYSDBA.SADM", true},
        {"GUEST", "VIEW", "SYSDBA.VADM", false},
    };
    expect(after, std::size(after), "rights granted");
}

TEST_F(DdlRightsTest, LockTableNeedsAReadRightToShareAndAChangeRightToLockAlone) {
    ASSERT_GT(guest, 0);
    const RightsCase none[] = {
        {"GUEST", "LOCK TABLE sysdba.tadm IN SHARE MODE", NO_AUTH_CODE},
        {"GUEST", "LOCK TABLE sysdba.tadm IN EXCLUSIVE MODE", NO_AUTH_CODE},
        {"GUEST", "LOCK TABLE sysdba.tadm", NO_AUTH_CODE},
        {"GUEST", "LOCK TABLE gsch.tgst IN EXCLUSIVE MODE", 0},
        {"ADMIN", "LOCK TABLE gsch.tgst IN EXCLUSIVE MODE", 0},
        {"GUEST", "LOCK TABLE gsch.nosuch IN SHARE MODE", 5021},
    };
    expect_cases(none, std::size(none), "no right granted");
    grant_guest(id_of("SYSDBA.TADM"), AOBJ_TABLE, RIGHTS_SELECT_BIT);
    const RightsCase read[] = {
        {"GUEST", "LOCK TABLE sysdba.tadm IN SHARE MODE", 0},
        {"GUEST", "LOCK TABLE sysdba.tadm IN EXCLUSIVE MODE", NO_AUTH_CODE},
    };
    expect_cases(read, std::size(read), "SELECT granted");
    grant_guest(id_of("SYSDBA.TADM"), AOBJ_TABLE, RIGHTS_INSERT_BIT);
    const RightsCase change[] = {{"GUEST", "LOCK TABLE sysdba.tadm IN EXCLUSIVE MODE", 0}};
    expect_cases(change, std::size(change), "INSERT granted");
}

// While one session holds a table exclusively, the statements of another
// that need it give up at that session's lock time-out (or at once for
// NOWAIT) with the lock time-out error, instead of waiting for the holder.
TEST_F(DdlRightsTest, WaitsForALockedTableEndAtTheWaitersTimeOut) {
    ASSERT_GT(guest, 0);
    SltLocalBackend holder(DB, static_cast<uint32_t>(admin), false);
    const SltReply locked = holder.run_statement("LOCK TABLE gsch.tgst IN EXCLUSIVE MODE");
    ASSERT_TRUE(locked.ok) << locked.error;
    for (const char* sql : {"SELECT a FROM gsch.tgst", "INSERT INTO gsch.tgst VALUES (2)", "UPDATE gsch.tgst SET a = 3",
                            "DELETE FROM gsch.tgst", "LOCK TABLE gsch.tgst IN SHARE MODE",
                            "LOCK TABLE gsch.tgst IN SHARE MODE NOWAIT"}) {
        const int32_t user = guest;
        std::future<SltReply> waiter = std::async(std::launch::async, [sql, user] {
            TestThd t;
            SltLocalBackend b(DB, static_cast<uint32_t>(user));
            b.session()->lock_timeout = 300;
            return sql[0] == 'S' ? b.run_query(sql) : b.run_statement(sql);
        });
        const bool ended = waiter.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(ended) << sql << ": still waiting for the holder";
        if (!ended) {
            ASSERT_TRUE(holder.run_statement("COMMIT").ok);
            waiter.get();
            return;
        }
        EXPECT_EQ(waiter.get().code, RIGHTS_LOCK_TIMEOUT_CODE) << sql;
    }
    ASSERT_TRUE(holder.run_statement("COMMIT").ok);

    // A statement prepared before the lock, run while it is held.
    std::promise<void> prepared, held;
    std::future<SltReply> caller = std::async(std::launch::async, [&, user = guest] {
        TestThd t;
        SltLocalBackend b(DB, static_cast<uint32_t>(user));
        b.session()->lock_timeout = 300;
        const SltReply p = b.run_statement("PREPARE s AS SELECT a FROM gsch.tgst");
        prepared.set_value();
        held.get_future().wait();
        return p.ok ? b.run_query("CALL s") : p;
    });
    prepared.get_future().wait();
    ASSERT_TRUE(holder.run_statement("LOCK TABLE gsch.tgst IN EXCLUSIVE MODE").ok);
    held.set_value();
    const bool ended = caller.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "CALL: still waiting for the holder";
    ASSERT_TRUE(holder.run_statement("COMMIT").ok);
    EXPECT_EQ(caller.get().code, RIGHTS_LOCK_TIMEOUT_CODE) << "CALL";

    const SltReply r = run(guest, "SELECT a FROM gsch.tgst");
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.rows.size(), 1u);
}

}  // namespace
