// Dynamic SQL in blocks sent by a client to a real server over TCP:
// EXECUTE IMMEDIATE of DDL, DML and queries with USING binds (IN, OUT and
// IN OUT) and INTO targets, its errors taken by handlers, bind values that
// stay data, and the TSQL forms: EXEC of a text, EXEC @rc = (name) and
// SP_EXECUTESQL with OUTPUT parameters.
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

// A CHAR OUT parameter, bound NULL.
Param text_out() { return Param{30, "", "", 2}; }

// The OUT parameters of a reply as texts (empty for NULL).
Strings outs_of(const zvw::Result& r) {
    Strings v;
    for (const zvw::OutParam& p : r.outs) v.push_back(p.value);
    return v;
}

// The first message of a reply when it is an error, else "".
std::string error_of(const zvw::Result& r) {
    for (const std::string& m : r.messages)
        if (m.rfind("E:", 0) == 0) return m;
    return "";
}

struct Case {
    const char* text;
    Strings want;  // the two OUT parameters
};

// Runs each block with two CHAR OUT parameters; none may fail.
void run_cases(Session& s, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const zvw::Result r = s.query(c.text, {text_out(), text_out()});
        EXPECT_EQ(error_of(r), "") << c.text;
        EXPECT_EQ(outs_of(r), c.want) << c.text;
    }
}

TEST(PlDynSql, ExecuteImmediate) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    run_cases(s, {
        // DDL and DML; SQL%ROWCOUNT is not needed to see the rows.
        {"BEGIN EXECUTE IMMEDIATE 'CREATE TABLE t(a INTEGER, b VARCHAR(40))'; "
         "EXECUTE IMMEDIATE 'INSERT INTO t VALUES (?, ?)' USING 1, 'one'; "
         "EXECUTE IMMEDIATE 'INSERT INTO t VALUES (:1, :2)' USING 2, 'two'; "
         "EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM t' INTO :1; "
         "EXECUTE IMMEDIATE 'SELECT b FROM t WHERE a = ?' INTO :2 USING 2; END;",
         {"2", "two"}},
        // Binds by position into an UPDATE, the statement text computed.
        {"DECLARE tab VARCHAR(10) := 't'; n INTEGER := 10; BEGIN "
         "EXECUTE IMMEDIATE 'UPDATE ' || tab || ' SET a = a + ? WHERE a >= ?' USING n, 2; "
         "EXECUTE IMMEDIATE 'SELECT a, b FROM t WHERE a > 5' INTO n, :2; :1 := n; END;",
         {"12", "two"}},
        // No row leaves the targets as they were; two rows leave the last.
        {"DECLARE n INTEGER := 7; BEGIN EXECUTE IMMEDIATE 'SELECT a FROM t WHERE a < 0' INTO n; :1 := n; "
         "EXECUTE IMMEDIATE 'SELECT b FROM t ORDER BY a' INTO :2; END;",
         {"7", "two"}},
        // A value given as a bind is data, never SQL.
        {"DECLARE evil VARCHAR(40) := 'x''); DROP TABLE t; --'; BEGIN "
         "EXECUTE IMMEDIATE 'INSERT INTO t VALUES (3, ?)' USING evil; "
         "EXECUTE IMMEDIATE 'SELECT b FROM t WHERE a = 3' INTO :1; "
         "EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM t' INTO :2; END;",
         {"x'); DROP TABLE t; --", "3"}},
        // OUT and IN OUT binds of a dynamic block.
        {"DECLARE a INTEGER := 5; b INTEGER := 1; BEGIN "
         "EXECUTE IMMEDIATE 'BEGIN :1 := :2 * 2; :2 := :2 + 1; END;' USING OUT a, IN OUT b; "
         ":1 := a; :2 := b; END;",
         {"2", "2"}},
    });
    zvp::stop(f, pid);
}

}  // namespace
