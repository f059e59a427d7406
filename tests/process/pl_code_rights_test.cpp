// Whose rights stored code runs with, over TCP with several users: a
// routine, package or trigger with its definer's rights reads and writes
// its owner's tables for a caller who may not touch them; one with AUTHID
// CURRENT_USER does not. The caller's own rights are back after every way
// out (a return, an error, an error caught further out, COMMIT inside, an
// autonomous transaction, a cursor fetched after the call). The installed
// packages check the rights of the code calling them, and a plan a
// current-user routine made for one user is never used for another.
#include <string>
#include <vector>

#include "pl_wire_cases.h"
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvpl::SqlCase;
using zvw::Session;

namespace {

// ADMIN's tables and code: secret and trail only ADMIN may touch; pub
// takes inserts from GUEST, which its trigger copies to trail.
const std::vector<SqlCase> OWNER_CODE = {
    {"CREATE TABLE secret (v INTEGER)", ""},
    {"INSERT INTO secret VALUES (1), (2)", ""},
    {"CREATE TABLE trail (v INTEGER)", ""},
    {"CREATE TABLE pub (v INTEGER)", ""},
    {"CREATE FUNCTION d_count RETURN INTEGER IS k INTEGER; BEGIN SELECT COUNT(*) INTO k FROM secret; RETURN k; END;",
     ""},
    {"CREATE FUNCTION c_count RETURN INTEGER AUTHID CURRENT_USER IS k INTEGER; "
     "BEGIN SELECT COUNT(*) INTO k FROM admin.secret; RETURN k; END;",
     ""},
    // A current-user routine called by a definer's runs as the definer.
    {"CREATE FUNCTION d_via RETURN INTEGER IS BEGIN RETURN c_count(); END;", ""},
    {"CREATE PROCEDURE d_add(x INTEGER) IS BEGIN INSERT INTO secret VALUES (x); END;", ""},
    // Reads, then fails.
    {"CREATE FUNCTION d_fail RETURN INTEGER IS k INTEGER; BEGIN SELECT COUNT(*) INTO k FROM secret; "
     "RETURN 1 / (k - k); END;",
     ""},
    // Its own handler runs with its rights.
    {"CREATE FUNCTION d_caught RETURN INTEGER IS k INTEGER := 0; BEGIN k := 1 / k; RETURN -1; "
     "EXCEPTION WHEN OTHERS THEN SELECT COUNT(*) INTO k FROM secret; RETURN k; END;",
     ""},
    {"CREATE PROCEDURE d_commit IS BEGIN INSERT INTO secret VALUES (100); COMMIT; "
     "INSERT INTO trail SELECT COUNT(*) FROM secret; DELETE FROM secret WHERE v = 100; COMMIT; END;",
     ""},
    {"CREATE FUNCTION d_auto RETURN INTEGER IS PRAGMA AUTONOMOUS_TRANSACTION; k INTEGER; "
     "BEGIN INSERT INTO trail VALUES (-1); COMMIT; SELECT COUNT(*) INTO k FROM secret; RETURN k; END;",
     ""},
    // Reads, then loops until the loop guard aborts the request.
    {"CREATE PROCEDURE d_spin IS k INTEGER; BEGIN SELECT COUNT(*) INTO k FROM secret; LOOP NULL; END LOOP; END;", ""},
    {"CREATE PROCEDURE d_open(c OUT SYS_REFCURSOR) IS BEGIN OPEN c FOR SELECT v FROM secret ORDER BY v; END;", ""},
    {"CREATE FUNCTION d_dyn RETURN INTEGER IS k INTEGER; "
     "BEGIN EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM secret' INTO k; RETURN k; END;",
     ""},
    {"CREATE PACKAGE pk IS at_init INTEGER; CURSOR c IS SELECT v FROM secret ORDER BY v; FUNCTION cnt RETURN INTEGER; "
     "PROCEDURE add(x INTEGER); END;",
     ""},
    {"CREATE PACKAGE pc AUTHID CURRENT_USER IS CURSOR c IS SELECT v FROM admin.secret; END;", ""},
    {"CREATE PACKAGE BODY pk IS "
     "FUNCTION cnt RETURN INTEGER IS k INTEGER; BEGIN SELECT COUNT(*) INTO k FROM secret; RETURN k; END; "
     "PROCEDURE add(x INTEGER) IS BEGIN INSERT INTO secret VALUES (x); END; "
     "BEGIN at_init := cnt(); END;",
     ""},
    {"CREATE TRIGGER keep AFTER INSERT ON pub FOR EACH ROW BEGIN INSERT INTO trail VALUES (NEW.v); END;", ""},
    {"GRANT INSERT ON pub TO GUEST", ""},
    {"CREATE VIEW odd AS SELECT v FROM secret WHERE MOD(v, 2) = 1", ""},
    {"GRANT SELECT ON odd TO GUEST", ""},
};

const char* const GRANTED[] = {"d_count", "c_count", "d_via", "d_add", "d_fail", "d_caught",
                               "d_commit", "d_auto", "d_open", "d_dyn", "pk", "pc", "d_spin"};

void grant_all(Session& admin) {
    for (const char* name : GRANTED)
        zvpl::run_sql(admin, {{("GRANT EXECUTE ON admin." + std::string(name) + " TO GUEST").c_str(), ""}});
}

const char* const GUEST_READ = "SELECT COUNT(*) FROM admin.secret";

TEST(CodeRights, DefinersRightsReachTheOwnersTablesAndEndWithTheCall) {
    Folder f;
    pid_t pid = start_listening(f);
    Session admin(f.port);
    ASSERT_TRUE(admin.in()) << admin.answer;
    zvpl::run_sql(admin, OWNER_CODE);
    grant_all(admin);
    zvpl::run_sql(admin, {{"SET g_max_loop_num TO 2000", ""}});
    // The owner runs the current-user routine first: its plan is not the
    // guest's.
    EXPECT_EQ(zvpl::one_int(admin, "SELECT c_count()"), "2");
    Session guest(f.port, "GUEST", "ZOVUGUESTS");
    ASSERT_TRUE(guest.in()) << guest.answer;
    const struct {
        const char* sql;
        const char* want;  // a count, or "E<code>"
    } calls[] = {
        {GUEST_READ, "E18012"},
        {"SELECT admin.d_count()", "2"},
        {"SELECT admin.c_count()", "E18012"},
        {"SELECT admin.d_via()", "2"},
        {"SELECT admin.d_dyn()", "2"},
        {"SELECT admin.d_caught()", "2"},
        {"SELECT admin.pk.cnt()", "2"},
        {"SELECT admin.d_fail()", "E19005"},
        {GUEST_READ, "E18012"},
    };
    for (const auto& c : calls) EXPECT_EQ(zvpl::one_int(guest, c.sql), c.want) << c.sql;
    zvpl::run_sql(guest, {
                             {"EXECUTE admin.d_add(3)", ""},
                             {"BEGIN admin.pk.add(4); END;", ""},
                             {"EXECUTE admin.d_commit", ""},
                             {"INSERT INTO admin.pub VALUES (7)", ""},
                             {"INSERT INTO admin.trail VALUES (8)", "18012"},
                             {GUEST_READ, "18012"},
                             // A view granted to the caller reads its owner's
                             // table in the caller's own code too.
                             {"DECLARE k INTEGER; BEGIN SELECT COUNT(*) INTO k FROM admin.odd; END;", ""},
                             // An abort passes every handler by.
                             {"EXECUTE admin.d_spin", "19001"},
                             {GUEST_READ, "18012"},
                             // A handler of the caller's, and a block after
                             // an error caught further in, run with the
                             // caller's rights.
                             {"DECLARE k INTEGER; BEGIN k := admin.d_fail(); "
                              "EXCEPTION WHEN OTHERS THEN SELECT COUNT(*) INTO k FROM admin.secret; END;",
                              "18012"},
                             {"DECLARE k INTEGER; BEGIN BEGIN k := admin.d_fail(); EXCEPTION WHEN OTHERS THEN NULL; "
                              "END; SELECT COUNT(*) INTO k FROM admin.secret; END;",
                              "18012"},
                             {"DECLARE k INTEGER; BEGIN k := admin.d_count(); SELECT COUNT(*) INTO k FROM admin.secret; "
                              "END;",
                              "18012"},
                         });
    // A cursor the routine opened reads on after the call; the caller's
    // block is its own again. The package's initialisation, run at the
    // session's first use of its variable, read the owner's table.
    zvpl::run_out_cases(guest, {{"DECLARE c SYS_REFCURSOR; v INTEGER; s INTEGER := 0; BEGIN admin.d_open(c); "
                                 "LOOP FETCH c INTO v; EXIT WHEN c%NOTFOUND; s := s + v; END LOOP; CLOSE c; "
                                 ":1 := s; :2 := admin.pk.at_init; END;",
                                 {"10", "4"}},
                                {"DECLARE k INTEGER; BEGIN k := admin.d_auto(); :1 := k; END;", {"4"}},
                                // A package's cursor opens with its package's rights.
                                {"DECLARE v INTEGER; BEGIN OPEN admin.pk.c; FETCH admin.pk.c INTO v; "
                                 "CLOSE admin.pk.c; :1 := v; END;",
                                 {"1"}}});
    zvpl::run_sql(guest, {{"DECLARE c SYS_REFCURSOR; v INTEGER; BEGIN admin.d_open(c); FETCH c INTO v; "
                           "SELECT COUNT(*) INTO v FROM admin.secret; END;",
                           "18012"},
                          {"DECLARE v INTEGER; BEGIN OPEN admin.pk.c; FETCH admin.pk.c INTO v; "
                           "SELECT COUNT(*) INTO v FROM admin.secret; END;",
                           "18012"},
                          {"BEGIN OPEN admin.pc.c; END;", "18012"}});
    // What the guest's calls wrote, as the owner sees it: the rows added,
    // the count after the inner COMMIT, the autonomous mark and the
    // trigger's copy.
    EXPECT_EQ(zvpl::one_int(admin, "SELECT CAST(SUM(v) AS INTEGER) FROM secret"), "10");
    const zvw::Result r = admin.query("SELECT v FROM trail ORDER BY v");
    ASSERT_EQ(r.rows.size(), 3u) << ::testing::PrintToString(r.messages);
    EXPECT_EQ(r.rows[0][0], zvw::be32(static_cast<uint32_t>(-1)));
    EXPECT_EQ(r.rows[1][0], zvw::be32(5));
    EXPECT_EQ(r.rows[2][0], zvw::be32(7));
    zvp::stop(f, pid);
}

// GUEST may make code and tables of its own, and has no right on ADMIN's.
const std::vector<SqlCase> GUEST_MAKES = {
    {"GRANT CREATE PROCEDURE TO GUEST", ""},
    {"GRANT CREATE TABLE TO GUEST", ""},
};

// The one value of a query's reply as its bytes, or "E<code>".
std::string value_of(Session& s, const char* sql) { return zvpl::one_value(s, sql); }

TEST(CodeRights, InstalledPackagesCheckTheRightsOfTheCodeCallingThem) {
    Folder f;
    pid_t pid = start_listening(f);
    Session admin(f.port);
    ASSERT_TRUE(admin.in()) << admin.answer;
    zvpl::run_sql(admin, GUEST_MAKES);
    zvpl::run_sql(
        admin,
        {{"CREATE TABLE secret (v INTEGER)", ""},
         {"INSERT INTO secret VALUES (1), (2)", ""},
         {"CREATE FUNCTION a_dyn RETURN INTEGER IS h VARCHAR(16); k INTEGER; v INTEGER; "
          "BEGIN k := zv_sql.parse('SELECT COUNT(*) FROM secret', h); k := zv_sql.execute(h); "
          "k := zv_sql.fetch_row(h); zv_sql.column_value(h, 1, v); k := zv_sql.close_stmt(h); RETURN v; END;",
          ""},
         {"CREATE FUNCTION a_stat RETURN BOOLEAN IS BEGIN "
          "RETURN zv_stats.set_stat_info('secret', 'v', '9', '1', 1, 1); END;",
          ""},
         {"GRANT EXECUTE ON a_dyn TO GUEST", ""},
         {"GRANT EXECUTE ON a_stat TO GUEST", ""},
         {"GRANT EXECUTE ON zv_sql TO GUEST", ""},
         {"GRANT EXECUTE ON zv_stats TO GUEST", ""},
         {"GRANT EXECUTE ON zv_file TO GUEST", ""}});
    Session guest(f.port, "GUEST", "ZOVUGUESTS");
    ASSERT_TRUE(guest.in()) << guest.answer;
    zvpl::run_sql(guest, {{"CREATE FUNCTION g_stat RETURN BOOLEAN IS BEGIN "
                           "RETURN zv_stats.set_stat_info('admin.secret', 'v', '9', '1', 1, 1); END;",
                           ""},
                          {"CREATE FUNCTION g_files RETURN INTEGER IS e zv_file.file_entries; "
                           "BEGIN e := zv_file.file_list('/'); RETURN 1; END;",
                           ""},
                          {"CREATE FUNCTION c_files RETURN INTEGER AUTHID CURRENT_USER IS e zv_file.file_entries; "
                           "BEGIN e := zv_file.file_list('/'); RETURN 1; END;",
                           ""}});
    const struct {
        Session* who;
        const char* sql;
        std::string want;  // the value's bytes, or "E<code>"
    } calls[] = {
        // The guest's own dynamic SQL is checked as the guest.
        {&guest,
         "DECLARE h VARCHAR(16); k INTEGER; BEGIN k := zv_sql.parse('SELECT COUNT(*) FROM admin.secret', h); "
         "k := zv_sql.execute(h); k := zv_sql.fetch_row(h); END;",
         "E18012"},
        {&guest, "SELECT zv_stats.set_stat_info('admin.secret', 'v', '9', '1', 1, 1)", "E18012"},
        // Through ADMIN's code, ADMIN's rights and names.
        {&guest, "SELECT admin.a_dyn()", zvw::be32(2)},
        {&guest, "SELECT admin.a_stat()", "T"},
        // Through the guest's code, the guest's rights, though ADMIN calls.
        {&admin, "SELECT guest.g_stat()", "E18012"},
        {&admin, "SELECT guest.g_files()", "E18012"},
        {&admin, "SELECT guest.c_files()", zvw::be32(1)},
        {&guest, "SELECT guest.c_files()", "E18012"},
    };
    for (const auto& c : calls) EXPECT_EQ(value_of(*c.who, c.sql), c.want) << c.sql;
    zvp::stop(f, pid);
}

// A routine with the caller's rights resolves names and checks rights as
// each caller: the plan one user's call made is not another's.
TEST(CodeRights, ACurrentUserRoutinesPlanIsNeverAnotherUsers) {
    Folder f;
    pid_t pid = start_listening(f);
    Session admin(f.port);
    ASSERT_TRUE(admin.in()) << admin.answer;
    zvpl::run_sql(admin, {{"CREATE TABLE t (w VARCHAR(10))", ""},
                          {"INSERT INTO t VALUES ('admin')", ""},
                          {"CREATE TABLE secret (v INTEGER)", ""},
                          {"CREATE FUNCTION whose RETURN VARCHAR AUTHID CURRENT_USER IS x VARCHAR(10); "
                           "BEGIN SELECT w INTO x FROM t; RETURN x; END;",
                           ""},
                          {"CREATE FUNCTION d_whose RETURN VARCHAR IS x VARCHAR(10); "
                           "BEGIN SELECT w INTO x FROM t; RETURN x; END;",
                           ""},
                          {"CREATE FUNCTION c_secret RETURN INTEGER AUTHID CURRENT_USER IS k INTEGER; "
                           "BEGIN SELECT COUNT(*) INTO k FROM admin.secret; RETURN k; END;",
                           ""},
                          {"GRANT EXECUTE ON whose TO GUEST", ""},
                          {"GRANT EXECUTE ON d_whose TO GUEST", ""},
                          {"GRANT EXECUTE ON c_secret TO GUEST", ""}});
    zvpl::run_sql(admin, GUEST_MAKES);
    Session guest(f.port, "GUEST", "ZOVUGUESTS");
    ASSERT_TRUE(guest.in()) << guest.answer;
    const struct {
        Session* who;
        const char* sql;
        std::string want;
    } calls[] = {
        // The guest has no t yet: the name finds the owner's, which the
        // guest may not read, and the owner's plan is not taken for it.
        {&admin, "SELECT whose()", "admin"},
        {&guest, "SELECT admin.whose()", "E18012"},
        {&admin, "SELECT c_secret()", zvw::be32(0)},
        {&guest, "SELECT admin.c_secret()", "E18012"},
        {&guest, "SELECT admin.d_whose()", "admin"},
    };
    for (const auto& c : calls) EXPECT_EQ(value_of(*c.who, c.sql), c.want) << c.sql;
    zvpl::run_sql(guest, {{"CREATE TABLE t (w VARCHAR(10))", ""}, {"INSERT INTO t VALUES ('guest')", ""}});
    EXPECT_EQ(value_of(guest, "SELECT admin.whose()"), "guest");
    EXPECT_EQ(value_of(admin, "SELECT whose()"), "admin");
    EXPECT_EQ(value_of(guest, "SELECT admin.whose()"), "guest");
    zvp::stop(f, pid);
}

}  // namespace
