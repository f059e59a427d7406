// Audit: which definition applies (all users over one user, object and
// statement levels apart, AUDIT and NOAUDIT by outcome), definitions that
// follow dropped users, and audit rows that a rollback does not take away,
// written by outcome with the request text's passwords masked.
#include "auth_util.h"
#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_user.h"

using namespace zv::catalog;

namespace {

// Checks auditing from its definitions through to its result rows. The definition tests add and
// remove outcome bits, then compare the answer of find_audit_def with the rows left in
// SYS_AUDIT_DEFS. The row tests register audited actions, end the command or the transaction, and
// read SYS_AUDIT_RESULTS back through results(). Outcome modes are bits: 1 is success, 2 is
// failure, 3 is both.
constexpr int32_t AUDITED_USER = 130;
constexpr int32_t AUDITED_TABLE = 0x100001;
// Definitions are created and dropped with a mask of actions, while find_audit_def takes the plain
// action number.
constexpr uint64_t SELECT_BIT = uint64_t{1} << AUDIT_SELECT;

struct Result {
    int32_t user;
    bool success;
    std::string sql;
    std::string err;
};

class AuditTest : public AuthTest {
protected:
    // Renews visibility and starts a new command before scanning, so the scan does not depend on
    // the view of a transaction the test has already ended.
    std::vector<Result> results() {
        std::vector<Result> out;
        renew_trans_visibility();
        begin_command(false);
        CScanPtr c(new CScan(AUTH_DB, cata_table(get_sys_table(0, "SYS_AUDIT_RESULTS")), nullptr, nullptr, false));
        if (c->begin())
            while (c->next()) {
                const char* sql = get_field_str(c.get(), "SQL_TEXT");
                const char* err = get_field_str(c.get(), "ERR_INFO");
                // A null field becomes an empty string, because a std::string must not be built
                // from a null pointer.
                out.push_back({get_field_i4(c.get(), "USER_ID"), get_field_bool(c.get(), "SUCCESS"), sql ? sql : "",
                               err ? err : ""});
            }
        return out;
    }
    // Counts the definitions of every user and object, so expected values must include rows made
    // earlier in the same test.
    int def_rows() {
        int n = 0;
        CScanPtr c(new CScan(AUTH_DB, cata_table(get_sys_table(0, "SYS_AUDIT_DEFS")), nullptr, nullptr, false));
        if (c->begin())
            while (c->next()) ++n;
        return n;
    }
};

TEST_F(AuditTest, WhichDefinitionApplies) {
    create_audit(AUTH_DB, AUDITED_USER, AUDITED_TABLE, 5, SELECT_BIT, 1);
    // The second call adds to the first on the same key: 1 | 2 gives the 3 expected below.
    create_audit(AUTH_DB, AUDITED_USER, AUDITED_TABLE, 5, SELECT_BIT, 2);
    EXPECT_EQ(find_audit_def(AUTH_DB, AUDITED_USER, AUDITED_TABLE, AUDIT_SELECT), 3);
    EXPECT_EQ(find_audit_def(AUTH_DB, AUDITED_USER, 0, AUDIT_SELECT), 0) << "statement level is apart";
    EXPECT_EQ(find_audit_def(AUTH_DB, AUDITED_USER + 1, AUDITED_TABLE, AUDIT_SELECT), 0);
    // User 0 stands for all users. Its mode 1 hides the user's own 3 for SELECT instead of being
    // merged with it.
    create_audit(AUTH_DB, 0, AUDITED_TABLE, 5, SELECT_BIT, 1);
    EXPECT_EQ(find_audit_def(AUTH_DB, AUDITED_USER, AUDITED_TABLE, AUDIT_SELECT), 1) << "all users wins when it sets anything";
    EXPECT_EQ(find_audit_def(AUTH_DB, AUDITED_USER, AUDITED_TABLE, AUDIT_INSERT), 0);
    // Object 0 with type 0 makes a statement-level definition, the third row in the table.
    create_audit(AUTH_DB, AUDITED_USER, 0, 0, uint64_t{1} << AUDIT_INSERT, 3);
    EXPECT_EQ(find_audit_def(AUTH_DB, AUDITED_USER, 0, AUDIT_INSERT), 3);
    EXPECT_EQ(find_audit_def(AUTH_DB, AUDITED_USER, AUDITED_TABLE, AUDIT_INSERT), 0) << "object level is apart";

    // Taking 1 from the user's 3 leaves 2. Taking 3 from the all-users mode 1 leaves nothing, so
    // that row goes and the user's own definition applies again. Two of the three rows remain.
    drop_audit(AUTH_DB, AUDITED_USER, AUDITED_TABLE, 5, SELECT_BIT, 1);
    drop_audit(AUTH_DB, 0, AUDITED_TABLE, 5, SELECT_BIT, 3);
    EXPECT_EQ(find_audit_def(AUTH_DB, AUDITED_USER, AUDITED_TABLE, AUDIT_SELECT), 2) << "NOAUDIT of successes keeps failures";
    EXPECT_EQ(def_rows(), 2) << "an emptied row goes";
    // The manager is set up again before the load, so the next answer tests the stored rows rather
    // than earlier cached state.
    init_audit_mgr(256, 4);
    load_sys_audits(AUTH_DB);
    EXPECT_EQ(find_audit_def(AUTH_DB, AUDITED_USER, AUDITED_TABLE, AUDIT_SELECT), 2) << "read back from the rows";
    // Only the object's definition goes; the statement-level row for INSERT is the one still
    // counted.
    del_obj_audits(AUTH_DB, AUDITED_TABLE, 5);
    EXPECT_EQ(find_audit_def(AUTH_DB, AUDITED_USER, AUDITED_TABLE, AUDIT_SELECT), 0);
    EXPECT_EQ(def_rows(), 1);
}

TEST_F(AuditTest, ADroppedUserTakesItsDefinitions) {
    const int32_t id = sys_create_user(AUTH_DB, "WATCHED", nullptr, "Secret9", true, nullptr, 0, 0, false, false,
                                       nullptr, default_quota());
    // The definition hangs on the id returned by sys_create_user, so the same id can be looked up
    // once the name is gone.
    create_audit(AUTH_DB, id, AUDITED_TABLE, 5, SELECT_BIT, 3);
    sys_drop_user(AUTH_DB, "WATCHED", false, false);
    EXPECT_EQ(find_audit_def(AUTH_DB, id, AUDITED_TABLE, AUDIT_SELECT), 0);
    EXPECT_EQ(def_rows(), 0);
}

TEST_F(AuditTest, RowsByOutcomeSurviveTheRollback) {
    commit_trans();
    Thd* thd = curr_thd();
    DBC s{};
    s.db_id = AUTH_DB;
    s.user_id = AUDITED_USER;
    s.conn_kind = 1;
    s.client_ip = 0x0A000007;
    // The session is a local object, so the thread's pointer to it must be cleared before the test
    // returns. audit_reg is given no user; the rows are expected to carry this session's.
    thd->session = &s;
    // Session hooks of the transaction ends, as the session layer would set them.
    const NetUpcalls saved_ups = g_net_up;
    g_net_up.strict_commit = [](DBC*) { return true; };
    g_net_up.close_all_cursor = [](DBC*) {};
    g_net_up.close_trans_cursors = [](DBC*) {};
    g_net_up.end_trans_temp = [](DBC*) {};
    char text[] = "ALTER USER BOB IDENTIFIED BY 'Hunter2' -- and more";
    thd->request_text = text;

    // A command that fails with modes 1, 2 and 3: rows for 2 and 3.
    begin_command(false);
    audit_reg(AUDIT_USER, AUTH_DB, 0, 0, "BOB", 16, AUDIT_ACT_ALTER, 1);
    audit_reg(AUDIT_USER, AUTH_DB, 0, 0, "BOB", 16, AUDIT_ACT_ALTER, 2);
    audit_reg(AUDIT_USER, AUTH_DB, 0, 0, "BOB", 16, AUDIT_ACT_ALTER, 3);
    // The error is raised before the failure handling runs, so that the failure rows have an error
    // text to store.
    EXPECT_EQ(raised_row([] { rk_throw(LV_ERROR, ERR_NO_AUTH); }), ERR_NO_AUTH);
    // Failure handling comes before both rollbacks, and its two rows must still be there after
    // them.
    do_all_on_cmd_err();
    rollback_cmd();
    rollback_trans();
    // A command that succeeds with modes 1 and 2: a row for 1.
    begin_command(false);
    audit_reg(AUDIT_USER, AUTH_DB, 0, 0, "BOB", 16, AUDIT_ACT_ALTER, 1);
    audit_reg(AUDIT_USER, AUTH_DB, 0, 0, "BOB", 16, AUDIT_ACT_ALTER, 2);
    do_all_on_cmd_ok(trans());
    rollback_trans();
    thd->session = nullptr;
    thd->request_text = nullptr;
    g_net_up = saved_ups;

    const std::vector<Result> rows = results();
    // Two rows from the failed command (modes 2 and 3) and one from the successful command (mode
    // 1).
    ASSERT_EQ(rows.size(), 3u);
    int failures = 0;
    for (const Result& r : rows) {
        EXPECT_EQ(r.user, AUDITED_USER);
        // The password must be masked while the statement around it stays readable.
        EXPECT_EQ(r.sql.find("Hunter2"), std::string::npos) << r.sql;
        EXPECT_NE(r.sql.find("ALTER USER BOB"), std::string::npos) << r.sql;
        failures += !r.success;
        if (!r.success) {
            EXPECT_NE(r.err, "");
        }
    }
    EXPECT_EQ(failures, 2);
}

TEST_F(AuditTest, ALongRequestIsCutOnAWholeCharacter) {
    std::string text = "SELECT '";
    while (text.size() < 1100) text += "\xE4\xB8\xAD";  // three bytes each
    text += "'";
    curr_thd()->request_text = text.data();
    reg_audit_row(AUDIT_SELECT, AUTH_DB, 0, 0, nullptr, 0, AUDIT_ACT_SELECT, AUDITED_USER, 1);
    curr_thd()->request_text = nullptr;
    const std::vector<Result> rows = results();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_LE(rows[0].sql.size(), 1024u);
    EXPECT_GE(rows[0].sql.size(), 1022u);
    // After the 8-byte prefix only whole three-byte characters may follow. 338 of them end at
    // 1022, and a cut at 1024 would keep two bytes of the next. With the bounds above, only 1022
    // passes.
    EXPECT_EQ((rows[0].sql.size() - 8) % 3, 0u) << "no character is cut";
}

}  // namespace
