// Collections filled and walked by dynamic SQL, over TCP: EXECUTE
// IMMEDIATE ... BULK COLLECT INTO [LIMIT], FORALL over EXECUTE IMMEDIATE,
// and FORALL ... VALUES OF.
#include <string>
#include <vector>

#include "pl_wire_cases.h"

using zvp::Folder;
using zvp::start_listening;
using zvpl::err_code;
using zvw::Session;

namespace {

using Texts = std::vector<std::string>;

// A block's two CHAR OUT parameters, or {"E<code>"} when it failed (for a
// compilation, the first error it recorded).
Texts bulk_outs(Session& s, const char* block) {
    const zvw::Result r = s.query(block, {zvw::Param{30, "", "", 2}, zvw::Param{30, "", "", 2}});
    std::string code = err_code(r);
    if (code == "19212")
        for (const std::string& m : r.messages)
            if (const size_t at = m.find("\t[E"); at != std::string::npos) code = m.substr(at + 3, m.find(' ', at) - at - 3);
    if (!code.empty()) return {"E" + code};
    Texts v;
    for (const zvw::OutParam& p : r.outs) v.push_back(p.value);
    return v;
}

TEST(PlDynBulk, BulkCollectAndForall) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    for (const char* q : {"CREATE TABLE db(a INTEGER, b VARCHAR(20))", "INSERT INTO db VALUES (1, 'one')",
                          "INSERT INTO db VALUES (2, 'two')", "INSERT INTO db VALUES (3, 'three')",
                          "CREATE TABLE dst(k INTEGER, v VARCHAR(20))"})
        ASSERT_EQ(err_code(s.query(q)), "") << q;
    struct {
        const char* block;
        Texts want;
    } cases[] = {
        // Several collections, one column each; earlier members go.
        {"DECLARE TYPE n_t IS TABLE OF INTEGER; TYPE s_t IS TABLE OF VARCHAR(20); n n_t := n_t(9, 9, 9, 9); s s_t; "
         "BEGIN EXECUTE IMMEDIATE 'SELECT a, b FROM db WHERE a >= ? ORDER BY a' BULK COLLECT INTO n, s USING 2; "
         ":1 := n.COUNT || ':' || n(1) || n(2); :2 := s(1) || s(2); END;",
         {"2:23", "twothree"}},
        // A collection of records; LIMIT keeps the first rows; a varray.
        {"DECLARE TYPE r_t IS RECORD (a INTEGER, b VARCHAR(20)); TYPE rs_t IS TABLE OF r_t; rs rs_t; "
         "TYPE v_t IS VARRAY(5) OF INTEGER; v v_t; BEGIN "
         "EXECUTE IMMEDIATE 'SELECT a, b FROM db ORDER BY a DESC' BULK COLLECT INTO rs LIMIT 2; "
         "EXECUTE IMMEDIATE 'SELECT a * 10 FROM db ORDER BY a' BULK COLLECT INTO v; "
         ":1 := rs.COUNT || rs(1).b || rs(2).a; :2 := v.COUNT || ':' || v(3); END;",
         {"2three2", "3:30"}},
        // No row leaves the collection empty and raises nothing.
        {"DECLARE TYPE n_t IS TABLE OF INTEGER; n n_t := n_t(1); BEGIN "
         "EXECUTE IMMEDIATE 'SELECT a FROM db WHERE a < 0' BULK COLLECT INTO n; :1 := n.COUNT; END;",
         {"0", ""}},
        // Another number of columns, and a value without a conversion.
        {"DECLARE TYPE n_t IS TABLE OF INTEGER; n n_t; BEGIN "
         "EXECUTE IMMEDIATE 'SELECT a, b FROM db' BULK COLLECT INTO n; END;",
         {"E10102"}},
        {"DECLARE TYPE n_t IS TABLE OF INTEGER; n n_t; BEGIN "
         "EXECUTE IMMEDIATE 'SELECT b FROM db' BULK COLLECT INTO n; EXCEPTION WHEN OTHERS THEN :1 := SQLCODE; END;",
         {"71", ""}},
        {"DECLARE TYPE n_t IS TABLE OF INTEGER INDEX BY VARCHAR(5); n n_t; BEGIN "
         "EXECUTE IMMEDIATE 'SELECT a FROM db' BULK COLLECT INTO n; END;",
         {"E5146"}},
        // FORALL over EXECUTE IMMEDIATE: one run per index, binds by turn.
        {"DECLARE TYPE n_t IS TABLE OF INTEGER; n n_t := n_t(10, 20, 30); c INTEGER; t VARCHAR(20); BEGIN "
         "FORALL i IN 1..3 EXECUTE IMMEDIATE 'INSERT INTO dst VALUES (?, ?)' USING n(i), 'r' || i; "
         "SELECT SUM(k), MAX(v) INTO c, t FROM dst; :1 := c; :2 := t; END;",
         {"60", "r3"}},
        // VALUES OF: the members are the indexes (of another collection).
        {"DECLARE TYPE n_t IS TABLE OF INTEGER; idx n_t := n_t(3, 1); k n_t := n_t(100, 200, 300); c INTEGER; "
         "t VARCHAR(20); "
         "BEGIN DELETE FROM dst; FORALL i IN VALUES OF idx INSERT INTO dst VALUES (k(i), 'v' || i); "
         "SELECT SUM(k), MIN(v) || MAX(v) INTO c, t FROM dst; :1 := c; :2 := t; END;",
         {"400", "v1v3"}},
        // VALUES OF with EXECUTE IMMEDIATE; an error on a turn keeps the
        // turns before it.
        {"DECLARE TYPE n_t IS TABLE OF INTEGER; idx n_t := n_t(2, 0, 5); c INTEGER; BEGIN DELETE FROM dst; "
         "FORALL i IN VALUES OF idx EXECUTE IMMEDIATE 'INSERT INTO dst VALUES (10 / ?, ''x'')' USING i; "
         "EXCEPTION WHEN OTHERS THEN SELECT COUNT(*) INTO c FROM dst; :1 := c; END;",
         {"1", ""}},
        {"DECLARE TYPE r_t IS RECORD (a INTEGER); TYPE s_t IS TABLE OF r_t; idx s_t; BEGIN "
         "FORALL i IN VALUES OF idx DELETE FROM dst WHERE k = i; END;",
         {"E17007"}},
    };
    for (const auto& c : cases) EXPECT_EQ(bulk_outs(s, c.block), c.want) << c.block;
    zvp::stop(f, pid);
}

}  // namespace
