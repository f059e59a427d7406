// SELECT run through the dispatcher on an internal session, and the result
// messages it and the other statements send, read back by a decoder of the
// message layout written here (not the server's encoder): the bytes of each
// message kind for a table of statements, OFFSET and LIMIT, the session's
// row count, the cancel byte, command ids.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/auth/auth_user.h"
#include "catalog/scan/cata_scan.h"
#include "exec/eval/param.h"
#include "ddl_fixture.h"
#include "net/net_internal.h"
#include "slt/slt_local.h"
#include "sql/plan/pl_stmt.h"
#include "sql/stmt/stmt_result.h"
#include "txn/lock/lock.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

// One decoded message.
struct Col {
    std::string name;
    int32_t type, mod, flags;
    bool operator==(const Col&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Col& c) {
    return o << c.name << " " << c.type << " " << c.mod << " " << c.flags;
}
using Cell = std::optional<std::string>;  // the bytes; nullopt for length 0
struct Msg {
    char kind = 0;
    std::vector<Col> cols;    // 'A'
    std::vector<Cell> cells;  // 'R'
    std::string text;         // 'I'
    uint32_t count = 0;       // 'U', 'D'
};

struct Bytes {
    const uint8_t* p;
    const uint8_t* end;
    uint32_t u32() {
        EXPECT_GE(end - p, 4);
        if (end - p < 4) throw std::runtime_error("cut");
        uint32_t v = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
        p += 4;
        return v;
    }
    std::string take(uint32_t n) {
        if (static_cast<uint64_t>(end - p) < n) throw std::runtime_error("cut");
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        return s;
    }
};

// Every message of a reply; a row has as many columns as the last 'A'.
std::vector<Msg> decode(const uint8_t* data, uint32_t len) {
    std::vector<Msg> out;
    Bytes b{data, data + len};
    size_t width = 0;
    while (b.p < b.end) {
        Msg m;
        m.kind = static_cast<char>(*b.p++);
        switch (m.kind) {
        case 'A': {
            const uint32_t n = b.u32();
            for (uint32_t i = 0; i < n; ++i) {
                Col c;
                c.name = b.take(b.u32());
                c.type = static_cast<int32_t>(b.u32());
                c.mod = static_cast<int32_t>(b.u32());
                c.flags = static_cast<int32_t>(b.u32());
                m.cols.push_back(c);
            }
            width = n;
            break;
        }
        case 'R':
            for (size_t i = 0; i < width; ++i) {
                const uint32_t n = b.u32();
                m.cells.push_back(n ? Cell(b.take(n)) : std::nullopt);
            }
            break;
        case 'I': m.text = b.take(b.u32()); break;
        case 'U':
        case 'D': m.count = b.u32(); break;
        default: throw std::runtime_error(std::string("unknown message ") + m.kind);
        }
        out.push_back(std::move(m));
    }
    return out;
}

std::string be32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
}

constexpr int32_t T_TINY = 3, T_INT = 5, T_BIG = 6, T_CHAR = 30;

class SelectTest : public SqlDbTest {
protected:
    SltLocalBackend b{DB, 1};

    SelectTest() {
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        ok("CREATE TABLE t (a INTEGER NOT NULL, b VARCHAR(10))");
        fill("T", 10);
    }

    void ok(const std::string& sql) {
        const SltReply r = b.run_statement(sql);
        ASSERT_TRUE(r.ok) << sql << ": " << r.error;
    }
    // Rows A = 1..n, B = 'b<A>' except NULL for every third row.
    void fill(const char* table, int n) {
        begin_command(false);
        CataTable* t = open_table(DB, table, LOCK_IX, -1);
        ASSERT_NE(t, nullptr);
        for (int i = 1; i <= n; ++i) {
            Record* r = new_cata_row(t);
            set_field_i4(r, t, "A", i);
            if (i % 3) set_field_str(r, t, "B", ("b" + std::to_string(i)).c_str());
            insert_table_row(&t->tab, r);
        }
        end_command();
    }
    // The messages of one statement, run as a request.
    std::vector<Msg> messages(const std::string& sql, SltReply* reply = nullptr) {
        const SltReply r = b.run_statement(sql);
        if (reply) *reply = r;
        uint32_t n = 0;
        const uint8_t* bytes = mem_conn_replies(b.session(), &n);
        return decode(bytes, n);
    }
    // The A column of every row of a query.
    std::vector<int32_t> a_values(const std::string& sql) {
        std::vector<int32_t> out;
        for (const Msg& m : messages(sql))
            if (m.kind == 'R') {
                const std::string& s = *m.cells.at(0);
                out.push_back(static_cast<int32_t>(static_cast<uint8_t>(s[0]) << 24 | static_cast<uint8_t>(s[1]) << 16 |
                                                   static_cast<uint8_t>(s[2]) << 8 | static_cast<uint8_t>(s[3])));
            }
        return out;
    }
};

TEST_F(SelectTest, MessagesOfStatements) {
    const Col a{"T.A", T_INT, -1, TARGET_TABLE_COL | TARGET_NOT_NULL};
    const Col bcol{"T.B", T_CHAR, 10, TARGET_TABLE_COL};
    struct Case {
        const char* sql;
        std::vector<Col> cols;
        std::vector<std::vector<Cell>> rows;
    } cases[] = {
        // Integer + widens to BIGINT; a small constant is a TINYINT.
        {"SELECT 7 AS x, 'ab', a + 1 FROM t WHERE a = 1",
         {{"X", T_TINY, -1, 0}, {"EXPR1", T_CHAR, 4, 0}, {"EXPR2", T_BIG, -1, 0}},
         {{std::string(1, 7), "ab", std::string(7, '\0') + '\2'}}},
        {"SELECT a, b FROM t WHERE a > 7 ORDER BY a DESC", {a, bcol}, {{be32(10), "b10"}, {be32(9), std::nullopt}, {be32(8), "b8"}}},
        {"SELECT b AS nick FROM t WHERE a = 2", {{"T.B%NICK", T_CHAR, 10, TARGET_TABLE_COL}}, {{"b2"}}},
        // The description comes also when no row follows.
        {"SELECT a FROM t WHERE a > 100", {a}, {}},
        {"SELECT a FROM t LIMIT 0 OFFSET 5", {a}, {}},
    };
    for (const Case& c : cases) {
        SltReply r;
        const std::vector<Msg> msgs = messages(c.sql, &r);
        ASSERT_TRUE(r.ok) << c.sql << ": " << r.error;
        ASSERT_EQ(msgs.size(), c.rows.size() + 1) << c.sql;
        EXPECT_EQ(msgs[0].kind, 'A') << c.sql;
        EXPECT_EQ(msgs[0].cols, c.cols) << c.sql;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(msgs[i + 1].kind, 'R') << c.sql;
            EXPECT_EQ(msgs[i + 1].cells, c.rows[i]) << c.sql << " row " << i;
        }
    }
    // A statement that fails sends nothing.
    SltReply r;
    EXPECT_TRUE(messages("SELECT nosuch FROM t", &r).empty());
    EXPECT_FALSE(r.ok);
}

TEST_F(SelectTest, OffsetLimitAndRowCount) {
    EXPECT_EQ(a_values("SELECT a FROM t ORDER BY a LIMIT 3 OFFSET 2"), (std::vector<int32_t>{3, 4, 5}));
    EXPECT_EQ(b.session()->row_count, 3);
    EXPECT_TRUE(b.session()->row_found);
    EXPECT_EQ(a_values("SELECT a FROM t ORDER BY a LIMIT 2 OFFSET 9"), (std::vector<int32_t>{10}));
    EXPECT_EQ(a_values("SELECT a FROM t WHERE a > 10"), (std::vector<int32_t>{}));
    EXPECT_EQ(b.session()->row_count, 0);
    EXPECT_FALSE(b.session()->row_found);
}

// Input bytes that a client sent meanwhile, read by the driver at its
// flush points.
std::deque<char> g_input;
int fake_test_input(DBC*) { return static_cast<int>(g_input.size()); }
void fake_read(DBC*, void* buf, uint32_t len) {
    ASSERT_EQ(len, 1u);
    ASSERT_FALSE(g_input.empty());
    *static_cast<char*>(buf) = g_input.front();
    g_input.pop_front();
}

TEST_F(SelectTest, CancelByteEndsTheResultAtAFlushPoint) {
    fill("T", 990);  // 1,000 rows
    DBCOps ops = *b.session()->ops;
    ops.test_input = fake_test_input;
    ops.read = fake_read;
    const DBCOps* saved = b.session()->ops;
    struct Case {
        const char* input;
        size_t rows;
    } cases[] = {{".", 200}, {"x.", 400}, {"x", 1000}, {"", 1000}};
    for (const Case& c : cases) {
        g_input.assign(c.input, c.input + std::strlen(c.input));
        mem_conn_empty(b.session());
        b.session()->ops = &ops;
        const SltReply r = b.run_statement("SELECT a FROM t");
        b.session()->ops = saved;
        EXPECT_TRUE(r.ok) << r.error;
        uint32_t n = 0;
        const uint8_t* bytes = mem_conn_replies(b.session(), &n);
        const auto msgs = decode(bytes, n);
        EXPECT_EQ(msgs.size(), c.rows + 1) << c.input;
        EXPECT_EQ(b.session()->row_count, static_cast<int64_t>(c.rows)) << c.input;
        EXPECT_TRUE(g_input.empty()) << c.input;
    }
}

// The messages statement execution sends for data changes and the column
// description's NUMERIC rule, written directly; the counts come after the
// rows, once the statement has ended.
TEST_F(SelectTest, MessageLayouts) {
    mem_conn_empty(b.session());
    Target ts[3] = {};
    ts[0].name = const_cast<char*>("N40");
    ts[0].type_id = 7;
    ts[0].mod = 40 << 16 | 2;
    ts[1].name = const_cast<char*>("N382");
    ts[1].type_id = 7;
    ts[1].mod = 38 << 16 | 2;
    ts[2].name = const_cast<char*>("N");
    ts[2].type_id = 7;
    ts[2].mod = -1;
    send_field_descri(ts, 3);
    ZVVar nulls[3] = {};
    send_row(b.session(), ts, 3, nulls);
    const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 0xF0, 0xF1, 0xF2, 0xF3, 0xFC, 0xFD, 0xFE, 0xFF};
    send_row_id(id);
    send_updated(3);
    send_deleted(70000);
    // The counts wait for the statement's end; nothing ends it here.
    send_held_counts(b.session());
    uint32_t n = 0;
    const uint8_t* bytes = mem_conn_replies(b.session(), &n);
    const auto msgs = decode(bytes, n);
    ASSERT_EQ(msgs.size(), 5u);
    EXPECT_EQ(msgs[0].cols, (std::vector<Col>{{"N40", 7, 0x00260006, 0}, {"N382", 7, 38 << 16 | 2, 0}, {"N", 7, 0x00260006, 0}}));
    // A NULL without a wire form: the length 0 and nothing more.
    EXPECT_EQ(msgs[1].cells, std::vector<Cell>(3, std::nullopt));
    EXPECT_EQ(msgs[2].kind, 'I');
    EXPECT_EQ(msgs[2].text, "AQIDBAUGBwjw8fLz/P3+/w==");
    EXPECT_EQ(msgs[3].kind, 'U');
    EXPECT_EQ(msgs[3].count, 3u);
    EXPECT_EQ(msgs[4].kind, 'D');
    EXPECT_EQ(msgs[4].count, 70000u);
}

// INSERT ... VALUES sends one 'I' per row carrying the stored row's id
// (the text SELECT ROWID gives for it), with RETURNING a result of the
// stored values before each; INSERT ... SELECT sends one 'U' with its count.
TEST_F(SelectTest, InsertMessages) {
    SltReply r;
    auto msgs = messages("INSERT INTO t VALUES (21, 'u'), (22, NULL)", &r);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(msgs.size(), 2u);
    std::vector<std::string> ids;
    for (const Msg& m : msgs) {
        EXPECT_EQ(m.kind, 'I');
        EXPECT_EQ(m.text.size(), 24u);
        EXPECT_EQ(m.text.substr(22), "==");
        ids.push_back(m.text);
    }
    EXPECT_EQ(b.session()->row_count, 2);
    auto rowid_of = [&](int a) {
        const auto rows = messages("SELECT ROWID FROM t WHERE a = " + std::to_string(a));
        return rows.size() == 2 && rows[1].cells.at(0) ? *rows[1].cells[0] : std::string("none");
    };
    EXPECT_EQ(rowid_of(21), ids[0]);
    EXPECT_EQ(rowid_of(22), ids[1]);
    EXPECT_NE(ids[0], ids[1]);

    msgs = messages("INSERT INTO t VALUES (23, 'v') RETURNING a + 1, b, ROWID", &r);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0].kind, 'A');
    ASSERT_EQ(msgs[0].cols.size(), 3u);
    EXPECT_EQ(msgs[0].cols[1], (Col{"T.B", T_CHAR, 10, TARGET_TABLE_COL}));
    EXPECT_EQ(msgs[1].kind, 'R');
    EXPECT_EQ(msgs[1].cells, (std::vector<Cell>{std::string(7, '\0') + '\x18', "v", msgs[2].text}));
    EXPECT_EQ(msgs[2].kind, 'I');
    EXPECT_EQ(rowid_of(23), msgs[2].text);

    ok("CREATE TABLE t2 (a INTEGER, b VARCHAR(10))");
    msgs = messages("INSERT INTO t2 SELECT a + 100, b FROM t WHERE a <= 5", &r);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].kind, 'U');
    EXPECT_EQ(msgs[0].count, 5u);
    EXPECT_EQ(b.session()->row_count, 5);
    EXPECT_EQ(a_values("SELECT a FROM t2 ORDER BY a"), (std::vector<int32_t>{101, 102, 103, 104, 105}));
}

// A multi-row INSERT with RETURNING answers the stored values of each row
// (a default, a converted text, a NULL, an expression) in the order of the
// rows, and then their row ids in the same order.
TEST_F(SelectTest, MultiRowInsertReturnsEveryRow) {
    ok("CREATE TABLE mret (a INTEGER NOT NULL, b VARCHAR(10) DEFAULT 'd')");
    SltReply r;
    const auto msgs =
        messages("INSERT INTO mret VALUES (1, DEFAULT), ('2', NULL), (1 + 2, 'c' || 'c') RETURNING a, b", &r);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(msgs.size(), 7u);
    EXPECT_EQ(msgs[0].kind, 'A');
    const std::vector<std::vector<Cell>> want = {{be32(1), "d"}, {be32(2), std::nullopt}, {be32(3), "cc"}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(msgs[1 + i].kind, 'R') << i;
        EXPECT_EQ(msgs[1 + i].cells, want[i]) << i;
        EXPECT_EQ(msgs[4 + i].kind, 'I') << i;
        const auto id = messages("SELECT ROWID FROM mret WHERE a = " + std::to_string(i + 1));
        ASSERT_EQ(id.size(), 2u) << i;
        EXPECT_EQ(id[1].cells.at(0), Cell(msgs[4 + i].text)) << i;
    }
}

// A data change that fails sends no count ('I', 'U' or 'D'), whether a row
// fails half-way or the commit that ends its statement refuses a deferred
// key; nothing it changed stays.
TEST_F(SelectTest, AFailedChangeSendsNoCount) {
    // A client that reads the counts of UPDATE and DELETE.
    b.session()->client_version = 201;
    ok("CREATE TABLE dp (k INTEGER PRIMARY KEY)");
    ok("CREATE TABLE dc (a INTEGER, pk INTEGER REFERENCES dp(k) DEFERRABLE INITIALLY DEFERRED)");
    ok("INSERT INTO dp VALUES (1), (2)");
    ok("INSERT INTO dc VALUES (1, 1)");
    const char* failing[] = {
        "INSERT INTO t VALUES (21, 'u'), (22, 'v'), (NULL, 'w')",
        "INSERT INTO dc VALUES (2, 2), (3, 3)",
        "INSERT INTO dc SELECT a, a + 5 FROM t WHERE a <= 3",
        "UPDATE dc SET pk = 9",
        "DELETE FROM dp",
    };
    for (const char* sql : failing) {
        SltReply r;
        const std::vector<Msg> msgs = messages(sql, &r);
        EXPECT_FALSE(r.ok) << sql;
        for (const Msg& m : msgs) EXPECT_TRUE(m.kind != 'I' && m.kind != 'U' && m.kind != 'D') << sql << ": " << m.kind;
    }
    EXPECT_EQ(a_values("SELECT a FROM t WHERE a > 10"), std::vector<int32_t>{});
    EXPECT_EQ(a_values("SELECT a FROM dc"), std::vector<int32_t>{1});
    EXPECT_EQ(a_values("SELECT pk FROM dc"), std::vector<int32_t>{1});
    EXPECT_EQ(a_values("SELECT k FROM dp ORDER BY k"), (std::vector<int32_t>{1, 2}));
    // The same statements that succeed send their counts.
    SltReply r;
    std::vector<Msg> msgs = messages("UPDATE dc SET pk = 2", &r);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].kind, 'U');
    EXPECT_EQ(msgs[0].count, 1u);
}

// A prepared INSERT run again and again keeps its memory between runs: each
// run stores and answers with its own values and row id, also after a run
// that failed, with a NULL parameter, with RETURNING, after the table was
// altered (planned again) and after it was dropped and made again.
TEST_F(SelectTest, PreparedInsertRunsAgain) {
    using Opt = std::optional<int32_t>;
    // CALL name with a and b bound as a request binds them; nullopt is NULL.
    auto call = [&](const char* name, Opt a, Opt bv, SltReply* r) {
        ZVParam ps[2] = {};
        ps[0].type_id = ps[1].type_id = T_INT;
        if (a) var_set<int32_t>(&ps[0].value, *a);
        if (bv) var_set<int32_t>(&ps[1].value, *bv);
        Thd* thd = curr_thd();
        thd->params = ps;
        thd->param_count = 2;
        auto msgs = messages(std::string("CALL ") + name, r);
        thd->params = nullptr;
        thd->param_count = 0;
        return msgs;
    };
    auto cell = [](Opt v) { return v ? Cell(be32(*v)) : Cell(); };
    auto rows = [&] {
        std::vector<std::vector<Cell>> out;
        for (const Msg& m : messages("SELECT a, b FROM pi ORDER BY a"))
            if (m.kind == 'R') out.push_back(m.cells);
        return out;
    };
    auto make = [&] {
        ok("CREATE TABLE pi (a INTEGER NOT NULL, b INTEGER)");
    };
    make();
    ok("PREPARE ins AS INSERT INTO pi (a, b) VALUES (?, ?)");
    ok("PREPARE ret AS INSERT INTO pi (a, b) VALUES (?, ?) RETURNING b, a");
    struct Step {
        const char* before;  // a statement run first, or null
        const char* name;
        Opt a, b;
        bool ok;
    } steps[] = {
        {nullptr, "ins", 1, 10, true},   {nullptr, "ins", {}, 11, false}, {nullptr, "ins", 2, {}, true},
        {nullptr, "ret", 3, 30, true},   {nullptr, "ret", {}, 31, false}, {nullptr, "ret", 4, {}, true},
        {"ALTER TABLE pi ADD c INTEGER", "ins", 5, 50, true},            {nullptr, "ret", 6, 60, true},
        {"DROP TABLE pi", "ins", 7, 70, false},                           {"", "ins", 8, {}, true},
        {nullptr, "ret", 9, 90, true},
    };
    for (const Step& st : steps) {
        const std::string what = std::string(st.name) + " " + std::to_string(st.a.value_or(-1));
        if (st.before && *st.before) ok(st.before);
        if (st.before && !*st.before) make();
        SltReply r;
        const std::vector<Msg> msgs = call(st.name, st.a, st.b, &r);
        ASSERT_EQ(r.ok, st.ok) << what << ": " << r.error;
        if (!st.ok) {
            for (const Msg& m : msgs) EXPECT_NE(m.kind, 'I') << what;
            continue;
        }
        const bool ret = std::string(st.name) == "ret";
        ASSERT_EQ(msgs.size(), ret ? 3u : 1u) << what;
        if (ret) {
            EXPECT_EQ(msgs[1].kind, 'R') << what;
            EXPECT_EQ(msgs[1].cells, (std::vector<Cell>{cell(st.b), cell(st.a)})) << what;
        }
        EXPECT_EQ(msgs.back().kind, 'I') << what;
        const auto id = messages("SELECT ROWID FROM pi WHERE a = " + std::to_string(*st.a));
        ASSERT_EQ(id.size(), 2u) << what;
        EXPECT_EQ(id[1].cells.at(0), Cell(msgs.back().text)) << what;
        EXPECT_EQ(b.session()->row_count, 1) << what;
        if (*st.a == 6) {
            EXPECT_EQ(rows(), (std::vector<std::vector<Cell>>{{cell(1), cell(10)}, {cell(2), {}}, {cell(3), cell(30)},
                                                             {cell(4), {}}, {cell(5), cell(50)}, {cell(6), cell(60)}}));
        }
    }
    EXPECT_EQ(rows(), (std::vector<std::vector<Cell>>{{cell(8), {}}, {cell(9), cell(90)}}));
}

// A prepared UPDATE by key run again and again: text parameters long
// enough to need a buffer, short ones and NULLs, a NULL number, a run that
// a CHECK on a column the statement does not set refuses, and RETURNING of
// every column; each run answers with and stores its own values.
TEST_F(SelectTest, PreparedUpdateRunsAgainWithTextAndNulls) {
    using Opt = std::optional<std::string>;
    ok("CREATE TABLE pu (k INTEGER, s VARCHAR(40), n INTEGER, CONSTRAINT pu_n CHECK (n IS NULL OR n < k * 10))");
    ok("CREATE INDEX pu_k ON pu (k)");
    ok("INSERT INTO pu VALUES (1, 'one', 1), (2, 'two', 2)");
    ok("PREPARE up AS UPDATE pu SET s = ?, n = n + ? WHERE k = ? RETURNING k, s, n");
    b.session()->client_version = 200;  // which reads the 'U' count
    auto num = [](std::optional<int32_t> v) { return v ? Cell(be32(*v)) : Cell(); };
    struct Step {
        Opt s;
        std::optional<int32_t> add;
        int32_t k;
        int code;                    // 0: the run succeeds
        std::vector<Cell> returned;  // k, s, n
    } steps[] = {
        {"a text longer than any inline value", 1, 1, 0, {be32(1), "a text longer than any inline value", be32(2)}},
        {std::nullopt, 1, 1, 0, {be32(1), {}, be32(3)}},
        {"short", 100, 1, 13008, {}},  // the CHECK refuses n = 103
        {"another text of some length here", 1, 2, 0, {be32(2), "another text of some length here", be32(3)}},
        {"x", std::nullopt, 2, 0, {be32(2), "x", {}}},
        {"the first row again, long as well", 2, 1, 0, {be32(1), "the first row again, long as well", be32(5)}},
    };
    for (const Step& st : steps) {
        const std::string what = st.s.value_or("NULL") + " " + std::to_string(st.k);
        ZVParam ps[3] = {};
        ps[0].type_id = T_CHAR;
        ps[1].type_id = ps[2].type_id = T_INT;
        if (st.s) SetStrVar(&ps[0].value, st.s->data(), static_cast<uint32_t>(st.s->size()));
        if (st.add) var_set<int32_t>(&ps[1].value, *st.add);
        var_set<int32_t>(&ps[2].value, st.k);
        Thd* thd = curr_thd();
        thd->params = ps;
        thd->param_count = 3;
        SltReply r;
        const std::vector<Msg> msgs = messages("CALL up", &r);
        thd->params = nullptr;
        thd->param_count = 0;
        var_release(&ps[0].value);
        EXPECT_EQ(r.code, st.code) << what << ": " << r.error;
        if (st.code) continue;
        ASSERT_EQ(msgs.size(), 3u) << what;
        EXPECT_EQ(msgs[1].cells, st.returned) << what;
        EXPECT_EQ(msgs[2].kind, 'U') << what;
        EXPECT_EQ(msgs[2].count, 1u) << what;
    }
    std::vector<std::vector<Cell>> rows;
    for (const Msg& m : messages("SELECT k, s, n FROM pu ORDER BY k"))
        if (m.kind == 'R') rows.push_back(m.cells);
    EXPECT_EQ(rows, (std::vector<std::vector<Cell>>{{be32(1), "the first row again, long as well", be32(5)},
                                                   {be32(2), "x", num(std::nullopt)}}));
}

// A ROWID read in a query stays its row's while the scan that read it
// moves on: through joins, sorts, DISTINCT, index lookups and RETURNING,
// each row's ROWID is the one its INSERT answered with.
TEST_F(SelectTest, RowIdsStayWithTheirRows) {
    ok("CREATE TABLE r (a INTEGER, b VARCHAR(20))");
    std::map<int32_t, std::string> ids;
    for (int32_t a = 1; a <= 8; ++a) {
        const auto msgs = messages("INSERT INTO r VALUES (" + std::to_string(a) + ", 'b" + std::to_string(9 - a) + "')");
        ASSERT_EQ(msgs.size(), 1u);
        ids[a] = msgs[0].text;
    }
    auto int_of = [](const std::string& s) {
        return static_cast<int32_t>(static_cast<uint8_t>(s[0]) << 24 | static_cast<uint8_t>(s[1]) << 16 |
                                    static_cast<uint8_t>(s[2]) << 8 | static_cast<uint8_t>(s[3]));
    };
    struct Case {
        const char* before;  // a statement run first, or null
        const char* sql;     // rows of (a, ROWID) pairs
        size_t rows;
    } cases[] = {
        {nullptr, "SELECT a, ROWID FROM r", 8},
        {nullptr, "SELECT a, ROWID FROM r ORDER BY b", 8},
        {nullptr, "SELECT x.a, x.ROWID, y.a, y.ROWID FROM r x, r y WHERE x.a < 4 AND y.a < 4", 9},
        {nullptr, "SELECT x.a, x.ROWID, y.a, y.ROWID FROM r x, r y WHERE x.a = y.a + 1 ORDER BY y.b", 7},
        {nullptr, "SELECT q.a, q.id FROM (SELECT a, ROWID id FROM r WHERE a > 4) q ORDER BY q.a DESC", 4},
        {"CREATE INDEX r_a ON r (a)", "SELECT a, ROWID FROM r WHERE a = 3", 1},
        {nullptr, "SELECT a, ROWID FROM r WHERE a BETWEEN 2 AND 6 ORDER BY b", 5},
        {nullptr, "SELECT x.a, x.ROWID, y.a, y.ROWID FROM r x, r y WHERE y.a = x.a AND x.a < 3", 2},
        {nullptr, "UPDATE r SET b = 'u' WHERE a >= 6 RETURNING a, ROWID", 3},
        {nullptr, "DELETE FROM r WHERE a = 2 RETURNING a, ROWID", 1},
    };
    for (const Case& c : cases) {
        if (c.before) ok(c.before);
        SltReply r;
        const auto msgs = messages(c.sql, &r);
        ASSERT_TRUE(r.ok) << c.sql << ": " << r.error;
        size_t rows = 0;
        for (const Msg& m : msgs) {
            if (m.kind != 'R') continue;
            ++rows;
            ASSERT_EQ(m.cells.size() % 2, 0u) << c.sql;
            for (size_t i = 0; i < m.cells.size(); i += 2) {
                ASSERT_TRUE(m.cells[i] && m.cells[i + 1]) << c.sql;
                EXPECT_EQ(*m.cells[i + 1], ids[int_of(*m.cells[i])]) << c.sql << ": a = " << int_of(*m.cells[i]);
            }
        }
        EXPECT_EQ(rows, c.rows) << c.sql;
    }
}

// UPDATE and DELETE send their row count ('U', 'D') to clients of VERSION
// 200 and above only; RETURNING sends the new values of an UPDATE and the
// old values of a DELETE before it.
TEST_F(SelectTest, UpdateAndDeleteMessages) {
    struct Case {
        int32_t version;
        const char* sql;
        char kind;
        uint32_t count;
    } cases[] = {
        {200, "UPDATE t SET b = 'u' WHERE a <= 3", 'U', 3},
        {200, "UPDATE t SET b = 'u' WHERE a > 100", 'U', 0},
        {199, "UPDATE t SET b = 'v' WHERE a <= 3", 0, 3},
        {200, "DELETE FROM t WHERE a = 10", 'D', 1},
        {199, "DELETE FROM t WHERE a = 9", 0, 1},
        {200, "DELETE FROM t WHERE a > 100", 'D', 0},
    };
    for (const Case& c : cases) {
        b.session()->client_version = c.version;
        SltReply r;
        const auto msgs = messages(c.sql, &r);
        ASSERT_TRUE(r.ok) << c.sql << ": " << r.error;
        ASSERT_EQ(msgs.size(), c.kind ? 1u : 0u) << c.sql;
        if (c.kind) {
            EXPECT_EQ(msgs[0].kind, c.kind) << c.sql;
            EXPECT_EQ(msgs[0].count, c.count) << c.sql;
        }
        EXPECT_EQ(b.session()->row_count, c.count) << c.sql;
        EXPECT_EQ(b.session()->row_found, c.count > 0) << c.sql;
    }
    EXPECT_EQ(a_values("SELECT a FROM t WHERE b = 'v' ORDER BY a"), (std::vector<int32_t>{1, 2, 3}));

    b.session()->client_version = 200;
    SltReply r;
    auto msgs = messages("UPDATE t SET a = a * 10, b = 'n' WHERE a = 2 RETURNING a, b", &r);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0].kind, 'A');
    EXPECT_EQ(msgs[1].cells, (std::vector<Cell>{be32(20), "n"}));
    EXPECT_EQ(msgs[2].kind, 'U');
    msgs = messages("DELETE FROM t WHERE a = 20 RETURNING a, b", &r);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[1].cells, (std::vector<Cell>{be32(20), "n"}));
    EXPECT_EQ(msgs[2].kind, 'D');
    EXPECT_EQ(msgs[2].count, 1u);
    EXPECT_EQ(a_values("SELECT a FROM t WHERE a = 20 OR a = 2"), (std::vector<int32_t>{}));
}

// A value too long for its CHAR column is cut (with a warning) while
// str_trunc_warning is on and refused with error 17090 while it is off,
// whichever statement brings it; never cut silently.
TEST_F(SelectTest, TooLongCharValuesFollowTheTruncationSetting) {
    struct Restore {
        bool saved = g_str_trunc_warning;
        ~Restore() { g_str_trunc_warning = saved; }
    } restore;
    ok("CREATE TABLE t2 (a INTEGER, b VARCHAR(10))");
    auto b_of = [&](const char* table, int a) {
        const auto msgs = messages(std::string("SELECT b FROM ") + table + " WHERE a = " + std::to_string(a));
        return msgs.size() == 2 && msgs[1].cells.at(0) ? *msgs[1].cells[0] : std::string("none");
    };
    const char* const statements[] = {
        "INSERT INTO t VALUES (50, 'abcdefghijkl')",
        "UPDATE t SET b = 'abcdefghijkl' || a WHERE a = 1",
        "INSERT INTO t2 SELECT a, 'abcdefghijkl' || a FROM t WHERE a = 2",
    };
    g_str_trunc_warning = false;
    for (const char* sql : statements) {
        SltReply r;
        messages(sql, &r);
        EXPECT_EQ(r.code, 17090) << sql;
    }
    EXPECT_EQ(b_of("t", 50), "none");
    EXPECT_EQ(b_of("t", 1), "b1");
    EXPECT_EQ(b_of("t2", 2), "none");
    g_str_trunc_warning = true;
    for (const char* sql : statements) {
        SltReply r;
        messages(sql, &r);
        EXPECT_TRUE(r.ok) << sql << ": " << r.error;
    }
    EXPECT_EQ(b_of("t", 50), "abcdefghij");
    EXPECT_EQ(b_of("t", 1), "abcdefghij");
    EXPECT_EQ(b_of("t2", 2), "abcdefghij");
}

}  // namespace

// A user without rights reads nothing; a column right lets exactly the
// columns it names be read; a table read as a whole (COUNT(*), ROWID)
// needs the table's right.
TEST_F(SelectTest, ReadingATableNeedsItsRightOrTheRightOfEveryColumnItReads) {
    begin_command(false);
    const int32_t guest = sys_create_user(DB, "READER", nullptr, "Secret9", true, nullptr, 0, 0, false, false, nullptr,
                                          default_quota());
    end_command();
    commit_trans();
    ASSERT_GT(guest, 0);
    begin_command(true);
    const auto tid = static_cast<int32_t>(open_table(DB, "T", LOCK_IS, -1)->tab.id);
    end_command();
    commit_trans();
    auto code_as_guest = [&](const char* sql) {
        SltLocalBackend g(DB, 1);
        g.session()->user_id = static_cast<uint32_t>(guest);
        const SltReply r = g.run_statement(sql);
        return r.ok ? 0 : r.code;
    };
    const char* const reads[] = {"SELECT a FROM t", "SELECT b FROM t", "SELECT a FROM t WHERE b IS NULL",
                                 "SELECT COUNT(*) FROM t", "SELECT ROWID FROM t"};
    for (const char* sql : reads) EXPECT_EQ(code_as_guest(sql), 18012) << "no right: " << sql;
    // Each table inside a join is tested on its own.
    const char* join = "SELECT x.a FROM t x JOIN t y ON x.a = y.a";
    EXPECT_EQ(code_as_guest(join), 18012);
    auto grant = [&](int32_t obj, int8_t type) {
        begin_command(false);
        sys_grant(DB, INTERNAL_USER_ID, INTERNAL_USER_ID, "READER", obj, type, 0x1, false);
        end_command();
        commit_trans();
    };
    grant(column_auth_id(tid, 0), AOBJ_COLUMN);
    const int with_column_a[] = {0, 18012, 18012, 18012, 18012};
    for (size_t i = 0; i < std::size(reads); ++i)
        EXPECT_EQ(code_as_guest(reads[i]), with_column_a[i]) << "column A: " << reads[i];
    grant(tid, AOBJ_TABLE);
    for (const char* sql : reads) EXPECT_EQ(code_as_guest(sql), 0) << "table right: " << sql;
    EXPECT_NE(code_as_guest(join), 18012);
}
