// The TSQL dialect's error handling, over TCP against a real server:
// TRY ... CATCH blocks nested, an error inside a CATCH going out to the
// enclosing one, errors of called procedures caught by the caller, @@ERROR,
// and RAISERROR with its levels, codes and message formatting.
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

// The first error message of a reply, "" when none.
std::string error_text(const zvw::Result& r) {
    for (const std::string& m : r.messages)
        if (m.rfind("E:", 0) == 0) return m;
    return "";
}

// Each body is a TSQL procedure setting its two INTEGER OUTPUT parameters
// @a and @b (NULL until set); want are their values after the call.
struct TryCase {
    const char* body;
    Strings want;
};

TEST(PlTsqlError, TryCatchAndRaiserror) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    ASSERT_EQ(zvpl::err_code(s.query("SET PROCEDURE_LANGUAGE TO 'TSQL'")), "");
    ASSERT_EQ(zvpl::err_code(s.query("CREATE PROCEDURE fails @k INT AS BEGIN\n"
                                     "  IF @k = 1 RAISERROR('inner %d', 16, 50010, @k)\n"
                                     "  DECLARE @z INT\n  SET @z = 1 / 0\nEND")),
              "");
    const TryCase cases[] = {
        // The error's code in the CATCH; the statements after the failed
        // one do not run; @@ERROR is 0 once the CATCH is done.
        {"BEGIN TRY SET @a = 1 / 0 SET @a = 7 END TRY\n"
         "BEGIN CATCH SET @b = @@ERROR END CATCH",
         {"NULL", "19005"}},
        {"BEGIN TRY SET @a = 1 / 0 END TRY BEGIN CATCH SET @b = @@ERROR END CATCH\nSET @a = @@ERROR", {"0", "19005"}},
        // Without an error the CATCH does not run.
        {"BEGIN TRY SET @a = 1 END TRY BEGIN CATCH SET @b = 1 END CATCH", {"1", "NULL"}},
        // Nested: the inner CATCH takes the error, the outer does not see it.
        {"SET @a = 0\nBEGIN TRY\n  BEGIN TRY SET @b = 1 / 0 END TRY BEGIN CATCH SET @a = @a + 1 END CATCH\n"
         "  SET @a = @a + 100\nEND TRY\nBEGIN CATCH SET @a = @a + 10 END CATCH",
         {"101", "NULL"}},
        // An error inside a CATCH goes out to the enclosing CATCH, never
        // back into its own.
        {"SET @a = 0\nBEGIN TRY\n  BEGIN TRY SET @b = 1 / 0 END TRY\n"
         "  BEGIN CATCH SET @a = @a + 1 RAISERROR('again', 16, 50007) END CATCH\nEND TRY\n"
         "BEGIN CATCH SET @b = @@ERROR END CATCH",
         {"1", "50007"}},
        // A plain block without a CATCH inside the TRY: the error walks out.
        {"BEGIN TRY BEGIN SET @b = 1 / 0 END END TRY BEGIN CATCH SET @a = 2 END CATCH", {"2", "NULL"}},
        // Errors of a called procedure reach the caller's CATCH.
        {"BEGIN TRY EXEC fails 1 END TRY BEGIN CATCH SET @a = @@ERROR END CATCH\n"
         "BEGIN TRY EXEC fails 0 END TRY BEGIN CATCH SET @b = @@ERROR END CATCH",
         {"50010", "19005"}},
        // Level 10 and below only records: no CATCH, execution goes on.
        {"BEGIN TRY RAISERROR('note', 10, 50001) SET @a = @@ERROR END TRY BEGIN CATCH SET @b = 1 END CATCH",
         {"50001", "NULL"}},
        // An error-table row by number carries the row's own code.
        {"BEGIN TRY RAISERROR(5, 16, 1) END TRY BEGIN CATCH SET @a = @@ERROR END CATCH", {"19005", "NULL"}},
    };
    int n = 0;
    for (const TryCase& c : cases) {
        const std::string sql = "CREATE PROCEDURE tc" + std::to_string(++n) +
                                " @a INT OUTPUT, @b INT OUTPUT AS BEGIN\n" + c.body + "\nEND";
        EXPECT_EQ(zvpl::err_code(s.query(sql)), "") << sql;
    }
    // An uncaught RAISERROR reaches the client with its code and the text
    // filled from its arguments; a '%' inside an argument stays data.
    struct Raised {
        const char* batch;
        const char* code;
        const char* text;
    } raised[] = {
        {"DECLARE @n INT\nRAISERROR('value %d of %s', 16, 50002, 42, 'x')", "50002", "value 42 of x"},
        {"DECLARE @n INT\nRAISERROR('got %s', 16, 50003, '100%d %s')", "50003", "got 100%d %s"},
        {"RAISERROR('alone %d%%', 11, 50005, 7)", "50005", "alone 7%"},
        // A level beyond those of user errors is held to the request's
        // abort: the server goes on serving.
        {"RAISERROR('too high', 30, 50004)", "50004", "too high"},
        // An error inside a lone TRY block's CATCH reaches the client.
        {"BEGIN TRY RAISERROR('a', 16, 50008) END TRY BEGIN CATCH RAISERROR('b %d', 16, 50009, @@ERROR) END CATCH",
         "50009", "b 50008"},
    };
    for (const Raised& c : raised) {
        const zvw::Result r = s.query(c.batch);
        EXPECT_EQ(zvpl::err_code(r), c.code) << c.batch << ": " << ::testing::PrintToString(r.messages);
        EXPECT_NE(error_text(r).find(c.text), std::string::npos) << c.batch << ": " << error_text(r);
    }
    // A batch whose CATCH takes the error ends without one.
    EXPECT_EQ(zvpl::err_code(s.query("DECLARE @n INT\nBEGIN TRY SET @n = 1 / 0 END TRY\n"
                                     "BEGIN CATCH SET @n = @@ERROR END CATCH")),
              "");
    // Compile errors: too few arguments (which ends the compilation), a
    // message, level or code of a wrong type, an unknown @@ variable; the
    // others are listed under the failed compilation's error.
    zvpl::run_sql(s, {{"DECLARE @n INT\nRAISERROR('x', 16)", "10027"}});
    const char* refused[][2] = {{"DECLARE @n INT\nRAISERROR(1.5, 16, 1)", "[E10025 L2 C1] the message"},
                                {"DECLARE @n INT\nRAISERROR('x', 'high', 1)", "[E10025 L2 C1] the level"},
                                {"DECLARE @n INT\nRAISERROR('x', 16, 1.5)", "[E10025 L2 C1] the code"},
                                {"DECLARE @n INT\nSET @n = @@NOPE", "[E19140 L2 C10]"}};
    for (const auto& c : refused) {
        const zvw::Result r = s.query(c[0]);
        EXPECT_EQ(zvpl::err_code(r), "19212") << c[0];
        EXPECT_NE(error_text(r).find(c[1]), std::string::npos) << c[0] << ": " << error_text(r);
    }
    ASSERT_EQ(zvpl::err_code(s.query("SET PROCEDURE_LANGUAGE TO 'PL/SQL'")), "");
    for (int i = 1; i <= n; ++i) {
        const std::string call = "BEGIN tc" + std::to_string(i) + "(:1, :2); END;";
        const zvw::Result r = s.query(call, {zvpl::int_out(), zvpl::int_out()});
        EXPECT_EQ(zvpl::err_code(r), "") << cases[i - 1].body << ": " << ::testing::PrintToString(r.messages);
        EXPECT_EQ(zvpl::out_ints(r), cases[i - 1].want) << cases[i - 1].body;
    }
    zvp::stop(f, pid);
}

}  // namespace
