// What the replies carry, read byte by byte over TCP from a real server:
// numbers of SHOW in a text-results session, the ROWID column that the
// login option RETURN_ROWID adds, the column flags of the description, and
// the position of a stacked syntax error.
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Session;

namespace {

using Strings = std::vector<std::string>;

// The first three bits lie inside the 0xFF mask of the primary key test; 0x200 lies above it, so
// an added ROWID column is only seen by testing that bit itself.
constexpr uint32_t FLAG_TABLE_COL = 0x1, FLAG_NOT_NULL = 0x2, FLAG_PRIMARY_KEY = 0x4, FLAG_ADDED_ROWID = 0x200;

}  // namespace

TEST(WireReply, ShowOfANumberFollowsTheSessionsResultForm) {
    Folder f;
    // The setting is appended to the light setup, so both sessions read a known 77. If an ASSERT
    // returns early, stop is skipped and the Folder destructor kills the server.
    pid_t pid = start_listening(f, "nio_timeout = 77;\r\n");
    Session text(f.port, "ADMIN", "ZOVUDB", "", "RESULT=CHAR");
    ASSERT_TRUE(text.in()) << text.answer;
    zvw::Result r = text.query("SHOW nio_timeout");
    ASSERT_EQ(r.messages, (Strings{"A", "R", "K"}));
    EXPECT_EQ(r.rows[0][0], "77");
    Session binary(f.port);
    ASSERT_TRUE(binary.in());
    r = binary.query("SHOW nio_timeout");
    ASSERT_EQ(r.messages, (Strings{"A", "R", "K"}));
    // 77 is 0x4D, sent as four bytes with the highest first. The length 4 must be given, since a
    // string built from the pointer alone would end at the first NUL and be empty.
    EXPECT_EQ(r.rows[0][0], std::string("\0\0\0\x4D", 4));
    zvp::stop(f, pid);
}

TEST(WireReply, ReturnRowidAddsAFlaggedRowidColumnOfEachTable) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port, "ADMIN", "ZOVUDB", "", "RETURN_ROWID=ON");
    ASSERT_TRUE(s.in()) << s.answer;
    ASSERT_EQ(s.query("CREATE TABLE rid_a (a INT)").messages, Strings{"K"});
    ASSERT_EQ(s.query("CREATE TABLE rid_b (b INT)").messages, Strings{"K"});
    ASSERT_EQ(s.query("INSERT INTO rid_a VALUES (1)").messages.back(), "K");
    ASSERT_EQ(s.query("INSERT INTO rid_b VALUES (2)").messages.back(), "K");
    zvw::Result r = s.query("SELECT a FROM rid_a");
    ASSERT_EQ(r.messages, (Strings{"A", "R", "K"}));
    // The count is asserted first because columns[1] is read next: a at index 0, the added column
    // at 1.
    ASSERT_EQ(r.columns.size(), 2u);
    EXPECT_EQ(r.columns[1].flags & FLAG_ADDED_ROWID, FLAG_ADDED_ROWID);
    EXPECT_EQ(r.columns[1].mod, 24u);
    EXPECT_EQ(r.rows[0][1].size(), 24u) << "the row id as text";
    r = s.query("SELECT a, b FROM rid_a, rid_b");
    // The added columns follow all the selected ones: a and b at 0 and 1, then one ROWID for each
    // of the two tables at 2 and 3.
    ASSERT_EQ(r.columns.size(), 4u);
    EXPECT_EQ(r.columns[2].flags & FLAG_ADDED_ROWID, FLAG_ADDED_ROWID);
    EXPECT_EQ(r.columns[3].flags & FLAG_ADDED_ROWID, FLAG_ADDED_ROWID);
    // Not with DISTINCT, an aggregate, grouping or a set operation.
    for (const char* sql : {"SELECT DISTINCT a FROM rid_a", "SELECT COUNT(*) FROM rid_a", "SELECT a FROM rid_a GROUP BY a",
                            "SELECT a FROM rid_a UNION SELECT b FROM rid_b"}) {
        r = s.query(sql);
        EXPECT_EQ(r.messages.back(), "K") << sql << ": " << r.messages[0];
        // One column is the query's own, so a count of 1 shows that nothing was added although the
        // session asked for it.
        EXPECT_EQ(r.columns.size(), 1u) << sql;
    }
    // Without the option, none.
    Session plain(f.port);
    ASSERT_TRUE(plain.in());
    EXPECT_EQ(plain.query("SELECT a FROM rid_a").columns.size(), 1u);
    zvp::stop(f, pid);
}

TEST(WireReply, ColumnFlagsMarkThePrimaryKeyMembers) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    ASSERT_EQ(s.query("CREATE TABLE pk_t (a INT, b INT NOT NULL, c INT, d INT, PRIMARY KEY (a, d))").messages,
              Strings{"K"});
    const zvw::Result r = s.query("SELECT a, b, c, d, a + 1 FROM pk_t");
    ASSERT_EQ(r.columns.size(), 5u) << r.messages[0];
    // In select order the values are 7, 3, 1, 7 and 0. The key (a, d) skips b and c, so a flag set
    // by position would fail; a and d count as NOT NULL without declaring it, and the expression a
    // + 1 carries no flag.
    const uint32_t want[] = {FLAG_TABLE_COL | FLAG_NOT_NULL | FLAG_PRIMARY_KEY, FLAG_TABLE_COL | FLAG_NOT_NULL,
                             FLAG_TABLE_COL, FLAG_TABLE_COL | FLAG_NOT_NULL | FLAG_PRIMARY_KEY, 0};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(r.columns[i].flags & 0xFF, want[i]) << r.columns[i].name;
    zvp::stop(f, pid);
}

TEST(WireReply, AStackedRepeatedClauseErrorHasItsPosition) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    // The second clause is reported where it begins.
    const std::pair<const char*, const char*> cases[] = {
        {"(SELECT 1 ORDER BY 1) ORDER BY 1", "\t[E19048 L1 C23] "},
        {"(SELECT 1 LIMIT 1) LIMIT 2", "\t[E19051 L1 C20] "},
        {"SELECT 1;\n(SELECT 1 ORDER BY 1)\n ORDER BY 1", "\t[E19048 L3 C2] "},
    };
    for (const auto& [sql, tag] : cases) {
        const Strings r = s.run(sql);
        ASSERT_EQ(r.size(), 2u) << sql;
        EXPECT_NE(r[0].find(tag), std::string::npos) << r[0];
    }
    zvp::stop(f, pid);
}
