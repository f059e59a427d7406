// GET_DDL writes statements that make the objects again: each object is
// dropped and made again from its text, which then gives the same text,
// and the remade table keeps its constraints. Kinds without a text, an
// unknown kind word and a missing object give NULL, never an error.
#include <gtest/gtest.h>

#include <string>

#include "ddl_fixture.h"
#include "slt/slt_local.h"

namespace {

class GetDdlTest : public SqlDbTest {
protected:
    GetDdlTest() : SqlDbTest(false) {}

    static SltReply sql(const std::string& text) {
        SltLocalBackend b(DB, 1);
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        return text.rfind("SELECT", 0) == 0 ? b.run_query(text) : b.run_statement(text);
    }
    static void ok(const std::string& text) {
        const SltReply r = sql(text);
        ASSERT_TRUE(r.ok) << text << ": " << r.error;
    }
    // GET_DDL's one value, "NULL" for none.
    static std::string ddl(const std::string& kind, const std::string& name) {
        const SltReply r = sql("SELECT GET_DDL('" + kind + "', '" + name + "')");
        EXPECT_TRUE(r.ok) << kind << " " << name << ": " << r.error;
        if (!r.ok || r.rows.size() != 1 || r.rows[0].size() != 1) return "?";
        return r.rows[0][0].is_null ? "NULL" : r.rows[0][0].text;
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
    ok("SELECT gs.NEXTVAL");

    const std::string gp = ddl("TABLE", "gp"), gt = ddl("table", "GT"), gti = ddl("INDEX", "GT.GTI"),
                      gtu = ddl("INDEX", "gt.gtu"), gv = ddl("VIEW", "GV"), gs = ddl("SEQUENCE", "GS");
    for (const std::string* t : {&gp, &gt, &gti, &gtu, &gv, &gs}) ASSERT_NE(*t, "NULL");
    EXPECT_NE(gt.find("CHECK"), std::string::npos) << gt;
    EXPECT_NE(gt.find("ON DELETE CASCADE"), std::string::npos) << gt;
    EXPECT_NE(gs.find("START WITH 5 "), std::string::npos) << "the next value to hand out: " << gs;
    EXPECT_NE(gp.find("\"S\" BIGINT IDENTITY(7, 3)"), std::string::npos) << gp;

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
    ok("INSERT INTO gt(b, c, k) VALUES (1.5, 'ab', 1)");
    EXPECT_FALSE(sql("INSERT INTO gt(a) VALUES (0)").ok);
    EXPECT_FALSE(sql("INSERT INTO gt(c) VALUES ('AB')").ok);
    EXPECT_FALSE(sql("INSERT INTO gt(k) VALUES (2)").ok);
    const SltReply r = sql("SELECT a, big, gs.NEXTVAL FROM gv");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0].text, "3");
    EXPECT_EQ(r.rows[0][2].text, "5");
}

TEST_F(GetDdlTest, OtherKindsAndMissingObjectsGiveNull) {
    ok("CREATE TABLE gn(a INTEGER)");
    const struct {
        const char* kind;
        const char* name;
    } cases[] = {
        {"PROCEDURE", "GN"}, {"PACKAGE", "GN"}, {"UDT", "GN"}, {"TABLESPACE", "GN"}, {"DATABASE", "GN"},
        {"NO SUCH KIND", "GN"}, {"", ""}, {"TABLE", "NOSUCH"}, {"VIEW", "GN"}, {"INDEX", "GN"},
        {"INDEX", "GN.NOSUCH"}, {"SCHEMA", "NOSUCH"},
    };
    for (const auto& c : cases) EXPECT_EQ(ddl(c.kind, c.name), "NULL") << c.kind << " " << c.name;
    const SltReply r = sql("SELECT GET_DDL(NULL, 'GN'), GET_DDL('TABLE', NULL)");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.rows[0][0].is_null && r.rows[0][1].is_null);
}

}  // namespace
