// Anonymous blocks sent by a client to a real server over TCP: their OUT
// parameters ('P'), arithmetic and its overflow, NULL logic, checked CHAR
// and NUMERIC stores, nested blocks and labels, the loop guard with its
// progress messages ('M'), the value-stack limit, and the positions of
// syntax and compile errors.
#include <cstring>
#include <string>
#include <vector>

#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Param;
using zvw::Session;

namespace {

using Strings = std::vector<std::string>;

// An OUT parameter of a type, bound NULL.
Param out(uint16_t type) { return Param{type, "", "", 2}; }

std::string be64(uint64_t v) { return zvw::be32(static_cast<uint32_t>(v >> 32)) + zvw::be32(static_cast<uint32_t>(v)); }

std::string double_bytes(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return be64(bits);
}

// The first message starts with prefix, and the reply ends with 'K'.
void expect_error(const zvw::Result& r, const std::string& prefix, const std::string& sql) {
    ASSERT_FALSE(r.messages.empty()) << sql;
    EXPECT_EQ(r.messages[0].rfind(prefix, 0), 0u) << sql << ": " << r.messages[0];
    EXPECT_EQ(r.messages.back(), "K") << sql;
}

TEST(AnonBlock, ArithmeticAndOverflow) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvw::Result r = s.query("BEGIN :1 := 2 + 3 * 4; :2 := 7 / 2; END;", {out(5), out(9)});
    ASSERT_EQ(r.messages, (Strings{"P", "P", "K"}));
    EXPECT_EQ(r.outs[0].position, 0u);
    EXPECT_EQ(r.outs[0].value, zvw::be32(14));
    EXPECT_EQ(r.outs[1].type, 9u);
    EXPECT_EQ(r.outs[1].value, double_bytes(3.5));
    const char* overflows[] = {
        "DECLARE x INTEGER := 2147483647; BEGIN x := x + 1; END;",
        "DECLARE x BIGINT := -9223372036854775807; BEGIN x := x - 2; END;",
        "DECLARE x INTEGER := -2147483648; BEGIN x := x * -1; END;",
    };
    for (const char* sql : overflows) expect_error(s.query(sql), "E:[E17005 L1 C", sql);
    // The error names the statement that failed.
    expect_error(s.query("DECLARE x INTEGER := 2147483647; BEGIN\n  NULL;\n  x := x + 1; END;"), "E:[E17005 L3 C3]", "");
    expect_error(s.query("DECLARE x INTEGER := 0; BEGIN x := 1 % x; END;"), "E:[E19005", "");
    // The session is in step afterwards.
    EXPECT_EQ(s.query("SELECT 1").messages, (Strings{"A", "R", "K"}));
    zvp::stop(f, pid);
}

TEST(AnonBlock, NullLogicAndCheckedStores) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvw::Result r = s.query("DECLARE x INTEGER; BEGIN :1 := x IN (1, NULL); :2 := NOT (x = 1) OR x IS NULL; END;",
                            {out(2), out(2)});
    ASSERT_EQ(r.messages, (Strings{"P", "P", "K"}));
    EXPECT_EQ(r.outs[0].value, "") << "unknown reaches the client as NULL";
    EXPECT_EQ(r.outs[1].value, "T");
    // Clients bind no NUMERIC parameter: its value comes back as text.
    r = s.query("DECLARE n NUMERIC(6,2) := 1234.567; s CHAR(5) := 'ab'; BEGIN :1 := n; :2 := s || 'cd'; END;",
                {out(30), out(30)});
    ASSERT_EQ(r.messages, (Strings{"P", "P", "K"}));
    EXPECT_EQ(r.outs[0].value, "1234.56");
    EXPECT_EQ(r.outs[1].value, "abcd");
    expect_error(s.query("DECLARE s CHAR(3); BEGIN s := 'abcd'; END;"), "E:[E17090", "CHAR(3)");
    expect_error(s.query("DECLARE n NUMERIC(4,2); BEGIN n := 123.4; END;"), "E:[E17005", "NUMERIC(4,2)");
    zvp::stop(f, pid);
}

TEST(AnonBlock, NestedBlocksLabelsAndTheLoopGuard) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvw::Result r = s.query(
        "DECLARE n INTEGER := 0; BEGIN <<again>> BEGIN BEGIN n := n + 1; IF n < 4 THEN GOTO again; END IF; END; END; "
        "<<l1>> LOOP n := n * 2; EXIT l1 WHEN n > 20; END LOOP; :1 := n; END;",
        {out(5)});
    ASSERT_EQ(r.messages, (Strings{"P", "K"}));
    EXPECT_EQ(r.outs[0].value, zvw::be32(32));
    // 100000 back edges: a progress message every 10000, then the request
    // is aborted.
    r = s.query("BEGIN LOOP NULL; END LOOP; END;");
    ASSERT_EQ(r.messages.size(), 11u) << ::testing::PrintToString(r.messages);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r.messages[i], "M:LOOP_NUM(" + std::to_string((i + 1) * 10000) + ")");
    expect_error(zvw::Result{{r.messages[9], r.messages[10]}, {}, {}, {}}, "E:[E19001", "loop");
    EXPECT_EQ(s.query("SELECT 1").messages, (Strings{"A", "R", "K"}));
    // The guard follows its setting: lowered, then lifted.
    EXPECT_EQ(s.query("SET g_max_loop_num TO 20000").messages.back(), "K");
    r = s.query("BEGIN LOOP NULL; END LOOP; END;");
    ASSERT_EQ(r.messages.size(), 3u) << ::testing::PrintToString(r.messages);
    expect_error(zvw::Result{{r.messages[1], r.messages[2]}, {}, {}, {}}, "E:[E19001", "loop");
    EXPECT_EQ(s.query("SET g_max_loop_num TO 0").messages.back(), "K");
    r = s.query("DECLARE n INTEGER := 0; BEGIN WHILE n < 150000 LOOP n := n + 1; END LOOP; :1 := n; END;", {out(5)});
    ASSERT_EQ(r.messages.back(), "K") << ::testing::PrintToString(r.messages);
    EXPECT_EQ(r.outs[0].value, zvw::be32(150000));
    zvp::stop(f, pid);
}

TEST(AnonBlock, LimitsAndErrorPositions) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    std::string many = "DECLARE ";
    for (int i = 0; i < 1030; ++i) many += "v" + std::to_string(i) + " INTEGER; ";
    expect_error(s.query(many + "BEGIN NULL; END;"), "E:[E19006", "1030 variables");
    zvw::Result r = s.query("BEGIN\n  x := 1 +;\nEND;");
    expect_error(r, "E:[E19132", "syntax");
    EXPECT_NE(r.messages[0].find(" L2 C"), std::string::npos) << r.messages[0];
    r = s.query("BEGIN\n  NULL;\n  y := 1;\nEND;");
    expect_error(r, "E:[E19212", "compile");
    EXPECT_NE(r.messages[0].find("[E19156 L3 C3]"), std::string::npos) << r.messages[0];
    // A request mixing SQL with a block runs as one block, whose SQL
    // statement is refused (until embedded SQL compiles).
    r = s.query("BEGIN NULL; END;\nSELECT 1;");
    expect_error(r, "E:[E19212", "mixed");
    EXPECT_NE(r.messages[0].find("\t[E19067] "), std::string::npos) << r.messages[0];
    zvp::stop(f, pid);
}

}  // namespace
