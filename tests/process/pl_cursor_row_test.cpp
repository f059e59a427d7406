// Cursors and rows in stored code, over TCP: cursor attributes as operands
// inside larger expressions.
#include <string>
#include <vector>

#include "pl_wire_cases.h"
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Session;

namespace {

using Strings = std::vector<std::string>;

// A block and its two CHAR OUT parameters after it ran, or {"E<code>"}
// with the code of its failure.
struct RowCase {
    std::string text;
    Strings want;
};

void run_row_cases(Session& s, const std::vector<RowCase>& cases) {
    for (const RowCase& c : cases) {
        const zvw::Param out{30, "", "", 2};
        const zvw::Result r = s.query(c.text, {out, out});
        Strings got;
        if (!zvpl::fail_code(r).empty()) got.push_back("E" + zvpl::fail_code(r));
        else
            for (const zvw::OutParam& p : r.outs) got.push_back(p.value);
        EXPECT_EQ(got, c.want) << c.text << ": " << ::testing::PrintToString(r.messages);
    }
}

void row_tables(Session& s) {
    zvpl::run_sql(s, {{"CREATE TABLE rt (a INTEGER, b VARCHAR(10))", ""},
                      {"INSERT INTO rt VALUES (1, 'one'), (2, 'two'), (3, 'three')", ""}});
}

TEST(PlCursorRow, AttributesAreOperandsOfTheirNeighbours) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    row_tables(s);
    // Two rows fetched from c before each case's statements.
    const std::string fetched =
        "DECLARE CURSOR c IS SELECT a FROM rt ORDER BY a; rc SYS_REFCURSOR; n INTEGER := 7; m INTEGER := 5; "
        "BEGIN OPEN c; FETCH c INTO n; FETCH c INTO n; n := 7; ";
    run_row_cases(s, {
        // The attribute binds to its cursor, not to the operator before it.
        {fetched + ":1 := 'x' || c%ROWCOUNT || 'y'; :2 := 10 * c%ROWCOUNT; END;", {"x2y", "20"}},
        {fetched + ":1 := -c%ROWCOUNT; :2 := 'f' || CASE WHEN c%FOUND THEN 'T' END; END;", {"-2", "fT"}},
        {fetched + "UPDATE rt SET a = a; :1 := 'n' || SQL%ROWCOUNT; :2 := 100 * SQL%ROWCOUNT + 1; END;",
         {"n3", "301"}},
        {fetched + "OPEN rc FOR SELECT a FROM rt; FETCH rc INTO n; :1 := 'r' || rc%ROWCOUNT; "
                   ":2 := 2 * 3 * rc%ROWCOUNT; END;",
         {"r1", "6"}},
        // Between numbers the remainder keeps its place among * and /.
        {fetched + ":1 := 3 * n % m; :2 := 7 * 3 % 5 || 'z'; END;", {"1", "1z"}},
        // A name that is no cursor before an attribute stays an error.
        {fetched + ":1 := 'x' || n%ROWCOUNT; END;", {"E17021"}},
    });
    zvp::stop(f, pid);
}

}  // namespace
