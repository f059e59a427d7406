// GET_DDL writes statements that make the objects again: each object is
// dropped and made again from its text, which then gives the same text,
// and the remade table keeps its constraints. Kinds without a text, an
// unknown kind word and a missing object give NULL, never an error.
#include <gtest/gtest.h>

#include <string>

#include "ddl_fixture.h"
#include "slt/slt_local.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

// Makes tables, indexes, a view and a sequence through SQL, reads their texts back with GET_DDL,
// drops the objects, runs the texts and compares what comes out. The helpers all go through sql(),
// which opens a session of its own for each statement, so the tests carry state from one step to
// the next in the database alone. Texts must be read before the drop and run in order of
// dependence: a referenced table before the one that refers to it, a table before its indexes and
// view. Partitions are also compared through the catalog rows, since two equal texts alone would
// not show what was made.
class GetDdlTest : public SqlDbTest {
protected:
    GetDdlTest() : SqlDbTest(false) {}

    // The prefix test is case-sensitive: a query must start with SELECT in capitals, with no space
    // before it, to go through run_query.
    static SltReply sql(const std::string& text) {
        SltLocalBackend b(DB, 1);
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        return text.rfind("SELECT", 0) == 0 ? b.run_query(text) : b.run_statement(text);
    }
    // ASSERT_TRUE returns from this helper alone: the calling test is marked failed but runs on
    // with its next line.
    static void ok(const std::string& text) {
        const SltReply r = sql(text);
        ASSERT_TRUE(r.ok) << text << ": " << r.error;
    }
    // GET_DDL's one value, "NULL" for none.
    static std::string ddl(const std::string& kind, const std::string& name) {
        // Both arguments are pasted between quotes as they are, so they must hold no single quote,
        // and an SQL NULL cannot be passed this way.
        const SltReply r = sql("SELECT GET_DDL('" + kind + "', '" + name + "')");
        EXPECT_TRUE(r.ok) << kind << " " << name << ": " << r.error;
        // "?" equals neither a real text nor "NULL", so a failed query cannot pass for a missing
        // object.
        if (!r.ok || r.rows.size() != 1 || r.rows[0].size() != 1) return "?";
        return r.rows[0][0].is_null ? "NULL" : r.rows[0][0].text;
    }
    // The catalog rows that describe a table's partitions and its indexes'
    // partitions, one text each, without ids and stores.
    static std::string parti_rows(const std::string& table) {
        // The id is looked up by name in each query, because the remade table is a new object. The
        // name is compared as a string and so must be written as the catalog stores it, such as GR
        // for gr.
        const std::string tid = "(SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = '" + table + "')";
        // The ORDER BY clauses make the dump comparable as one string. The LEFT JOIN keeps an
        // index that has no partition rows, with NULL in the partition columns.
        const std::string queries[] = {
            "SELECT PARTI_TYPE, PARTI_NUM, PARTI_KEY, SUBPARTI_TYPE, SUBPARTI_NUM, SUBPARTI_KEY, AUTO_PARTI_TYPE, "
            "AUTO_PARTI_SPAN FROM SYS_TABLES WHERE TABLE_NAME = '" + table + "'",
            "SELECT PARTI_NO, PARTI_NAME, PARTI_VAL FROM SYS_PARTIS WHERE TABLE_ID = " + tid + " ORDER BY PARTI_NO",
            "SELECT SUBPARTI_NO, SUBPARTI_NAME, SUBPARTI_VAL FROM SYS_SUBPARTIS WHERE TABLE_ID = " + tid +
                " ORDER BY SUBPARTI_NO",
            "SELECT i.INDEX_NAME, i.PARTI_TYPE, i.PARTI_NUM, i.PARTI_KEY, i.IS_LOCAL, i.SUBPARTI_TYPE, i.SUBPARTI_NUM, "
            "i.SUBPARTI_KEY, p.PARTI_NO, p.PARTI_NAME, p.PARTI_VAL FROM SYS_INDEXES i LEFT JOIN SYS_IDX_PARTIS p ON "
            "p.INDEX_ID = i.INDEX_ID WHERE i.TABLE_ID = " +
                tid + " ORDER BY i.INDEX_NAME, p.PARTI_NO",
            "SELECT i.INDEX_NAME, s.SUBPARTI_NO, s.SUBPARTI_NAME, s.SUBPARTI_VAL FROM SYS_INDEXES i JOIN "
            "SYS_IDX_SUBPARTIS s ON s.INDEX_ID = i.INDEX_ID WHERE i.TABLE_ID = " +
                tid + " ORDER BY i.INDEX_NAME, s.SUBPARTI_NO",
        };
        std::string out;
        for (const std::string& q : queries) {
            const SltReply r = sql(q);
            if (!r.ok) return q + ": " + r.error;
            for (const auto& row : r.rows) {
                for (const auto& cell : row) out += (cell.is_null ? std::string("NULL") : cell.text) + "|";
                out += "\n";
            }
            // The separator is written even for a query without rows, so a row cannot move from
            // one query's part to the next unnoticed.
            out += "--\n";
        }
        return out;
    }
};

TEST_F(GetDdlTest, TextsMakeTheObjectsAgain) {
    ok("CREATE TABLE gp(k INTEGER PRIMARY KEY, n VARCHAR(20) NOT NULL UNIQUE, s BIGINT IDENTITY(7, 3))");
    ok("CREATE TABLE gt(a INTEGER DEFAULT 3 NOT NULL, b NUMERIC(10,2), c CHAR(4), f VARCHAR, g VARCHAR(7) DEFAULT 'x''y', "
       "k INTEGER, CONSTRAINT gck CHECK (a > 0), CONSTRAINT gfk FOREIGN KEY (k) REFERENCES gp(k) ON DELETE CASCADE)");
    ok("CREATE INDEX gti ON gt(b, c)");
    ok("CREATE UNIQUE INDEX gtu ON gt(UPPER(c))");
    ok("CREATE VIEW gv AS SELECT a, (a > 2) AS big FROM gt");
    ok("CREATE SEQUENCE gs START WITH 10 INCREMENT BY -5 MINVALUE -100 MAXVALUE 1000 CYCLE");
    // Hands out 10, so with the step of -5 the next value is 5.
    ok("SELECT gs.NEXTVAL");

    // Kind words and names come in both cases on purpose, and an index is named through its table.
    const std::string gp = ddl("TABLE", "gp"), gt = ddl("table", "GT"), gti = ddl("INDEX", "GT.GTI"),
                      gtu = ddl("INDEX", "gt.gtu"), gv = ddl("VIEW", "GV"), gs = ddl("SEQUENCE", "GS");
    for (const std::string* t : {&gp, &gt, &gti, &gtu, &gv, &gs}) ASSERT_NE(*t, "NULL");
    EXPECT_NE(gt.find("CHECK"), std::string::npos) << gt;
    EXPECT_NE(gt.find("ON DELETE CASCADE"), std::string::npos) << gt;
    // The space after 5 keeps a value such as 50 from matching.
    EXPECT_NE(gs.find("START WITH 5 "), std::string::npos) << "the next value to hand out: " << gs;
    EXPECT_NE(gp.find("\"S\" BIGINT IDENTITY(7, 3)"), std::string::npos) << gp;

    // The view goes before the table it reads, and gt before gp, which its foreign key refers to.
    // The indexes go with gt.
    ok("DROP VIEW gv");
    ok("DROP TABLE gt");
    ok("DROP TABLE gp");
    ok("DROP SEQUENCE gs");
    for (const std::string* t : {&gp, &gt, &gti, &gtu, &gv, &gs}) ok(*t);
    EXPECT_EQ(ddl("TABLE", "GP"), gp);
    EXPECT_EQ(ddl("TABLE", "GT"), gt);
    EXPECT_EQ(ddl("INDEX", "GT.GTI"), gti);
    EXPECT_EQ(ddl("INDEX", "GT.GTU"), gtu);
    EXPECT_EQ(ddl("VIEW", "GV"), gv);
    EXPECT_EQ(ddl("SEQUENCE", "GS"), gs);

    // The remade objects hold: the default, the check, the key, the
    // unique function key and the sequence's next value.
    ok("INSERT INTO gp(k, n) VALUES (1, 'one')");
    EXPECT_EQ(sql("SELECT s FROM gp").rows.at(0).at(0).text, "7") << "the remade serial column";
    // Column a is left out and takes its default 3, which passes the check; k = 1 has its row in
    // gp.
    ok("INSERT INTO gt(b, c, k) VALUES (1.5, 'ab', 1)");
    EXPECT_FALSE(sql("INSERT INTO gt(a) VALUES (0)").ok);
    // UPPER gives 'AB' for the stored 'ab' too, so the function key is a duplicate. The default a
    // and the NULL k break no other constraint.
    EXPECT_FALSE(sql("INSERT INTO gt(c) VALUES ('AB')").ok);
    // No row of gp has k = 2, so the foreign key refuses it.
    EXPECT_FALSE(sql("INSERT INTO gt(k) VALUES (2)").ok);
    const SltReply r = sql("SELECT a, big, gs.NEXTVAL FROM gv");
    ASSERT_TRUE(r.ok) << r.error;
    // One row: the three refused inserts left nothing behind.
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0].text, "3");
    EXPECT_EQ(r.rows[0][2].text, "5");
}

// A partitioned table's text, run on a fresh database object, makes the
// same partition rows, of the table and of its indexes, and the same text.
TEST_F(GetDdlTest, PartitionClausesMakeTheSamePartitions) {
    const struct {
        const char* table;
        const char* create;
        const char* indexes[2];
    } cases[] = {
        {"GR",
         "CREATE TABLE gr(a INTEGER, \"b c\" VARCHAR(8)) PARTITION BY RANGE (a, \"b c\") PARTITIONS "
         "((MAXVALUES), \"lo w\" VALUES LESS THAN (10, 'x''y'), (20, 'a'))",
         {"CREATE INDEX gra ON gr(a)", "CREATE UNIQUE INDEX gru ON gr(\"b c\")"}},
        {"GL",
         "CREATE TABLE gl(a INTEGER, b CHAR(2)) PARTITION BY LIST (b) PARTITIONS ((OTHERVALUES), ('x'), q VALUES "
         "('y')) SUBPARTITION BY HASH (a) SUBPARTITIONS 3",
         {"CREATE INDEX glb ON gl(b, a)",
          "CREATE INDEX gla ON gl(a) GLOBAL PARTITION BY RANGE (a) PARTITIONS ((0), (MAXVALUES))"}},
        {"GH", "CREATE TABLE gh(a INTEGER, b INTEGER) PARTITION BY HASH (a) PARTITIONS (h1, \"h 2\")",
         {"CREATE INDEX ghb ON gh(b) GLOBAL", "CREATE INDEX gha ON gh(b) GLOBAL PARTITION BY HASH (b) PARTITIONS 2"}},
        {"GI",
         "CREATE TABLE gi(d DATE, v INTEGER) PARTITION BY RANGE (d) INTERVAL 3 MONTH PARTITIONS (('2020-01-01')) "
         "SUBPARTITION BY RANGE (v) SUBPARTITIONS ((0), (MAXVALUES))",
         {"CREATE INDEX giv ON gi(v, d) GLOBAL PARTITION BY LIST (v) PARTITIONS ((1), (OTHERVALUES))",
          "CREATE INDEX gid ON gi(d) GLOBAL PARTITION BY LIST (v) PARTITIONS ((1), (OTHERVALUES)) SUBPARTITION BY "
          "RANGE (d) SUBPARTITIONS ((MAXVALUES), \"s 1\" VALUES LESS THAN ('2021-01-01'))"}},
        {"GY", "CREATE TABLE gy(d DATETIME) PARTITION BY RANGE (d) INTERVAL 2 YEAR PARTITIONS (('2020-01-01'))",
         {nullptr, nullptr}},
    };
    for (const auto& c : cases) {
        ok(c.create);
        std::vector<std::string> indexes;
        for (const char* i : c.indexes)
            if (i) ok(i);
        // The date lies past the one declared bound, 2020-01-01, so the row needs a partition made
        // by the interval. It goes in before the catalog rows and the text are read, so that both
        // cover that partition.
        if (std::string(c.table) == "GI") ok("INSERT INTO gi VALUES ('2021-05-05', 1)");
        const std::string rows = parti_rows(c.table);
        const std::string text = ddl("TABLE", c.table);
        ASSERT_NE(text, "NULL") << c.table;
        for (const char* i : c.indexes)
            if (i) {
                const std::string stmt(i);
                // Cuts the index name out of its statement: it starts 6 characters on, after
                // "INDEX ", and ends at the next space. "CREATE UNIQUE INDEX gru ON ..." gives
                // gru, asked for as GR.gru.
                const size_t at = stmt.find("INDEX ") + 6;
                indexes.push_back(ddl("INDEX", std::string(c.table) + "." + stmt.substr(at, stmt.find(' ', at) - at)));
            }
        ok(std::string("DROP TABLE ") + c.table);
        ok(text);
        for (const std::string& i : indexes) ok(i);
        EXPECT_EQ(parti_rows(c.table), rows) << text;
        EXPECT_EQ(ddl("TABLE", c.table), text);
    }
}

TEST_F(GetDdlTest, OtherKindsAndMissingObjectsGiveNull) {
    ok("CREATE TABLE gn(a INTEGER)");
    // Table GN exists, so the kinds paired with it give NULL because of the kind, or because GN is
    // no view and names no index.
    const struct {
        const char* kind;
        const char* name;
    } cases[] = {
        {"PROCEDURE", "GN"}, {"PACKAGE", "GN"}, {"UDT", "GN"}, {"TABLESPACE", "GN"}, {"DATABASE", "GN"},
        {"NO SUCH KIND", "GN"}, {"", ""}, {"TABLE", "NOSUCH"}, {"VIEW", "GN"}, {"INDEX", "GN"},
        {"INDEX", "GN.NOSUCH"}, {"SCHEMA", "NOSUCH"},
    };
    // ddl() also expects the query itself to succeed, so an error fails the case as well.
    for (const auto& c : cases) EXPECT_EQ(ddl(c.kind, c.name), "NULL") << c.kind << " " << c.name;
    const SltReply r = sql("SELECT GET_DDL(NULL, 'GN'), GET_DDL('TABLE', NULL)");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.rows[0][0].is_null && r.rows[0][1].is_null);
}

}  // namespace
