// Cursors and prepared statements on an internal session whose auto-commit
// is off (a commit closes every cursor, so they live only inside an
// explicit transaction): the scripts of tests/slt/explicit, then rows
// fetched in steps against the SELECT, parameters bound by type and
// checked, snapshots, and a prepared statement run again after its table
// changed.
#include <gtest/gtest.h>


#include <algorithm>
#include <cstring>

#include "catalog/auth/auth_user.h"
#include "catalog/scan/cata_scan.h"
#include "ddl_fixture.h"
#include "exec/eval/param.h"
#include "net/net_internal.h"
#include "runtime/errdef.h"
#include "runtime/thd.h"
#include "sql/grammar/parse_entry.h"
#include "sql/stmt/stmt_prep.h"
#include "types/type_var.h"
#include "slt/slt_local.h"
#include "slt_shared.h"
#include "txn/lock/lock.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

std::vector<std::string> explicit_scripts() { return slt_scripts_in(std::string(ZV_SOURCE_DIR) + "/tests/slt/explicit"); }

class ExplicitScripts : public SqlDbTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ExplicitScripts, PassWithoutAutoCommit) {
    SltFile file;
    std::string err;
    const std::string path = std::string(ZV_SOURCE_DIR) + "/tests/slt/explicit/" + GetParam();
    ASSERT_TRUE(slt_read_file(path, GetParam(), &file, &err)) << err;
    SltFileReport report;
    {
        SltLocalBackend backend(1, 1, false);
        backend.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        report = slt_run_file(file, backend);
    }
    for (const std::string& f : slt_judge(report, SltGapList{})) ADD_FAILURE() << f;
    EXPECT_GT(report.count(SltVerdict::Pass), 0);
}

INSTANTIATE_TEST_SUITE_P(Explicit, ExplicitScripts, ::testing::ValuesIn(explicit_scripts()), [](const auto& info) {
    std::string n = info.param.substr(0, info.param.size() - 5);
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

}  // namespace

namespace {

int32_t err_code_of(ErrRowName row) { return err_info_tab[row].code; }

int32_t int_of(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
}

// The first column (an INTEGER) of every 'R' of a reply, read with the
// layout of the result messages: 'A' count, per column name length, name,
// type, modifier, flags; 'R' per column length and bytes.
std::vector<int32_t> first_ints(const uint8_t* p, uint32_t n) {
    std::vector<int32_t> out;
    const uint8_t* end = p + n;
    uint32_t cols = 0;
    while (p < end) {
        const char kind = static_cast<char>(*p++);
        if (kind == 'A') {
            cols = static_cast<uint32_t>(int_of(p));
            p += 4;
            for (uint32_t i = 0; i < cols; ++i) p += 4 + static_cast<uint32_t>(int_of(p)) + 12;
        } else if (kind == 'R') {
            for (uint32_t i = 0; i < cols; ++i) {
                const auto len = static_cast<uint32_t>(int_of(p));
                if (i == 0) out.push_back(len == 4 ? int_of(p + 4) : INT32_MIN);
                p += 4 + len;
            }
        } else {
            ADD_FAILURE() << "unexpected message " << kind;
            break;
        }
    }
    return out;
}

class CursorTest : public SqlDbTest {
protected:
    SltLocalBackend b{DB, 1, false};

    CursorTest() {
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        ok("CREATE TABLE t (a INTEGER NOT NULL, b VARCHAR(10))");
        fill(1, 30);
    }
    ~CursorTest() override {
        curr_thd()->params = nullptr;
        curr_thd()->param_count = 0;
    }

    void ok(const std::string& sql) {
        const SltReply r = b.run_statement(sql);
        ASSERT_TRUE(r.ok) << sql << ": " << r.error;
    }
    // Rows A = from..to, B = 'b<A>', in the session's transaction.
    void fill(int from, int to) {
        begin_command(false);
        CataTable* t = open_table(DB, "T", LOCK_IX, -1);
        ASSERT_NE(t, nullptr);
        for (int i = from; i <= to; ++i) {
            Record* r = new_cata_row(t);
            set_field_i4(r, t, "A", i);
            set_field_str(r, t, "B", ("b" + std::to_string(i)).c_str());
            insert_table_row(&t->tab, r);
        }
        end_command();
    }
    // The A values a statement sends; its error code in *code (0: none).
    std::vector<int32_t> ints(const std::string& sql, int32_t* code = nullptr) {
        const SltReply r = b.run_statement(sql);
        if (code) *code = r.ok ? 0 : r.code;
        else EXPECT_TRUE(r.ok) << sql << ": " << r.error;
        uint32_t n = 0;
        const uint8_t* bytes = mem_conn_replies(b.session(), &n);
        return first_ints(bytes, n);
    }
    void bind(ZVParam* params, uint32_t n) {
        curr_thd()->params = params;
        curr_thd()->param_count = n;
    }
};

TEST_F(CursorTest, StepsGiveTheRowsOfTheSelect) {
    const std::string q = "SELECT a FROM t WHERE a > 3 ORDER BY a DESC";
    const std::vector<int32_t> all = ints(q);
    ASSERT_EQ(all.size(), 27u);
    ok("DECLARE c CURSOR FOR " + q);
    ok("OPEN c");
    std::vector<int32_t> got;
    for (int step : {1, 5, 0}) {
        const std::vector<int32_t> part = ints("FETCH " + std::to_string(step) + " FROM c");
        if (step) {
            EXPECT_EQ(part.size(), static_cast<size_t>(step));
        }
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, all);
    EXPECT_TRUE(ints("FETCH c").empty());
    // A table scan without ORDER BY is read in steps too.
    ok("DECLARE d CURSOR FOR SELECT a FROM t");
    ok("OPEN d");
    std::vector<int32_t> scan;
    for (int i = 0; i < 8; ++i) {
        const std::vector<int32_t> part = ints("FETCH 4 FROM d");
        scan.insert(scan.end(), part.begin(), part.end());
    }
    std::sort(scan.begin(), scan.end());
    std::vector<int32_t> want(30);
    for (int i = 0; i < 30; ++i) want[i] = i + 1;
    EXPECT_EQ(scan, want);
}

TEST_F(CursorTest, ReadsTheRowsOfItsOpenAndDiesWithTheTransaction) {
    ok("DECLARE c CURSOR FOR SELECT a FROM t WHERE a > 25");
    // Rows of a later command of the same transaction stay unseen.
    ok("OPEN c");
    fill(31, 32);
    std::vector<int32_t> rows = ints("FETCH c");
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<int32_t>{26, 27, 28, 29, 30}));
    ok("COMMIT");
    int32_t code = 0;
    ints("FETCH c", &code);
    EXPECT_EQ(code, err_code_of(ERR_CURSOR_NO_EXIST));
}

// DDL on a table that an open cursor of the session reads is refused
// before it changes anything (the failed request then closes the cursor);
// a cursor of another table, or one only declared, blocks nothing, and a
// declared cursor whose table went is refused at OPEN.
TEST_F(CursorTest, DdlOnATableAnOpenCursorReadsIsRefused) {
    ok("CREATE TABLE other (x INTEGER)");
    const int32_t in_cursor = err_code_of(ERR_DROP_CUR_TAB);
    const struct {
        const char* sql;
        int32_t code;
    } cases[] = {
        {"DROP TABLE t", err_code_of(ERR_DROP_TAB_IN_CURSOR)},
        {"TRUNCATE TABLE t", in_cursor},
        {"ALTER TABLE t DROP b", in_cursor},
        {"ALTER TABLE t ADD c INTEGER", in_cursor},
        {"ALTER TABLE t ALTER b VARCHAR(20)", in_cursor},
        {"ALTER TABLE t RENAME TO t2", in_cursor},
        {"CREATE INDEX t_a ON t (a)", in_cursor},
        {"TRUNCATE TABLE other", 0},
    };
    for (const auto& c : cases) {
        ok("DECLARE c CURSOR FOR SELECT a FROM t WHERE a > 0 ORDER BY a");
        ok("OPEN c");
        EXPECT_EQ(ints("FETCH 2 FROM c"), (std::vector<int32_t>{1, 2})) << c.sql;
        int32_t code = -1;
        ints(c.sql, &code);
        EXPECT_EQ(code, c.code) << c.sql;
        if (code == 0) {
            EXPECT_EQ(ints("FETCH 2 FROM c"), (std::vector<int32_t>{3, 4})) << c.sql;
            ok("CLOSE c");
        }
        EXPECT_EQ(ints("SELECT a FROM t").size(), 30u) << c.sql;
    }
    // A cursor that reads the table in a sub-query holds it too, and so
    // does one over a prepared query.
    int32_t code = -1;
    ok("DECLARE s CURSOR FOR SELECT x FROM other WHERE x NOT IN (SELECT a FROM t)");
    ok("OPEN s");
    ints("DROP TABLE t", &code);
    EXPECT_EQ(code, err_code_of(ERR_DROP_TAB_IN_CURSOR));
    ok("PREPARE q AS SELECT a FROM t");
    ok("DECLARE p CURSOR FOR q");
    ok("OPEN p");
    ints("TRUNCATE TABLE t", &code);
    EXPECT_EQ(code, in_cursor);

    // A table whose change closes the table a cursor reads (here the
    // parent of its foreign key) is held as well.
    ok("CREATE TABLE par (k INTEGER PRIMARY KEY)");
    ok("CREATE TABLE chi (r INTEGER REFERENCES par)");
    ok("DECLARE f CURSOR FOR SELECT r FROM chi");
    ok("OPEN f");
    ints("DROP TABLE par CASCADE", &code);
    EXPECT_EQ(code, err_code_of(ERR_DROP_TAB_IN_CURSOR));
    ok("DECLARE f CURSOR FOR SELECT r FROM chi");
    ok("OPEN f");
    ints("ALTER TABLE par ADD z INTEGER", &code);
    EXPECT_EQ(code, in_cursor);

    // Declared only: planned again at OPEN over the table as it is then.
    ok("DECLARE d CURSOR FOR SELECT a FROM t WHERE a < 3 ORDER BY a");
    ok("ALTER TABLE t DROP b");
    ok("OPEN d");
    EXPECT_EQ(ints("FETCH d"), (std::vector<int32_t>{1, 2}));
    ok("CLOSE d");
    ok("DECLARE e CURSOR FOR SELECT a FROM t");
    ok("DROP TABLE t");
    ints("OPEN e", &code);
    EXPECT_EQ(code, err_code_of(ERR_TAB_NO_EXIST));
}

TEST_F(CursorTest, QuotaRefusesDeclare) {
    b.session()->quota_limit[3] = 1;
    ok("DECLARE c1 CURSOR FOR SELECT a FROM t");
    int32_t code = 0;
    ints("DECLARE c2 CURSOR FOR SELECT a FROM t", &code);
    EXPECT_EQ(code, err_code_of(ERR_CURSOR_QUOTA));
    // The failed statement closed c1; its place is free again.
    ok("DECLARE c2 CURSOR FOR SELECT a FROM t");
}

ZVParam int_param(TypeID type, int64_t v) {
    ZVParam p{};
    p.type_id = type_num(type);
    switch (type) {
    case TypeID::TinyInt: var_set<int8_t>(&p.value, static_cast<int8_t>(v)); break;
    case TypeID::SmallInt: var_set<int16_t>(&p.value, static_cast<int16_t>(v)); break;
    case TypeID::Integer: var_set<int32_t>(&p.value, static_cast<int32_t>(v)); break;
    case TypeID::BigInt: var_set<int64_t>(&p.value, v); break;
    case TypeID::Double: var_set<double>(&p.value, static_cast<double>(v)); break;
    default: ADD_FAILURE();
    }
    return p;
}
ZVParam text_param(const char* s) {
    ZVParam p{};
    p.type_id = type_num(TypeID::Char);
    SetStrVar(&p.value, s, static_cast<uint32_t>(std::strlen(s)));
    return p;
}

TEST_F(CursorTest, PreparedParametersOfEachTypeAreBoundAndChecked) {
    ok("PREPARE byint AS SELECT a FROM t WHERE a = ?");
    ok("PREPARE bytext AS SELECT a FROM t WHERE b = ?");
    ok("PREPARE range AS SELECT a FROM t WHERE a > ? AND a < ? ORDER BY a");
    for (TypeID type : {TypeID::TinyInt, TypeID::SmallInt, TypeID::Integer, TypeID::BigInt, TypeID::Double}) {
        ZVParam p = int_param(type, 7);
        bind(&p, 1);
        EXPECT_EQ(ints("CALL byint"), (std::vector<int32_t>{7})) << static_cast<int>(type);
    }
    ZVParam text = text_param("12");
    bind(&text, 1);
    EXPECT_EQ(ints("CALL byint"), (std::vector<int32_t>{12}));
    ZVParam name = text_param("b9");
    bind(&name, 1);
    EXPECT_EQ(ints("CALL bytext"), (std::vector<int32_t>{9}));
    ZVParam two[2] = {int_param(TypeID::Integer, 3), int_param(TypeID::BigInt, 6)};
    bind(two, 2);
    EXPECT_EQ(ints("CALL range"), (std::vector<int32_t>{4, 5}));
    ZVParam null{};
    null.type_id = type_num(TypeID::Integer);
    bind(&null, 1);
    EXPECT_TRUE(ints("CALL byint").empty());
    // A value of a type that does not convert, and a parameter left out.
    struct Bad {
        ZVParam* params;
        uint32_t n;
        int32_t code;
    };
    ZVParam word = text_param("seven");
    for (const Bad& c : {Bad{&word, 1, err_code_of(ERR_DATA_FORMAT)}, Bad{two, 1, err_code_of(ERR_PARAM_TOO_FEW)},
                         Bad{nullptr, 0, err_code_of(ERR_PARAM_TOO_FEW)}}) {
        bind(c.params, c.n);
        int32_t code = 0;
        ints(c.params == two ? "CALL range" : "CALL byint", &code);
        EXPECT_EQ(code, c.code);
    }
    // A statement run at once types its '?' from the bound value.
    ZVParam direct = int_param(TypeID::BigInt, 30);
    bind(&direct, 1);
    EXPECT_EQ(ints("SELECT a FROM t WHERE a >= ?"), (std::vector<int32_t>{30}));
    bind(nullptr, 0);
    int32_t code = 0;
    ints("SELECT a FROM t WHERE a >= ?", &code);
    EXPECT_EQ(code, err_code_of(ERR_PARAM_TOO_FEW));
}

TEST_F(CursorTest, CursorTakesTheParametersOfItsPreparedQueryFromOpen) {
    ok("PREPARE over_n AS SELECT a FROM t WHERE a > ? ORDER BY a");
    ok("DECLARE c CURSOR FOR over_n");
    int32_t code = 0;
    ints("OPEN c", &code);
    EXPECT_EQ(code, err_code_of(ERR_CURSOR_ARG_COUNT));
    ok("DECLARE c CURSOR FOR over_n");
    ok("OPEN c(27)");
    EXPECT_EQ(ints("FETCH c"), (std::vector<int32_t>{28, 29, 30}));
    // A value that does not read as the parameter's type, and a type that
    // does not convert to it.
    ok("DECLARE d CURSOR FOR over_n");
    ints("OPEN d('x')", &code);
    EXPECT_EQ(code, err_code_of(ERR_DATA_FORMAT));
    ok("DECLARE d CURSOR FOR over_n");
    ints("OPEN d(DATE '2020-01-01')", &code);
    EXPECT_EQ(code, err_code_of(ERR_CURSOR_ARG_TYPE));
}

TEST_F(CursorTest, PreparedStatementFollowsItsTable) {
    ok("PREPARE s AS SELECT a FROM t WHERE a > 28");
    ok("COMMIT");
    EXPECT_EQ(ints("CALL s").size(), 2u);
    // New rows are read by the next run.
    fill(31, 31);
    ok("COMMIT");
    EXPECT_EQ(ints("CALL s").size(), 3u);
    // The table dropped and made again with other columns: planned anew.
    ok("DROP TABLE t");
    int32_t code = 0;
    ints("CALL s", &code);
    EXPECT_NE(code, 0);
    ok("CREATE TABLE t (z INTEGER, a INTEGER NOT NULL, b VARCHAR(10))");
    fill(29, 33);
    ok("COMMIT");
    // A stale plan would read the first stored column, z, left NULL.
    std::vector<int32_t> rows = ints("CALL s");
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<int32_t>{29, 30, 31, 32, 33}));
}

}  // namespace

namespace {

TEST_F(CursorTest, PreparedInsertRunsOnceAPlanManyTimes) {
    ok("PREPARE ins AS INSERT INTO t VALUES (?, ?)");
    for (int i = 100; i < 150; ++i) {
        ZVParam p[2] = {int_param(TypeID::Integer, i), text_param(("n" + std::to_string(i)).c_str())};
        bind(p, 2);
        ok("CALL ins");
        var_release(&p[1].value);
    }
    ZVParam one = int_param(TypeID::Integer, 7);
    bind(&one, 1);
    int32_t code = 0;
    ints("CALL ins", &code);
    EXPECT_EQ(code, err_code_of(ERR_PARAM_TOO_FEW));
    bind(nullptr, 0);
    std::vector<int32_t> rows = ints("SELECT a FROM t WHERE a >= 100 AND b >= 'n' ORDER BY a");
    ASSERT_EQ(rows.size(), 50u);
    EXPECT_EQ(rows.front(), 100);
    EXPECT_EQ(rows.back(), 149);
}

// The contexts of a tree and the bytes they have handed out and not
// taken back.
std::pair<int, uint64_t> tree_use(MemCtx* root) {
    std::pair<int, uint64_t> use{0, 0};
    mem_stats_walk(
        root,
        [](int, const MemStats& st, void* arg) {
            auto* u = static_cast<std::pair<int, uint64_t>*>(arg);
            ++u->first;
            u->second += st.bytes;
        },
        &use);
    return use;
}

// Failed executions between good ones of a prepared INSERT: each leaves
// no row, and the memory the executions reuse comes back to the plan, so
// the prepared statement does not grow with the rounds.
TEST_F(CursorTest, FailedPreparedInsertsLeaveNoRowAndNoMemoryBehind) {
    ok("PREPARE ins AS INSERT INTO t VALUES (?, ?)");
    const PrepStmt* prep = find_prepare(b.session(), "ins");
    ASSERT_NE(prep, nullptr);
    ZVParam null_a = int_param(TypeID::Integer, 0);
    var_set_null(&null_a.value);
    std::pair<int, uint64_t> use_at_start;
    constexpr int ROUNDS = 40;
    for (int i = 0; i < ROUNDS; ++i) {
        const struct {
            ZVParam a, b;
            bool good;
        } cases[] = {
            {int_param(TypeID::Integer, 1000 + i), text_param("g"), true},
            {null_a, text_param("null a"), false},
            {text_param("not a number"), text_param("g"), false},
        };
        for (const auto& c : cases) {
            ZVParam ps[2] = {c.a, c.b};
            bind(ps, 2);
            const SltReply r = b.run_statement("CALL ins");
            EXPECT_EQ(r.ok, c.good) << i << ": " << r.error;
            for (ZVParam& p : ps) var_release(&p.value);
        }
        if (i == 2) use_at_start = tree_use(prep->plan_ctx);
    }
    EXPECT_EQ(tree_use(prep->plan_ctx), use_at_start);
    bind(nullptr, 0);
    const std::vector<int32_t> rows = ints("SELECT a FROM t WHERE a >= 1000 ORDER BY a");
    ASSERT_EQ(rows.size(), static_cast<size_t>(ROUNDS));
    for (int i = 0; i < ROUNDS; ++i) EXPECT_EQ(rows[i], 1000 + i);
}

// A prepared UPDATE found by an index key, run many times with failed runs
// between good ones: a failed run changes nothing and leaves no memory
// behind, the next run starts clean, and a run that moves the row to
// another key leaves the index finding it under the new key only.
TEST_F(CursorTest, PreparedUpdatesByKeyRunCleanAfterFailedRuns) {
    ok("CREATE TABLE u (k INTEGER NOT NULL, v INTEGER)");
    ok("CREATE INDEX uk ON u (k)");
    ok("INSERT INTO u VALUES (1, 10), (2, 20), (3, 30)");
    ok("PREPARE add AS UPDATE u SET v = v + ? WHERE k = ?");
    ok("PREPARE move AS UPDATE u SET k = ?, v = v + 1 WHERE k = ?");
    const PrepStmt* prep = find_prepare(b.session(), "add");
    ASSERT_NE(prep, nullptr);
    ZVParam null_k = int_param(TypeID::Integer, 0);
    var_set_null(&null_k.value);
    std::pair<int, uint64_t> use_at_start;
    constexpr int ROUNDS = 30;
    for (int i = 0; i < ROUNDS; ++i) {
        const struct {
            const char* stmt;
            ZVParam a, b;
            bool good;
        } cases[] = {
            {"CALL add", int_param(TypeID::Integer, 1), int_param(TypeID::Integer, 1), true},
            {"CALL add", text_param("not a number"), int_param(TypeID::Integer, 1), false},
            {"CALL move", null_k, int_param(TypeID::Integer, 2 + i), false},
            {"CALL move", int_param(TypeID::Integer, 3 + i), int_param(TypeID::Integer, 2 + i), true},
            {"CALL add", int_param(TypeID::Integer, 100), int_param(TypeID::Integer, 3 + i), true},
        };
        for (const auto& c : cases) {
            ZVParam ps[2] = {c.a, c.b};
            bind(ps, 2);
            const SltReply r = b.run_statement(c.stmt);
            EXPECT_EQ(r.ok, c.good) << i << " " << c.stmt << ": " << r.error;
            for (ZVParam& p : ps) var_release(&p.value);
        }
        if (i == 2) use_at_start = tree_use(prep->plan_ctx);
    }
    EXPECT_EQ(tree_use(prep->plan_ctx), use_at_start);
    bind(nullptr, 0);
    // Row 1 got 1 a round. The row of k 2 moved up a key each round, 1
    // added by each move and 100 where it landed; the row of k 3 joined it
    // in the first round: both end at the last key.
    const std::string last = std::to_string(2 + ROUNDS);
    EXPECT_EQ(ints("SELECT v FROM u WHERE k = 1"), (std::vector<int32_t>{10 + ROUNDS}));
    EXPECT_EQ(ints("SELECT v FROM u WHERE k = " + last + " ORDER BY v"),
              (std::vector<int32_t>{20 + 101 * ROUNDS, 30 + 100 + 101 * (ROUNDS - 1)}));
    EXPECT_EQ(ints("SELECT k FROM u ORDER BY k"), (std::vector<int32_t>{1, 2 + ROUNDS, 2 + ROUNDS}));
}

}  // namespace

namespace {

// Indexes made and dropped between runs: the kept plans are made again,
// so a prepared INSERT keeps the new unique index (a duplicate fails, the
// index finds the rows), and a prepared point query neither misses rows
// nor reaches the dropped index.
TEST_F(CursorTest, PreparedStatementsFollowIndexesMadeAndDroppedBetweenRuns) {
    ok("CREATE TABLE pk (a INTEGER NOT NULL)");
    ok("INSERT INTO pk VALUES (1), (2)");
    ok("PREPARE ins AS INSERT INTO pk VALUES (?)");
    ok("PREPARE one AS SELECT a FROM pk WHERE a = ?");
    ZVParam k = int_param(TypeID::Integer, 100);
    bind(&k, 1);
    ok("CALL ins");
    EXPECT_EQ(ints("CALL one"), (std::vector<int32_t>{100}));
    ok("CREATE UNIQUE INDEX pka ON pk (a)");
    k = int_param(TypeID::Integer, 101);
    ok("CALL ins");
    int32_t code = 0;
    ints("CALL ins", &code);
    EXPECT_EQ(code, err_code_of(ERR_DUP_VAL_ON_INDEX));
    EXPECT_EQ(ints("CALL one"), (std::vector<int32_t>{101}));
    ok("DROP INDEX pk.pka");
    k = int_param(TypeID::Integer, 102);
    ok("CALL ins");
    ok("CALL ins");
    EXPECT_EQ(ints("CALL one"), (std::vector<int32_t>{102, 102}));
    bind(nullptr, 0);
    EXPECT_EQ(ints("SELECT a FROM pk ORDER BY a"), (std::vector<int32_t>{1, 2, 100, 101, 102, 102}));
}

// A repeated CALL text is run from its kept statement, which goes with its
// prepared statement: once dropped, the name is unknown; prepared again,
// the name runs the new statement.
TEST_F(CursorTest, RepeatedCallTextRunsTheStatementOfItsName) {
    ok("PREPARE q AS SELECT a FROM t WHERE a < 3");
    EXPECT_EQ(kept_call_request(b.session(), "CALL q", DIALECT_DEFAULT), nullptr);
    EXPECT_EQ(ints("CALL q").size(), 2u);
    EXPECT_NE(kept_call_request(b.session(), "CALL q", DIALECT_DEFAULT), nullptr);
    EXPECT_EQ(kept_call_request(b.session(), "CALL  q", DIALECT_DEFAULT), nullptr);
    EXPECT_EQ(ints("CALL q").size(), 2u);
    ok("DEALLOCATE q");
    EXPECT_EQ(kept_call_request(b.session(), "CALL q", DIALECT_DEFAULT), nullptr);
    int32_t code = 0;
    ints("CALL q", &code);
    EXPECT_EQ(code, err_code_of(ERR_PREPARE_NO_EXIST));
    ok("PREPARE q AS SELECT a FROM t WHERE a > 27");
    EXPECT_EQ(ints("CALL q").size(), 3u);
    EXPECT_EQ(ints("CALL q").size(), 3u);
}

// A kept CALL text answers only for a text of the same bytes, wherever in
// it another differs: at its first byte, in a whole word or in the last
// bytes (texts of 8 bytes and more compare word by word, shorter ones byte
// by byte).
TEST_F(CursorTest, AKeptCallTextAnswersOnlyItsOwnBytes) {
    ok("PREPARE ab AS SELECT a FROM t WHERE a < 3");
    ok("PREPARE abc AS SELECT a FROM t WHERE a < 3");
    ok("PREPARE longname_q AS SELECT a FROM t WHERE a < 3");
    const struct {
        const char* kept;
        std::vector<const char*> others;
    } cases[] = {
        {"CALL ab", {"DALL ab", "CALL ac", "CALL bb"}},
        {"CALL abc", {"DALL abc", "CALL abd", "CALL bbc"}},
        {"CALL longname_q", {"XALL longname_q", "CALL longnbme_q", "CALL longname_r", "CALL longname_Q"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept);
        EXPECT_EQ(ints(c.kept).size(), 2u);
        EXPECT_NE(kept_call_request(b.session(), c.kept, DIALECT_DEFAULT), nullptr);
        for (const char* o : c.others) EXPECT_EQ(kept_call_request(b.session(), o, DIALECT_DEFAULT), nullptr) << o;
    }
}

}  // namespace

namespace {

ZVParam named_int(const char* name, int32_t v) {
    ZVParam p = int_param(TypeID::Integer, v);
    p.name = name;
    return p;
}

// ":n" reads the bound value of ordinal n - 1 and ":name" the one of that
// name, whatever their order in the text or in the binding; a value left
// out is refused, never read as NULL.
TEST_F(CursorTest, PreparedNumberedAndNamedParametersBindOutOfOrder) {
    ok("PREPARE bynum AS SELECT a FROM t WHERE a < :1 AND a > :2 AND a <> :2 + 2 ORDER BY a");
    ok("PREPARE byname AS SELECT a FROM t WHERE a >= :lo AND a <= :hi AND a <> :lo + 1 ORDER BY a");
    ok("PREPARE pgap AS SELECT a FROM t WHERE a = :2");
    ok("PREPARE pmix AS SELECT a FROM t WHERE a > :1 AND a < :up ORDER BY a");
    ZVParam nums[2] = {int_param(TypeID::Integer, 12), int_param(TypeID::BigInt, 6)};
    bind(nums, 2);
    EXPECT_EQ(ints("CALL bynum"), (std::vector<int32_t>{7, 9, 10, 11}));
    EXPECT_EQ(ints("CALL pgap"), (std::vector<int32_t>{6}));
    ZVParam names[2] = {named_int("HI", 6), named_int("LO", 3)};
    bind(names, 2);
    EXPECT_EQ(ints("CALL byname"), (std::vector<int32_t>{3, 5, 6}));
    // Numbered values first, then the named ones.
    ZVParam both[2] = {int_param(TypeID::Integer, 2), named_int("UP", 5)};
    bind(both, 2);
    EXPECT_EQ(ints("CALL pmix"), (std::vector<int32_t>{3, 4}));
    // Run at once, the same markers read the request's values.
    bind(names, 2);
    EXPECT_EQ(ints("SELECT a FROM t WHERE a BETWEEN :lo AND :2 ORDER BY a"), (std::vector<int32_t>{3}));
    struct Missing {
        const char* run;
        ZVParam* params;
        uint32_t n;
        int32_t code;
    };
    ZVParam hi_only = named_int("HI", 6);
    for (const Missing& m : {Missing{"CALL pgap", nums, 1, err_code_of(ERR_PARAM_TOO_FEW)},
                             Missing{"CALL byname", &hi_only, 1, err_code_of(ERR_PARAM_TOO_FEW)},
                             Missing{"CALL byname", nums, 2, err_code_of(ERR_PARAM_NAME_MISSING)},
                             Missing{"SELECT a FROM t WHERE a = :lo", nums, 2, err_code_of(ERR_PARAM_NAME_MISSING)},
                             Missing{"SELECT a FROM t WHERE a = :3", nums, 2, err_code_of(ERR_PARAM_NUM_MISSING)}}) {
        bind(m.params, m.n);
        int32_t code = 0;
        ints(m.run, &code);
        EXPECT_EQ(code, m.code) << m.run;
    }
}

// A cursor over a prepared query takes one OPEN argument per slot: the
// numbered ones by ordinal, then the named ones in text order.
TEST_F(CursorTest, CursorOpenBindsNumberedAndNamedSlots) {
    ok("PREPARE gap AS SELECT a FROM t WHERE a > :2 ORDER BY a");
    ok("PREPARE named AS SELECT a FROM t WHERE a > :lo AND a < :hi ORDER BY a");
    ok("DECLARE c CURSOR FOR gap");
    int32_t code = 0;
    ints("OPEN c(1)", &code);
    EXPECT_EQ(code, err_code_of(ERR_CURSOR_ARG_COUNT));
    ok("DECLARE c CURSOR FOR gap");
    ok("OPEN c(100, 28)");
    EXPECT_EQ(ints("FETCH c"), (std::vector<int32_t>{29, 30}));
    ok("DECLARE d CURSOR FOR named");
    ok("OPEN d(2, 5)");
    EXPECT_EQ(ints("FETCH d"), (std::vector<int32_t>{3, 4}));
}

}  // namespace

namespace {

// Arithmetic over parameters that nothing types until they are bound works
// on the bound numbers, whatever their integer or floating types.
TEST_F(CursorTest, PreparedArithmeticOfUntypedParametersUsesTheBoundNumbers) {
    ok("PREPARE sum3 AS SELECT a FROM t WHERE a = :3 + :1 + :2");
    ok("PREPARE ops AS SELECT a FROM t WHERE a = ? + ? OR a = ? * ? OR a = ? - ? OR a = -? ORDER BY a");
    ZVParam three[3] = {int_param(TypeID::Integer, 4), int_param(TypeID::BigInt, 5), int_param(TypeID::SmallInt, 2)};
    bind(three, 3);
    EXPECT_EQ(ints("CALL sum3"), (std::vector<int32_t>{11}));
    ZVParam seven[7] = {int_param(TypeID::Integer, 4),  int_param(TypeID::Double, 5), int_param(TypeID::BigInt, 2),
                        int_param(TypeID::Integer, 3),  int_param(TypeID::SmallInt, 20),
                        int_param(TypeID::Integer, 7),  int_param(TypeID::Integer, -27)};
    bind(seven, 7);
    EXPECT_EQ(ints("CALL ops"), (std::vector<int32_t>{6, 9, 13, 27}));
}

}  // namespace
