// The TSQL global variables of inserts and transactions, over TCP:
// @@IDENTITY, the value an identity column last took by default in the
// session, and @@TRANCOUNT, the transactions open (an autonomous routine's
// beside the one it was called in).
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

// The CHAR OUT parameters a call gives back, or {"E<code>"}.
Strings text_outs_of(Session& s, const std::string& call) {
    const zvw::Param out{30, "", "", 2};
    const zvw::Result r = s.query(call, {out, out});
    if (!zvpl::err_code(r).empty()) return {"E" + zvpl::err_code(r)};
    Strings got;
    for (const zvw::OutParam& p : r.outs) got.push_back(p.value);
    return got;
}

TEST(PlTsqlGlobals, IdentityAndTrancount) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(s, {
        {"SET PROCEDURE_LANGUAGE TO 'TSQL'", ""},
        {"CREATE TABLE idt (id INT IDENTITY, v INT)", ""},
        // Before any insert, after two, and after one that gives the
        // identity column its value itself.
        {"CREATE PROCEDURE ids @a VARCHAR(40) OUTPUT, @b VARCHAR(40) OUTPUT AS BEGIN\n"
         "  SET @a = CAST(@@IDENTITY AS VARCHAR(20))\n"
         "  INSERT INTO idt (v) VALUES (10)\n"
         "  INSERT INTO idt (v) VALUES (20)\n"
         "  SET @a = @a + ' ' + CAST(@@IDENTITY AS VARCHAR(20))\n"
         "  INSERT INTO idt (id, v) VALUES (100, 30)\n"
         "  SET @a = @a + ' ' + CAST(@@IDENTITY AS VARCHAR(20))\n"
         "  SET @b = CAST(@@TRANCOUNT AS VARCHAR(20))\n"
         "END",
         ""},
        {"CREATE PROCEDURE counts @a VARCHAR(40) OUTPUT, @b VARCHAR(40) OUTPUT AS BEGIN\n"
         "  SET @a = CAST(@@IDENTITY AS VARCHAR(20))\n"
         "  SET @b = CAST(@@TRANCOUNT AS VARCHAR(20))\n"
         "END",
         ""},
        {"SET PROCEDURE_LANGUAGE TO 'PL/SQL'", ""},
        {"CREATE PROCEDURE on_its_own(a OUT VARCHAR, b OUT VARCHAR) IS PRAGMA AUTONOMOUS_TRANSACTION; "
         "BEGIN INSERT INTO idt (v) VALUES (40); counts(a, b); COMMIT; END;",
         ""},
    });
    EXPECT_EQ(text_outs_of(s, "BEGIN ids(:1, :2); END;"), (Strings{"0 2 2", "1"}));
    // An autonomous routine's transaction stands beside its caller's.
    EXPECT_EQ(text_outs_of(s, "BEGIN on_its_own(:1, :2); END;"), (Strings{"3", "2"}));
    EXPECT_EQ(text_outs_of(s, "BEGIN counts(:1, :2); END;"), (Strings{"3", "1"}));
    // Each session has its own.
    Session other(f.port);
    ASSERT_TRUE(other.in()) << other.answer;
    EXPECT_EQ(text_outs_of(other, "BEGIN counts(:1, :2); END;"), (Strings{"0", "1"}));
    zvp::stop(f, pid);
}

// @@ROWCOUNT takes a value by SET and as the status of EXEC @@ROWCOUNT =
// proc, and keeps it until the next statement counts rows; the globals
// that report what the server did refuse a value when the code compiles,
// as does a global that does not exist.
TEST(PlTsqlGlobals, OnlyTheRowCountTakesAValue) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(s, {
        {"SET PROCEDURE_LANGUAGE TO 'TSQL'", ""},
        {"CREATE TABLE rc (v INT)", ""},
        {"CREATE PROCEDURE five AS RETURN 5", ""},
        {"CREATE PROCEDURE counted @a VARCHAR(40) OUTPUT, @b VARCHAR(40) OUTPUT AS BEGIN\n"
         "  INSERT INTO rc VALUES (1)\n"
         "  SET @@ROWCOUNT = 7\n"
         "  SET @a = CAST(@@ROWCOUNT AS VARCHAR(20))\n"
         "  EXEC @@ROWCOUNT = five\n"
         "  SET @a = @a + ' ' + CAST(@@ROWCOUNT AS VARCHAR(20))\n"
         "  SET @@ROWCOUNT = 9\n"
         "  INSERT INTO rc VALUES (2)\n"
         "  SET @b = CAST(@@ROWCOUNT AS VARCHAR(20))\n"
         "END",
         ""},
        {"CREATE PROCEDURE bad1 AS SET @@ERROR = 1", "19212"},
        {"CREATE PROCEDURE bad2 AS SET @@TRANCOUNT = 1", "19212"},
        {"CREATE PROCEDURE bad3 AS SET @@NO_SUCH = 1", "19212"},
        {"SET PROCEDURE_LANGUAGE TO 'PL/SQL'", ""},
    });
    EXPECT_EQ(text_outs_of(s, "BEGIN counted(:1, :2); END;"), (Strings{"7 5", "1"}));
    zvp::stop(f, pid);
}

}  // namespace
