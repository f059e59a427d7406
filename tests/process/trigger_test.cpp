// Triggers over TCP: each timing and event with NEW, OLD and the event
// flags, WHEN, UPDATE OF, REFERENCING, statement triggers, a BEFORE
// trigger changing the row, INSERT ... SELECT, an error undoing its
// statement, a trigger that changes its own table, the nesting bound,
// ENABLE and DISABLE, the statements' refusals, the rights, and triggers
// surviving a restart.
#include <string>
#include <vector>

#include "pl_wire_cases.h"
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Session;

namespace {

// The one value of a query as an INTEGER's text, or "E<code>".
std::string int_of(Session& s, const std::string& query) {
    return zvpl::one_int(s, "SELECT CAST((" + query + ") AS INT)");
}

// A trigger case: statements run on tables t (a, b INTEGER) and aud (v
// INTEGER), made fresh for it, then a query whose one INTEGER value is
// checked.
struct TrigCase {
    const char* name;
    std::vector<zvpl::SqlCase> steps;
    const char* query;
    const char* want;
};

const TrigCase TRIG_CASES[] = {
    {"after insert row",
     {{"CREATE TRIGGER tg AFTER INSERT ON t FOR EACH ROW BEGIN INSERT INTO aud VALUES (NEW.a * 10 + NEW.b); END;", ""},
      {"INSERT INTO t VALUES (1, 2)", ""},
      {"INSERT INTO t VALUES (3, 4)", ""}},
     "SELECT SUM(v) FROM aud", "46"},
    {"before insert changes NEW",
     {{"CREATE TRIGGER tg BEFORE INSERT ON t FOR EACH ROW BEGIN NEW.b := NEW.a * 100; END;", ""},
      {"INSERT INTO t VALUES (1, 5)", ""},
      {"INSERT INTO t (a) VALUES (2)", ""}},
     "SELECT SUM(b) FROM t", "300"},
    {"before update sets a column the statement leaves",
     {{"INSERT INTO t VALUES (1, 5)", ""},
      {"CREATE TRIGGER tg BEFORE UPDATE ON t FOR EACH ROW BEGIN NEW.b := OLD.b + NEW.a; END;", ""},
      {"UPDATE t SET a = 7", ""}},
     "SELECT b FROM t", "12"},
    {"update sees OLD and NEW",
     {{"INSERT INTO t VALUES (1, 5)", ""},
      {"CREATE TRIGGER tg AFTER UPDATE ON t FOR EACH ROW BEGIN INSERT INTO aud VALUES (OLD.b * 1000 + NEW.b); END;", ""},
      {"UPDATE t SET b = 7 WHERE a = 1", ""}},
     "SELECT SUM(v) FROM aud", "5007"},
    {"delete sees OLD, NEW is NULL",
     {{"INSERT INTO t VALUES (3, 5)", ""},
      {"CREATE TRIGGER tg BEFORE DELETE ON t FOR EACH ROW BEGIN INSERT INTO aud VALUES (NVL(NEW.a, -1) * OLD.a); END;", ""},
      {"DELETE FROM t", ""}},
     "SELECT SUM(v) FROM aud", "-3"},
    {"event flags",
     {{"CREATE TRIGGER tg AFTER INSERT OR UPDATE OR DELETE ON t FOR EACH ROW BEGIN IF INSERTING THEN INSERT INTO aud "
       "VALUES (1); ELSIF UPDATING THEN INSERT INTO aud VALUES (10); ELSIF DELETING THEN INSERT INTO aud VALUES (100); "
       "END IF; END;",
       ""},
      {"INSERT INTO t VALUES (1, 1)", ""},
      {"UPDATE t SET b = 2", ""},
      {"DELETE FROM t", ""}},
     "SELECT SUM(v) FROM aud", "111"},
    {"WHEN false or NULL does not fire",
     {{"CREATE TRIGGER tg AFTER INSERT ON t FOR EACH ROW WHEN (NEW.a > 10) BEGIN INSERT INTO aud VALUES (NEW.a); END;", ""},
      {"INSERT INTO t VALUES (5, 0)", ""},
      {"INSERT INTO t VALUES (NULL, 0)", ""},
      {"INSERT INTO t VALUES (20, 0)", ""}},
     "SELECT SUM(v) FROM aud", "20"},
    {"UPDATE OF fires only for its columns",
     {{"INSERT INTO t VALUES (1, 1)", ""},
      {"CREATE TRIGGER tg AFTER UPDATE OF b ON t FOR EACH ROW BEGIN INSERT INTO aud VALUES (NEW.b); END;", ""},
      {"UPDATE t SET a = 2", ""},
      {"UPDATE t SET b = 9", ""}},
     "SELECT SUM(v) FROM aud", "9"},
    {"REFERENCING aliases",
     {{"INSERT INTO t VALUES (1, 5)", ""},
      {"CREATE TRIGGER tg BEFORE UPDATE ON t REFERENCING NEW AS n OLD AS o FOR EACH ROW BEGIN n.b := o.b * 10 + n.b; "
       "END;",
       ""},
      {"UPDATE t SET b = 3", ""}},
     "SELECT b FROM t", "53"},
    {"statement trigger fires once",
     {{"INSERT INTO t VALUES (1, 1)", ""},
      {"INSERT INTO t VALUES (2, 1)", ""},
      {"CREATE TRIGGER tg BEFORE UPDATE ON t BEGIN INSERT INTO aud VALUES (1); END;", ""},
      {"CREATE TRIGGER tg2 AFTER UPDATE ON t FOR STATEMENT BEGIN INSERT INTO aud VALUES (10); END;", ""},
      {"UPDATE t SET b = 5", ""},
      {"UPDATE t SET b = 6 WHERE a = 99", ""}},
     "SELECT SUM(v) FROM aud", "22"},
    {"INSERT ... SELECT fires per row",
     {{"INSERT INTO aud VALUES (1)", ""},
      {"INSERT INTO aud VALUES (2)", ""},
      {"CREATE TRIGGER tg AFTER INSERT ON t FOR EACH ROW BEGIN UPDATE aud SET v = v + NEW.a; END;", ""},
      {"INSERT INTO t SELECT v, 0 FROM aud", ""}},
     "SELECT SUM(v) FROM aud", "9"},
    {"an error in a trigger undoes its statement",
     {{"CREATE TRIGGER tg AFTER INSERT ON t FOR EACH ROW BEGIN INSERT INTO aud VALUES (NEW.a); IF NEW.a = 666 THEN "
       "RAISE_APPLICATION_ERROR(-20001, 'refused'); END IF; END;",
       ""},
      {"INSERT INTO t VALUES (1, 0)", ""},
      {"INSERT INTO t SELECT 2, 0 UNION ALL SELECT 666, 0", "-20001"}},
     "SELECT COUNT(*) * 10 + (SELECT COUNT(*) FROM aud) FROM t", "11"},
    {"a failed statement in a transaction takes its triggers' work with it",
     {{"CREATE TRIGGER tg AFTER INSERT ON t FOR EACH ROW BEGIN INSERT INTO aud VALUES (NEW.a); END;", ""},
      {"CREATE UNIQUE INDEX tu ON t (a)", ""},
      {"BEGIN", ""},
      {"INSERT INTO t VALUES (1, 0)", ""},
      {"INSERT INTO t VALUES (2, 0), (1, 0)", "13001"},
      {"COMMIT", ""}},
     "SELECT COUNT(*) * 10 + (SELECT COUNT(*) FROM aud) FROM t", "11"},
    {"a trigger changing its own table does not fire itself",
     {{"CREATE TRIGGER tg AFTER INSERT ON t FOR EACH ROW BEGIN INSERT INTO t VALUES (NEW.a + 1, 0); END;", ""},
      {"INSERT INTO t VALUES (1, 0)", ""}},
     "SELECT SUM(a) FROM t", "3"},
    {"DISABLE stops and ENABLE restarts a trigger",
     {{"CREATE TRIGGER tg AFTER INSERT ON t FOR EACH ROW BEGIN INSERT INTO aud VALUES (NEW.a); END;", ""},
      {"ALTER TRIGGER tg DISABLE", ""},
      {"ALTER TRIGGER tg DISABLE", ""},
      {"INSERT INTO t VALUES (1, 0)", ""},
      {"ALTER TRIGGER tg ENABLE", ""},
      {"INSERT INTO t VALUES (2, 0)", ""}},
     "SELECT SUM(v) FROM aud", "2"},
    {"OR REPLACE replaces, DROP removes",
     {{"CREATE TRIGGER tg AFTER INSERT ON t FOR EACH ROW BEGIN INSERT INTO aud VALUES (1); END;", ""},
      {"CREATE OR REPLACE TRIGGER tg AFTER INSERT ON t FOR EACH ROW BEGIN INSERT INTO aud VALUES (10); END;", ""},
      {"INSERT INTO t VALUES (1, 0)", ""},
      {"DROP TRIGGER tg", ""},
      {"INSERT INTO t VALUES (2, 0)", ""}},
     "SELECT SUM(v) FROM aud", "10"},
};

TEST(Trigger, CasesOverTcp) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    for (const TrigCase& c : TRIG_CASES) {
        SCOPED_TRACE(c.name);
        zvpl::run_sql(s, {{"CREATE TABLE t (a INTEGER, b INTEGER)", ""}, {"CREATE TABLE aud (v INTEGER)", ""}});
        zvpl::run_sql(s, c.steps);
        EXPECT_EQ(int_of(s, c.query), c.want);
        // The triggers go with their table.
        zvpl::run_sql(s, {{"DROP TABLE t", ""}, {"DROP TABLE aud", ""}});
        EXPECT_EQ(int_of(s, "SELECT COUNT(*) FROM SYS_TRIGGERS"), "0");
    }
    zvp::stop(f, pid);
}

// INSTEAD OF triggers make a join view writable: its rows go to the
// triggers (NEW and OLD of the view's columns) instead of its tables. Only
// INSTEAD OF triggers, on views that are neither built in, read only nor
// checked; a row no trigger takes is refused; a disabled trigger leaves
// the view as it was; the triggers stay when the view is replaced and go
// when it is dropped.
TEST(Trigger, InsteadOfOnViews) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(
        s, {{"CREATE TABLE p (id INTEGER PRIMARY KEY, name VARCHAR(20))", ""},
            {"CREATE TABLE c (id INTEGER PRIMARY KEY, pid INTEGER, v INTEGER)", ""},
            {"CREATE TABLE aud (v INTEGER)", ""},
            {"INSERT INTO p VALUES (1, 'one')", ""},
            {"INSERT INTO p VALUES (2, 'two')", ""},
            {"CREATE VIEW pc AS SELECT c.id, p.name, c.v FROM p, c WHERE p.id = c.pid", ""},
            {"CREATE VIEW ro AS SELECT * FROM p WITH READ ONLY", ""},
            {"INSERT INTO pc VALUES (10, 'one', 5)", "6016"},
            {"CREATE TRIGGER tx AFTER INSERT ON pc FOR EACH ROW BEGIN NULL; END;", "5197"},
            {"CREATE TRIGGER tx INSTEAD OF INSERT ON ro FOR EACH ROW BEGIN NULL; END;", "5196"},
            {"CREATE TRIGGER tx INSTEAD OF INSERT ON SV_USERS FOR EACH ROW BEGIN NULL; END;", "5195"},
            {"CREATE TRIGGER pci INSTEAD OF INSERT ON pc FOR EACH ROW BEGIN INSERT INTO c VALUES (NEW.id, (SELECT id "
             "FROM p WHERE name = NEW.name), NEW.v); END;",
             ""},
            {"CREATE TRIGGER pcu INSTEAD OF UPDATE OR DELETE ON pc FOR EACH ROW BEGIN IF UPDATING THEN UPDATE c SET v "
             "= NEW.v, pid = (SELECT id FROM p WHERE name = NEW.name) WHERE id = OLD.id; INSERT INTO aud VALUES (OLD.v "
             "* 100 + NEW.v); ELSE DELETE FROM c WHERE id = OLD.id; INSERT INTO aud VALUES (-OLD.id); END IF; END;",
             ""},
            {"CREATE TRIGGER pcs INSTEAD OF DELETE ON pc BEGIN INSERT INTO aud VALUES (1000); END;", ""},
            {"INSERT INTO pc VALUES (10, 'one', 5)", ""},
            {"INSERT INTO pc (name, id) VALUES ('two', 11)", ""},
            {"INSERT INTO pc SELECT 12, 'two', 7", ""},
            {"UPDATE pc SET v = v + 1, name = 'two' WHERE id = 10", ""},
            {"DELETE FROM pc WHERE id = 12", ""},
            {"INSERT INTO pc VALUES (13, 'one', 1) RETURNING id", "19067"}});
    EXPECT_EQ(int_of(s, "SELECT SUM(id * 10 + pid) FROM c"), "214");
    EXPECT_EQ(int_of(s, "SELECT SUM(v) FROM c WHERE id = 10"), "6");
    // 506 from the update, -12 and 1000 from the delete.
    EXPECT_EQ(int_of(s, "SELECT SUM(v) FROM aud"), "1494");
    EXPECT_EQ(int_of(s, "SELECT COUNT(*) FROM pc WHERE name = 'two'"), "2");
    zvpl::run_sql(s, {// A row of an UPDATE that no trigger takes is refused.
                      {"CREATE OR REPLACE TRIGGER pcu INSTEAD OF UPDATE OF v ON pc FOR EACH ROW BEGIN UPDATE c SET v "
                       "= NEW.v WHERE id = OLD.id; END;",
                       ""},
                      {"UPDATE pc SET name = 'one'", "6008"},
                      {"UPDATE pc SET v = 3", ""},
                      // Disabled, the view is written as it would be without.
                      {"ALTER TRIGGER pci DISABLE", ""},
                      {"INSERT INTO pc VALUES (14, 'one', 1)", "6016"},
                      {"ALTER TRIGGER pci ENABLE", ""},
                      {"CREATE OR REPLACE VIEW pc AS SELECT c.id, p.name, c.v, c.v * 2 AS w FROM p, c WHERE p.id = c.pid",
                       ""},
                      {"INSERT INTO pc VALUES (14, 'one', 1, 0)", ""}});
    EXPECT_EQ(int_of(s, "SELECT SUM(v) FROM c"), "7");
    // They survive a restart.
    pid = zvpl::restart(f, pid);
    Session s2(f.port);
    ASSERT_TRUE(s2.in()) << s2.answer;
    zvpl::run_sql(s2, {{"INSERT INTO pc VALUES (15, 'one', 2, 0)", ""}});
    EXPECT_EQ(int_of(s2, "SELECT SUM(v) FROM c"), "9");
    zvpl::run_sql(s2, {{"DROP VIEW pc", ""}});
    EXPECT_EQ(int_of(s2, "SELECT COUNT(*) FROM SYS_TRIGGERS"), "0");
    // A TSQL trigger is a statement trigger: INSTEAD OF, it replaces the
    // whole statement.
    ASSERT_EQ(zvpl::err_code(s2.query("SET PROCEDURE_LANGUAGE TO 'TSQL'")), "");
    zvpl::run_sql(s2, {{"CREATE VIEW pv AS SELECT id, name FROM p", ""},
                      {"CREATE TRIGGER pvt ON pv INSTEAD OF INSERT, DELETE AS INSERT INTO aud VALUES (7)", ""},
                      {"INSERT INTO pv VALUES (5, 'five')", ""},
                      {"INSERT INTO pv SELECT 6, 'six' UNION ALL SELECT 7, 'seven'", ""},
                      {"DELETE FROM pv", ""}});
    ASSERT_EQ(zvpl::err_code(s2.query("SET PROCEDURE_LANGUAGE TO 'PL/SQL'")), "");
    EXPECT_EQ(int_of(s2, "SELECT COUNT(*) * 10000 + (SELECT SUM(v) FROM aud) FROM p"), "21515");
    zvp::stop(f, pid);
}

TEST(Trigger, StatementsRefuseWhatIsWrong) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(s, {{"CREATE TABLE t (a INTEGER, b INTEGER)", ""},
                      {"CREATE TRIGGER tg AFTER INSERT ON t BEGIN NULL; END;", ""},
                      {"CREATE TRIGGER tg AFTER INSERT ON t BEGIN NULL; END;", "11001"},
                      {"CREATE TRIGGER t AFTER INSERT ON t BEGIN NULL; END;", "9016"},
                      {"CREATE TRIGGER tu AFTER UPDATE OF nosuch ON t BEGIN NULL; END;", "16007"},
                      {"CREATE TRIGGER a.b.c AFTER INSERT ON t BEGIN NULL; END;", "11003"},
                      {"CREATE TRIGGER nosuch.tn AFTER INSERT ON t BEGIN NULL; END;", "4002"},
                      {"CREATE TRIGGER tn AFTER INSERT ON nosuch BEGIN NULL; END;", "5021"},
                      {"CREATE TRIGGER tn AFTER INSERT ON SYS_TABLES BEGIN NULL; END;", "5194"},
                      // NEW is no variable of a statement trigger.
                      {"CREATE TRIGGER tn AFTER INSERT ON t BEGIN NEW.a := 1; END;", "19212"},
                      {"CREATE TRIGGER tn AFTER INSERT ON t FOR EACH ROW BEGIN INSERT INTO nosuch VALUES (1); END;",
                       "19212"},
                      {"DROP TRIGGER nosuch", "11002"},
                      {"ALTER TRIGGER nosuch ENABLE", "11002"},
                      {"ALTER TRIGGER t DISABLE", "11002"}});
    EXPECT_EQ(int_of(s, "SELECT COUNT(*) FROM SYS_TRIGGERS"), "1");
    zvp::stop(f, pid);
}

// Eleven tables, each trigger inserting into the next: ten nested
// triggers run, an eleventh is refused and the statement undone.
TEST(Trigger, NestingIsBounded) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    for (int i = 0; i <= 11; ++i) zvpl::run_sql(s, {{("CREATE TABLE n" + std::to_string(i) + " (a INTEGER)").c_str(), ""}});
    for (int i = 0; i < 11; ++i) {
        const std::string sql = "CREATE TRIGGER g" + std::to_string(i) + " AFTER INSERT ON n" + std::to_string(i) +
                                " FOR EACH ROW BEGIN INSERT INTO n" + std::to_string(i + 1) + " VALUES (NEW.a + 1); END;";
        zvpl::run_sql(s, {{sql.c_str(), ""}});
    }
    zvpl::run_sql(s, {{"INSERT INTO n1 VALUES (1)", ""}, {"INSERT INTO n0 VALUES (0)", "10010"}});
    EXPECT_EQ(int_of(s, "SELECT COUNT(*) FROM n11"), "1");
    EXPECT_EQ(int_of(s, "SELECT COUNT(*) FROM n0"), "0");
    EXPECT_EQ(int_of(s, "SELECT MAX(a) FROM n11"), "11");
    zvp::stop(f, pid);
}

// NEW and OLD read large-object columns, short ones kept in the row and
// long ones in their store alike, and a BEFORE trigger's change of one is
// written.
TEST(Trigger, LargeObjectsInNewAndOld) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(s, {{"CREATE TABLE t (a INTEGER, c CLOB)", ""},
                      {"CREATE TABLE aud (v INTEGER)", ""},
                      {"CREATE TRIGGER tg AFTER INSERT OR UPDATE OR DELETE ON t FOR EACH ROW BEGIN INSERT INTO aud VALUES "
                       "(NVL(LENGTH(NEW.c), 0) * 10000 + NVL(LENGTH(OLD.c), 0)); END;",
                       ""},
                      {"CREATE TRIGGER tb BEFORE INSERT ON t FOR EACH ROW BEGIN NEW.c := NEW.c || '!'; END;", ""},
                      {"INSERT INTO t VALUES (1, 'x')", ""},
                      {"INSERT INTO t VALUES (2, RPAD('y', 2000, 'z'))", ""},
                      {"UPDATE t SET c = 'changed' WHERE a = 1", ""},
                      {"UPDATE t SET a = 3 WHERE a = 1", ""}});
    EXPECT_EQ(int_of(s, "SELECT SUM(LENGTH(c)) FROM t WHERE c LIKE '%!' OR a = 3"), "2008");
    zvpl::run_sql(s, {{"DELETE FROM t", ""}});
    // Inserts 20000 and 20010000, updates 70002 and 70007, deletes 7 and 2001.
    EXPECT_EQ(int_of(s, "SELECT SUM(v) FROM aud"), "20172017");
    zvp::stop(f, pid);
}

// What a trigger's body uses keeps it current: the tables its statements
// name and the routines it calls are its dependencies (a used table is
// dropped only with CASCADE), and after one changes the trigger is
// compiled again at its next firing: a replaced routine runs in its new
// form, and a trigger that no longer compiles fails its statement rather
// than being skipped.
TEST(Trigger, WhatItUsesKeepsItCurrent) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(s, {{"CREATE TABLE t (a INTEGER, b INTEGER)", ""},
                      {"CREATE TABLE aud (v INTEGER)", ""},
                      {"CREATE PROCEDURE p1 AS BEGIN INSERT INTO aud (v) VALUES (1); END;", ""},
                      {"CREATE TRIGGER tg AFTER INSERT ON t FOR EACH ROW BEGIN INSERT INTO aud (v) VALUES (NEW.a); p1(); "
                       "END;",
                       ""}});
    EXPECT_EQ(int_of(s, "SELECT COUNT(*) FROM SYS_DEPENDS d, SYS_TRIGGERS g WHERE d.OBJ_ID2 = g.TRIG_ID AND d.OBJ_ID1 IN "
                        "(SELECT OBJ_ID FROM SYS_OBJECTS WHERE OBJ_NAME IN ('T', 'AUD', 'P1'))"),
              "3");
    zvpl::run_sql(s, {{"INSERT INTO t VALUES (100, 0)", ""},
                      {"CREATE OR REPLACE PROCEDURE p1 AS BEGIN INSERT INTO aud (v) VALUES (10); END;", ""},
                      {"INSERT INTO t VALUES (200, 0)", ""},
                      {"ALTER TABLE aud ADD w INTEGER", ""},
                      {"INSERT INTO t VALUES (300, 0)", ""},
                      {"DROP TABLE aud", "5025"}});
    EXPECT_EQ(int_of(s, "SELECT SUM(v) FROM aud"), "621");
    // The routine it calls uses the dropped table too: the routine no
    // longer compiles, which fails the firing statement first.
    zvpl::run_sql(s, {{"DROP TABLE aud CASCADE", ""},
                      {"INSERT INTO t VALUES (400, 0)", "8014"},
                      {"CREATE TABLE aud (v INTEGER)", ""},
                      {"INSERT INTO t VALUES (500, 0)", ""}});
    EXPECT_EQ(int_of(s, "SELECT SUM(v) FROM aud"), "510");
    EXPECT_EQ(int_of(s, "SELECT SUM(a) FROM t"), "1100");
    zvp::stop(f, pid);
}

// A trigger whose body's table went fails the statements that fire it;
// RECOMPILE says with a notice that it no longer compiles and marks it not
// valid, so its table's rows are written without it; once the table is
// back RECOMPILE makes it fire again.
TEST(Trigger, RecompileMarksItValidOrNot) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(s, {{"CREATE TABLE t (a INTEGER, b INTEGER)", ""},
                      {"CREATE TABLE aud (v INTEGER)", ""},
                      {"CREATE TRIGGER tg AFTER INSERT ON t FOR EACH ROW BEGIN INSERT INTO aud VALUES (NEW.a); END;", ""},
                      {"INSERT INTO t VALUES (1, 0)", ""},
                      {"DROP TABLE aud CASCADE", ""},
                      {"INSERT INTO t VALUES (2, 0)", "19212"}});
    EXPECT_EQ(zvpl::err_code(s.query("ALTER TRIGGER tg RECOMPILE"), true), "19212");
    zvpl::run_sql(s, {{"INSERT INTO t VALUES (3, 0)", ""},
                      {"CREATE TABLE aud (v INTEGER)", ""},
                      {"ALTER TRIGGER tg RECOMPILE", ""},
                      {"INSERT INTO t VALUES (4, 0)", ""}});
    EXPECT_EQ(int_of(s, "SELECT SUM(v) FROM aud"), "4");
    EXPECT_EQ(int_of(s, "SELECT SUM(a) FROM t"), "8");
    zvp::stop(f, pid);
}

// A cascading delete deletes the child rows as a DELETE would, firing
// their triggers with their old values; a TSQL trigger is a statement
// trigger of its events.
TEST(Trigger, CascadesAndTsqlTriggers) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(s, {{"CREATE TABLE p (id INTEGER PRIMARY KEY)", ""},
                      {"CREATE TABLE c (id INTEGER, pid INTEGER REFERENCES p(id) ON DELETE CASCADE)", ""},
                      {"CREATE TABLE aud (v INTEGER)", ""},
                      {"INSERT INTO p VALUES (1)", ""},
                      {"INSERT INTO p VALUES (2)", ""},
                      {"INSERT INTO c VALUES (10, 1)", ""},
                      {"INSERT INTO c VALUES (11, 1)", ""},
                      {"INSERT INTO c VALUES (12, 2)", ""},
                      {"CREATE TRIGGER ctg AFTER DELETE ON c FOR EACH ROW BEGIN INSERT INTO aud VALUES (OLD.id * 100 + "
                       "OLD.pid); END;",
                       ""},
                      {"DELETE FROM p WHERE id = 1", ""}});
    EXPECT_EQ(int_of(s, "SELECT SUM(v) FROM aud"), "2102");
    ASSERT_EQ(zvpl::err_code(s.query("SET PROCEDURE_LANGUAGE TO 'TSQL'")), "");
    zvpl::run_sql(s, {{"CREATE TABLE ts (a INT)", ""},
                      {"CREATE TRIGGER tst ON ts AFTER INSERT, DELETE AS INSERT INTO aud VALUES (7)", ""},
                      {"CREATE TRIGGER tsx ON ts FOR INSERT, INSERT AS INSERT INTO aud VALUES (7)", "11006"},
                      {"INSERT INTO ts VALUES (1)", ""},
                      {"INSERT INTO ts VALUES (2)", ""},
                      {"DELETE FROM ts", ""}});
    EXPECT_EQ(zvpl::one_int(s, "SELECT CAST(SUM(v) AS INT) FROM aud"), "2123");
    zvp::stop(f, pid);
}

TEST(Trigger, RightsAndRestart) {
    Folder f;
    pid_t pid = start_listening(f);
    {
        Session admin(f.port);
        ASSERT_TRUE(admin.in()) << admin.answer;
        Session guest(f.port, "GUEST", "ZOVUGUESTS");
        ASSERT_TRUE(guest.in()) << guest.answer;
        zvpl::run_sql(admin, {{"CREATE TABLE t (a INTEGER, b INTEGER)", ""},
                              {"CREATE TABLE aud (v INTEGER)", ""},
                              {"CREATE TRIGGER tg AFTER INSERT ON t FOR EACH ROW BEGIN INSERT INTO aud VALUES (NEW.a); "
                               "END;",
                               ""}});
        // The guest may not put a trigger on the table, nor change or drop
        // the administrator's.
        zvpl::run_sql(guest, {{"CREATE TRIGGER tx AFTER INSERT ON admin.t BEGIN NULL; END;", "18012"},
                              {"ALTER TRIGGER admin.tg DISABLE", "18012"},
                              {"DISASSEMBLE admin.tg", "18012"},
                              {"DROP TRIGGER admin.tg", "18012"}});
        const std::string listing = zvpl::one_value(admin, "DISASSEMBLE tg");
        EXPECT_NE(listing.find("@TRIG_T_TG"), std::string::npos) << listing;
        EXPECT_NE(listing.find("EXE_DML"), std::string::npos) << listing;
        zvpl::run_sql(admin, {{"INSERT INTO t VALUES (1, 0)", ""}});
    }
    pid = zvpl::restart(f, pid);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        zvpl::run_sql(s, {{"INSERT INTO t VALUES (2, 0)", ""}});
        EXPECT_EQ(int_of(s, "SELECT SUM(v) FROM aud"), "3");
        zvpl::run_sql(s, {{"ALTER TRIGGER tg DISABLE", ""}});
    }
    pid = zvpl::restart(f, pid);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        zvpl::run_sql(s, {{"INSERT INTO t VALUES (4, 0)", ""}});
        EXPECT_EQ(int_of(s, "SELECT SUM(v) FROM aud"), "3");
    }
    zvp::stop(f, pid);
}

}  // namespace
