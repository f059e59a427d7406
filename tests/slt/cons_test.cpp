// Constraints on rows changed through the row operations, on tables made by
// SQL: CHECK conditions, foreign keys from the child side with their match
// rules, every referential action on DELETE and UPDATE of a parent row,
// self-references and a cycle of two tables, a deferred key checked at
// COMMIT, two sessions racing a parent's delete against a child's insert,
// and keys whose other table is not loaded. Table contents are read back
// with SELECT.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/cons/cata_cons.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/scan/cata_scan.h"
#include "ddl_fixture.h"
#include "runtime/error.h"
#include "slt/slt_local.h"
#include "test_thd.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

using ConsVals = std::vector<std::optional<int32_t>>;

class ConsTest : public SqlDbTest {
protected:
    static void ok(const std::string& text) {
        SltLocalBackend b(DB, 1);
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        const SltReply r = b.run_statement(text);
        ASSERT_TRUE(r.ok) << text << ": " << r.error;
    }
    // The rows of a query as "v,v;v,v;" (NULL as N).
    static std::string rows(const std::string& query) {
        SltLocalBackend b(DB, 1);
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        const SltReply r = b.run_query(query);
        if (!r.ok) return "error: " + r.error;
        std::string out;
        for (const auto& row : r.rows) {
            for (size_t i = 0; i < row.size(); ++i) out += (i ? "," : "") + (row[i].is_null ? "N" : row[i].text);
            out += ';';
        }
        return out;
    }
    // Whether another session could take table name X at once.
    static bool x_lockable_elsewhere(const char* name);
    static CataTable* tab(const char* name) {
        CataTable* t = open_table(DB, name, LOCK_IX, -1);
        EXPECT_NE(t, nullptr) << name;
        return t;
    }
    // A record of INTEGER cells (nullopt: NULL); assigned marks them as an
    // UPDATE's cells.
    static Record* rec(const CataTable* t, const ConsVals& v, bool assigned = false) {
        Record* r = new_record(curr_mem(), t->tab.field_num);
        for (size_t i = 0; i < v.size(); ++i) {
            ZVVar* c = &record_cells(r)[i];
            if (v[i]) var_set<int32_t>(c, *v[i]);
            if (assigned) c->cap |= CAP_ASSIGNED;
        }
        return r;
    }
    // Runs f as one writing command of an auto-committed session: the row
    // raised (the session's work then undone), or -1.
    template <class F>
    static int cmd(F f) {
        SltLocalBackend b(DB, 1);
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        const int row = raised_row([&] {
            begin_command(false);
            f();
            end_command();
        });
        if (row != -1) abort_trans();
        return row;
    }
    // The ROWID of each row inserted, by table and first value.
    static std::map<std::string, RowId>& ids() {
        static std::map<std::string, RowId> m;
        return m;
    }
    static std::string id_key(const char* table, const ConsVals& v) {
        return std::string(table) + ":" + (v[0] ? std::to_string(*v[0]) : "N");
    }
    static int insert(const char* table, const ConsVals& v) {
        return cmd([&] {
            CataTable* t = tab(table);
            ids()[id_key(table, v)] = insert_table_row(&t->tab, rec(t, v));
        });
    }
    // Deletes the row inserted with the values old.
    static int remove(const char* table, const ConsVals& old) {
        return cmd([&] {
            CataTable* t = tab(table);
            open_fk_tables(&t->tab);
            delete_table_row(&t->tab, ids().at(id_key(table, old)), rec(t, old));
        });
    }
    using ConsSets = std::vector<std::pair<int, std::optional<int32_t>>>;
    // Updates the row inserted with the values old, assigning the columns
    // of set.
    static int update(const char* table, const ConsVals& old, const ConsSets& set) {
        return cmd([&] {
            CataTable* t = tab(table);
            open_fk_tables(&t->tab);
            Record* r = new_record(curr_mem(), t->tab.field_num);
            for (const auto& [col, v] : set) {
                ZVVar* c = &record_cells(r)[col];
                if (v) var_set<int32_t>(c, *v);
                c->cap |= CAP_ASSIGNED;
            }
            update_table_row(&t->tab, ids().at(id_key(table, old)), rec(t, old), r, true);
        });
    }
    // Takes a table out of the cache, as a server start leaves it.
    static void unload(const char* name) {
        cmd([&] {
            CataTable* t = open_table(DB, name, LOCK_X, -1);
            ASSERT_NE(t, nullptr);
            close_table(t, false);
        });
    }
    static bool cached(const char* name) {
        const int32_t id = get_obj_info(DB, 1, name).obj_id;
        return cache_get_obj(DB, id) != nullptr;
    }
};

TEST_F(ConsTest, CheckPassesOnlyTrueOnInsertAndOnTheRowAfterAnUpdate) {
    ok("CREATE TABLE ck (a INTEGER, b INTEGER CHECK (b > 0), CONSTRAINT lt CHECK (a < b))");
    EXPECT_EQ(insert("CK", {1, 5}), -1);
    EXPECT_EQ(insert("CK", {1, 0}), ERR_CHECK_VIOLATED);
    EXPECT_EQ(insert("CK", {1, std::nullopt}), ERR_CHECK_VIOLATED) << "a NULL check refuses";
    EXPECT_EQ(insert("CK", {7, 5}), ERR_CHECK_VIOLATED);
    // An update is checked on the row it leaves: the unassigned B stays 5.
    EXPECT_EQ(update("CK", {1, 5}, {}), -1);
    EXPECT_EQ(update("CK", {1, 5}, {{0, 9}}), ERR_CHECK_VIOLATED);
    EXPECT_EQ(update("CK", {1, 5}, {{0, 4}}), -1);
    EXPECT_EQ(rows("SELECT a, b FROM ck"), "4,5;");
}

TEST_F(ConsTest, CheckTextsThatDoNotCompile) {
    ok("CREATE TABLE ct (a INTEGER, b VARCHAR(8))");
    CataTable* t = nullptr;
    cmd([&] { t = tab("CT"); });
    for (const char* bad : {"a +", "a + 1", "nosuch > 0", "a > 0; DROP TABLE ct", "b"})
        EXPECT_EQ(parse_check_val(curr_mem(), &t->tab, bad), nullptr) << bad;
    for (const char* good : {"a > 0", "b = 'x' OR a IS NULL", "\"A\" >= 1 AND a <= 3"})
        EXPECT_NE(parse_check_val(curr_mem(), &t->tab, good), nullptr) << good;
    // A stored text that does not compile makes the table fail to load.
    cmd([&] { reg_constraint(DB, static_cast<int32_t>(t->tab.id), "BAD", CONS_T_CHECK, "a +"); });
    unload("CT");
    EXPECT_EQ(insert("CT", {1}), ERR_CHECK_EXPR);
}

TEST_F(ConsTest, ChildNeedsItsParentUnlessItsKeyHasANull) {
    ok("CREATE TABLE p (k INTEGER PRIMARY KEY, v INTEGER)");
    ok("CREATE TABLE c (a INTEGER, pk INTEGER REFERENCES p(k))");
    ASSERT_EQ(insert("P", {1, 0}), -1);
    EXPECT_EQ(insert("C", {1, 1}), -1);
    EXPECT_EQ(insert("C", {2, 9}), ERR_FK);
    EXPECT_EQ(insert("C", {3, std::nullopt}), -1);
    EXPECT_EQ(update("C", {1, 1}, {{1, 9}}), ERR_FK);
    EXPECT_EQ(update("C", {3, std::nullopt}, {{1, 1}}), -1);
    EXPECT_EQ(rows("SELECT a, pk FROM c ORDER BY a"), "1,1;3,1;");
}

TEST_F(ConsTest, MatchRulesOnKeysWithNullColumns) {
    ok("CREATE TABLE p2 (x INTEGER, y INTEGER, PRIMARY KEY (x, y))");
    ok("CREATE TABLE mf (a INTEGER, b INTEGER, FOREIGN KEY (a, b) REFERENCES p2 (x, y) MATCH FULL)");
    ok("CREATE TABLE mp (a INTEGER, b INTEGER, FOREIGN KEY (a, b) REFERENCES p2 (x, y) MATCH PARTIAL)");
    ok("CREATE TABLE ms (a INTEGER, b INTEGER, FOREIGN KEY (a, b) REFERENCES p2 (x, y))");
    ASSERT_EQ(insert("P2", {1, 2}), -1);
    struct Case {
        const char* table;
        ConsVals key;
        int row;
    } cases[] = {
        {"MF", {1, std::nullopt}, ERR_FK},   {"MF", {std::nullopt, std::nullopt}, -1}, {"MF", {1, 2}, -1},
        {"MF", {2, 1}, ERR_FK},              {"MP", {1, std::nullopt}, -1},            {"MP", {9, std::nullopt}, -1},
        {"MS", {std::nullopt, 7}, -1},       {"MS", {1, 7}, ERR_FK},
    };
    for (const Case& c : cases) EXPECT_EQ(insert(c.table, c.key), c.row) << c.table;
}

// Each action on a DELETE and on an UPDATE of parent 1 (to 10), with two
// children of 1 and one of 2; SET DEFAULT points them at 2.
TEST_F(ConsTest, EveryReferentialActionOnDeleteAndUpdate) {
    struct Case {
        const char* clause;
        bool del;
        int row;
        const char* children;
    } cases[] = {
        {"ON DELETE NO ACTION", true, ERR_FK_REFERENCED, "1,1;2,1;3,2;"},
        {"ON DELETE RESTRICT", true, ERR_FK_REFERENCED, "1,1;2,1;3,2;"},
        {"ON DELETE CASCADE", true, -1, "3,2;"},
        {"ON DELETE SET NULL", true, -1, "1,N;2,N;3,2;"},
        {"ON DELETE SET DEFAULT", true, -1, "1,2;2,2;3,2;"},
        {"ON UPDATE NO ACTION", false, ERR_FK_REFERENCED, "1,1;2,1;3,2;"},
        {"ON UPDATE RESTRICT", false, ERR_FK_REFERENCED, "1,1;2,1;3,2;"},
        {"ON UPDATE CASCADE", false, -1, "1,10;2,10;3,2;"},
        {"ON UPDATE SET NULL", false, -1, "1,N;2,N;3,2;"},
        {"ON UPDATE SET DEFAULT", false, -1, "1,2;2,2;3,2;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clause);
        ok("CREATE TABLE rp (k INTEGER PRIMARY KEY)");
        ok(std::string("CREATE TABLE rc (a INTEGER, pk INTEGER DEFAULT 2 REFERENCES rp(k) ") + c.clause + ")");
        for (int k : {1, 2}) ASSERT_EQ(insert("RP", {k}), -1);
        for (auto [a, pk] : {std::pair{1, 1}, {2, 1}, {3, 2}}) ASSERT_EQ(insert("RC", {a, pk}), -1);
        EXPECT_EQ(c.del ? remove("RP", {1}) : update("RP", {1}, {{0, 10}}), c.row);
        EXPECT_EQ(rows("SELECT a, pk FROM rc ORDER BY a"), c.children);
        EXPECT_EQ(rows("SELECT k FROM rp ORDER BY k"), c.row != -1 ? "1;2;" : c.del ? "2;" : "2;10;");
        // An update that leaves the key, or gives it its old value, acts
        // on nothing.
        if (c.row != -1) {
            EXPECT_EQ(update("RP", {1}, {{0, 1}}), -1);
        }
        ok("DROP TABLE rc");
        ok("DROP TABLE rp");
    }
}

TEST_F(ConsTest, SelfReferenceCascadesAndARowMayReferenceItself) {
    ok("CREATE TABLE emp (id INTEGER PRIMARY KEY, boss INTEGER REFERENCES emp(id) ON DELETE CASCADE)");
    EXPECT_EQ(insert("EMP", {1, 1}), -1) << "a row referencing its own key";
    EXPECT_EQ(insert("EMP", {2, 1}), -1);
    EXPECT_EQ(insert("EMP", {3, 2}), -1);
    EXPECT_EQ(insert("EMP", {4, 9}), ERR_FK);
    EXPECT_EQ(insert("EMP", {5, std::nullopt}), -1);
    EXPECT_EQ(remove("EMP", {1, 1}), -1);
    EXPECT_EQ(rows("SELECT id FROM emp"), "5;");
    ok("CREATE TABLE tree (id INTEGER PRIMARY KEY, up INTEGER REFERENCES tree(id))");
    ASSERT_EQ(insert("TREE", {1, 1}), -1);
    ASSERT_EQ(insert("TREE", {2, 1}), -1);
    EXPECT_EQ(remove("TREE", {1, 1}), ERR_FK_REFERENCED) << "row 2 still references 1";
    ASSERT_EQ(remove("TREE", {2, 1}), -1);
    EXPECT_EQ(remove("TREE", {1, 1}), -1) << "a row referenced only by itself goes";
    EXPECT_EQ(rows("SELECT id FROM tree"), "");
}

TEST_F(ConsTest, ACycleOfTwoTablesCascadesBackToWhereItStarted) {
    ok("CREATE TABLE ca (id INTEGER PRIMARY KEY, b INTEGER)");
    ok("CREATE TABLE cb (id INTEGER PRIMARY KEY, a INTEGER REFERENCES ca(id) ON DELETE CASCADE)");
    cmd([&] {
        FkDef fk;
        fk.name = "CA_B";
        fk.ref_table = "CB";
        fk.cols = {"B"};
        fk.actions = 2;  // ON DELETE CASCADE
        reg_fkconstraint(DB, 1, 1, get_obj_info(DB, 1, "CA").obj_id, fk);
    });
    unload("CA");
    ASSERT_EQ(insert("CA", {1, std::nullopt}), -1);
    ASSERT_EQ(insert("CB", {10, 1}), -1);
    ASSERT_EQ(update("CA", {1, std::nullopt}, {{1, 10}}), -1);
    ASSERT_EQ(insert("CA", {2, 10}), -1);
    EXPECT_EQ(insert("CA", {3, 11}), ERR_FK);
    EXPECT_EQ(remove("CA", {1, 10}), -1);
    EXPECT_EQ(rows("SELECT id FROM ca"), "");
    EXPECT_EQ(rows("SELECT id FROM cb"), "");
}

TEST_F(ConsTest, DeferredKeyIsCheckedAtCommitAndAFailedCommitUndoesTheWork) {
    ok("CREATE TABLE dp (k INTEGER PRIMARY KEY)");
    ok("CREATE TABLE dc (a INTEGER, pk INTEGER REFERENCES dp(k) DEFERRABLE INITIALLY DEFERRED)");
    SltLocalBackend b(DB, 1, false);
    b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    auto in_txn = [&](const ConsVals& v, const char* table) {
        begin_command(false);
        CataTable* t = tab(table);
        insert_table_row(&t->tab, rec(t, v));
        end_command();
    };
    // The child first, its parent later in the same transaction.
    in_txn({1, 5}, "DC");
    in_txn({5}, "DP");
    EXPECT_TRUE(b.run_statement("COMMIT").ok);
    // A child whose parent never comes: the commit is refused, and undone.
    in_txn({2, 6}, "DC");
    in_txn({7}, "DP");
    const SltReply r = b.run_statement("COMMIT");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, 13005) << r.error;
    EXPECT_EQ(rows("SELECT a, pk FROM dc"), "1,5;");
    EXPECT_EQ(rows("SELECT k FROM dp"), "5;");
    // The session goes on with a new transaction.
    EXPECT_TRUE(b.run_statement("COMMIT").ok);
}

// A deferred key is checked at COMMIT on the row an UPDATE left: a child
// moved to a parent that comes later in the transaction passes, one moved
// to a parent that never comes refuses the commit, which undoes the update.
TEST_F(ConsTest, DeferredKeyIsCheckedAtCommitAfterAnUpdate) {
    ok("CREATE TABLE up_p (k INTEGER PRIMARY KEY)");
    ok("CREATE TABLE up_c (a INTEGER, pk INTEGER REFERENCES up_p(k) DEFERRABLE INITIALLY DEFERRED)");
    ok("INSERT INTO up_p VALUES (5)");
    ok("INSERT INTO up_c VALUES (1, 5)");
    SltLocalBackend b(DB, 1, false);
    b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    for (const char* s : {"UPDATE up_c SET pk = 6 WHERE a = 1", "INSERT INTO up_p VALUES (6)", "COMMIT"})
        ASSERT_TRUE(b.run_statement(s).ok) << s;
    EXPECT_EQ(rows("SELECT a, pk FROM up_c"), "1,6;");
    ASSERT_TRUE(b.run_statement("UPDATE up_c SET pk = 7 WHERE a = 1").ok) << "checked only at commit";
    const SltReply r = b.run_statement("COMMIT");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, 13005) << r.error;
    EXPECT_EQ(rows("SELECT a, pk FROM up_c"), "1,6;");
    // An update of another column is checked at commit as well, and passes:
    // its parent is there.
    ASSERT_TRUE(b.run_statement("UPDATE up_c SET a = 2 WHERE a = 1").ok);
    EXPECT_TRUE(b.run_statement("COMMIT").ok);
    EXPECT_EQ(rows("SELECT a, pk FROM up_c"), "2,6;");
}

// With unique keys checked at the end of each statement, an UPDATE that
// swaps two keys passes, and one that leaves two rows with one key is
// refused at the statement's end and undone; checked row by row, the swap
// itself is refused.
TEST_F(ConsTest, UniqueKeysCheckedAtTheStatementsEndRefuseARealDuplicate) {
    ok("CREATE TABLE sw_u (k INTEGER UNIQUE, v INTEGER)");
    ok("INSERT INTO sw_u VALUES (1, 10), (2, 20), (3, 30)");
    SltLocalBackend b(DB, 1);
    b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    struct Late {
        bool was = g_delay_check_unique;
        Late() { g_delay_check_unique = true; }
        ~Late() { g_delay_check_unique = was; }
    };
    {
        Late late;
        EXPECT_TRUE(b.run_statement("UPDATE sw_u SET k = 3 - k WHERE k < 3").ok);
        EXPECT_EQ(rows("SELECT k, v FROM sw_u ORDER BY v"), "2,10;1,20;3,30;");
        const SltReply dup = b.run_statement("UPDATE sw_u SET k = 3 WHERE v >= 20");
        EXPECT_FALSE(dup.ok);
        EXPECT_EQ(dup.code, 13001) << dup.error;
        const SltReply one = b.run_statement("UPDATE sw_u SET k = 2 WHERE v = 30");
        EXPECT_EQ(one.code, 13001) << one.error;
        EXPECT_EQ(rows("SELECT k, v FROM sw_u ORDER BY v"), "2,10;1,20;3,30;");
    }
    const SltReply swap = b.run_statement("UPDATE sw_u SET k = 3 - k WHERE k < 3");
    EXPECT_EQ(swap.code, 13001) << swap.error;
    EXPECT_EQ(rows("SELECT k, v FROM sw_u ORDER BY v"), "2,10;1,20;3,30;");
}

// A thread of its own with a session, for the races.
struct ConsSession {
    TestThd thd;
    std::unique_ptr<SltLocalBackend> b;
    explicit ConsSession(bool auto_commit = false) : b(new SltLocalBackend(1, 1, auto_commit)) {
        b->session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    }
    ~ConsSession() { b.reset(); }
};

bool ConsTest::x_lockable_elsewhere(const char* name) {
    bool got = false;
    std::thread([&] {
        ConsSession s(true);
        begin_command(false);
        got = open_table(DB, name, LOCK_X, 0) != nullptr;
        end_command();
    }).join();
    return got;
}

// The races below end a session's transaction with ROLLBACK: its table
// locks must go with it, or the next session waits on them for ever.
TEST_F(ConsTest, RollbackLetsGoOfTheTableLocks) {
    ok("CREATE TABLE rl (a INTEGER)");
    SltLocalBackend a(DB, 1, false);
    a.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    begin_command(false);
    ASSERT_NE(open_table(DB, "RL", LOCK_IX, -1), nullptr);
    end_command();
    ASSERT_TRUE(a.run_statement("ROLLBACK").ok);
    EXPECT_TRUE(x_lockable_elsewhere("RL")) << "ROLLBACK kept the lock";
}

// A rollback to a savepoint lets go of the table locks a statement took
// after it (the foreign-key tables are opened once per transaction, the
// locks that matter again where a key is checked or acted on): the next
// child insert locks the parent again, the next parent delete the child,
// or another session could change one under a key just checked.
TEST_F(ConsTest, AnInsertAfterARollbackToASavepointLocksTheParentAgain) {
    ok("CREATE TABLE sp_p (k INTEGER PRIMARY KEY)");
    ok("CREATE TABLE sp_c (pk INTEGER REFERENCES sp_p(k))");
    ok("INSERT INTO sp_p VALUES (1)");
    SltLocalBackend a(DB, 1, false);
    a.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    for (const char* s : {"SAVEPOINT s", "INSERT INTO sp_c VALUES (1)", "ROLLBACK TO s"})
        ASSERT_TRUE(a.run_statement(s).ok) << s;
    EXPECT_TRUE(x_lockable_elsewhere("SP_P")) << "the rollback kept the parent's lock";
    ASSERT_TRUE(a.run_statement("INSERT INTO sp_c VALUES (1)").ok);
    EXPECT_FALSE(x_lockable_elsewhere("SP_P")) << "the insert checked its key without the parent locked";
    ASSERT_TRUE(a.run_statement("ROLLBACK").ok);
    // The same for the children a parent's delete looks at.
    ok("INSERT INTO sp_p VALUES (2)");
    for (const char* s : {"SAVEPOINT t", "DELETE FROM sp_p WHERE k = 3", "ROLLBACK TO t"})
        ASSERT_TRUE(a.run_statement(s).ok) << s;
    EXPECT_TRUE(x_lockable_elsewhere("SP_C")) << "the rollback kept the child's lock";
    ASSERT_TRUE(a.run_statement("DELETE FROM sp_p WHERE k = 2").ok);
    EXPECT_FALSE(x_lockable_elsewhere("SP_C")) << "the delete looked for children without their table locked";
    ASSERT_TRUE(a.run_statement("ROLLBACK").ok);
}

// The foreign-key tables are opened once per transaction: a statement of
// the next one, even the same statement again on the same table, locks
// them anew (a delete that finds no row takes the child's lock only there).
TEST_F(ConsTest, TheSameDeleteInTheNextTransactionLocksTheChildAgain) {
    ok("CREATE TABLE nt_p (k INTEGER PRIMARY KEY)");
    ok("CREATE TABLE nt_c (pk INTEGER REFERENCES nt_p(k))");
    SltLocalBackend a(DB, 1, false);
    a.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    for (const char* end : {"COMMIT", "ROLLBACK"}) {
        SCOPED_TRACE(end);
        ASSERT_TRUE(a.run_statement("DELETE FROM nt_p WHERE k = 9").ok);
        EXPECT_FALSE(x_lockable_elsewhere("NT_C")) << "the delete left the child unlocked";
        ASSERT_TRUE(a.run_statement(end).ok);
        EXPECT_TRUE(x_lockable_elsewhere("NT_C")) << "the end of the transaction kept the child's lock";
    }
}

TEST_F(ConsTest, ADeleteOfAParentWaitsForAChildBeingInsertedAndTheOtherWayRound) {
    ok("CREATE TABLE wp (k INTEGER PRIMARY KEY)");
    ok("CREATE TABLE wc (a INTEGER, pk INTEGER REFERENCES wp(k))");
    for (int k : {1, 2}) ASSERT_EQ(insert("WP", {k}), -1);
    for (const bool child_first : {true, false}) {
        SCOPED_TRACE(child_first ? "child first" : "parent's delete first");
        const int32_t parent = child_first ? 1 : 2;
        std::atomic<int> stage{0};
        int first_row = 0, second_row = 0;
        // The first change stays uncommitted until the second one has
        // waited for a while.
        std::thread one([&] {
            ConsSession s;
            first_row = raised_row([&] {
                begin_command(false);
                if (child_first) {
                    CataTable* t = tab("WC");
                    insert_table_row(&t->tab, rec(t, {1, parent}));
                } else {
                    CataTable* t = tab("WP");
                    open_fk_tables(&t->tab);
                    delete_table_row(&t->tab, ids().at(id_key("WP", {parent})), rec(t, {parent}));
                }
                end_command();
            });
            stage = 1;
            while (stage < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            s.b->run_statement("COMMIT");
        });
        std::thread two([&] {
            while (stage < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ConsSession s;
            stage = 2;
            second_row = raised_row([&] {
                begin_command(false);
                if (child_first) {
                    CataTable* t = tab("WP");
                    open_fk_tables(&t->tab);
                    delete_table_row(&t->tab, ids().at(id_key("WP", {parent})), rec(t, {parent}));
                } else {
                    CataTable* t = tab("WC");
                    insert_table_row(&t->tab, rec(t, {2, parent}));
                }
                end_command();
            });
            s.b->run_statement(second_row == -1 ? "COMMIT" : "ROLLBACK");
        });
        one.join();
        two.join();
        EXPECT_EQ(first_row, -1);
        EXPECT_EQ(second_row, child_first ? ERR_FK_REFERENCED : ERR_FK);
    }
    EXPECT_EQ(rows("SELECT a, pk FROM wc"), "1,1;");
    EXPECT_EQ(rows("SELECT k FROM wp"), "1;");
}

TEST_F(ConsTest, KeysWhoseOtherTableIsNotLoaded) {
    ok("CREATE TABLE lp (k INTEGER PRIMARY KEY)");
    ok("CREATE TABLE lc (a INTEGER, pk INTEGER REFERENCES lp(k))");
    ASSERT_EQ(insert("LP", {1}), -1);
    // A child inserted first after a start: its parent is loaded for it.
    unload("LC");
    unload("LP");
    ASSERT_FALSE(cached("LP"));
    EXPECT_EQ(insert("LC", {1, 2}), ERR_FK);
    EXPECT_EQ(insert("LC", {2, 1}), -1);
    // A parent changed first after a start: its children are loaded first.
    unload("LC");
    unload("LP");
    EXPECT_EQ(remove("LP", {1}), ERR_FK_REFERENCED);
    EXPECT_TRUE(cached("LC"));
    EXPECT_EQ(rows("SELECT k FROM lp"), "1;");
}

// A cascaded delete reaches the children of the rows it deletes, loaded
// for it.
TEST_F(ConsTest, ACascadeActsOnGrandchildrenNotLoaded) {
    ok("CREATE TABLE g1 (k INTEGER PRIMARY KEY)");
    ok("CREATE TABLE g2 (id INTEGER PRIMARY KEY, k INTEGER REFERENCES g1(k) ON DELETE CASCADE)");
    ok("CREATE TABLE g3 (x INTEGER, id INTEGER REFERENCES g2(id))");
    ASSERT_EQ(insert("G1", {1}), -1);
    ASSERT_EQ(insert("G2", {10, 1}), -1);
    ASSERT_EQ(insert("G3", {7, 10}), -1);
    for (const char* t : {"G3", "G2", "G1"}) unload(t);
    EXPECT_EQ(remove("G1", {1}), ERR_FK_REFERENCED);
    EXPECT_EQ(rows("SELECT id, k FROM g2"), "10,1;");
}

}  // namespace
