// Table functions over TCP: every script of tests/slt/tcp (stored code is
// needed, so they run against a real server only, each on a database of
// its own, with no known gaps), and the EXECUTE right a table function
// needs, as any call of the function does.
#include "pl_wire_cases.h"
#include "slt/slt_shared.h"
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvw::Session;

namespace {

// Runs while the test suite is being registered, before any server exists, so it may only look at
// the source tree. Each name must be relative to this folder, since the test joins it to the
// folder's path again.
std::vector<std::string> tcp_scripts() { return slt_scripts_in(std::string(ZV_SOURCE_DIR) + "/tests/slt/tcp"); }

class TcpScripts : public ::testing::TestWithParam<std::string> {};

TEST_P(TcpScripts, PassOverTcp) {
    Folder f;
    const pid_t pid = zvp::start_listening(f);
    const std::string dir = std::string(ZV_SOURCE_DIR) + "/tests/slt/tcp", out = f.top + "/runner.txt";
    // Both output streams go to runner.txt, so a failed check below can print all the runner said.
    const std::string cmd = "ZVPASSWORD=ZOVUDB '" + std::string(std::getenv("ZV_BUILD_DIR")) + "/tools/slt_runner' -P " +
                            std::to_string(f.port) + " --root '" + dir + "' '" + dir + "/" + GetParam() + "' > " + out +
                            " 2>&1";
    const int rc = std::system(cmd.c_str());
    const std::string text = zvp::slurp(out);
    // A runner that did not exit normally counts as -1, so it can't pass for a status of 0.
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0) << text;
    EXPECT_NE(text.find(GetParam() + ": "), std::string::npos) << text;
    // The number of failures is left to the exit status; this match makes a skipped record fail
    // the test too.
    EXPECT_NE(text.find(" failed, 0 skipped"), std::string::npos) << text;
    zvp::stop(f, pid);
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpScripts, ::testing::ValuesIn(tcp_scripts()), [](const auto& info) {
    // Test names take only letters, digits and underscores, and must be unique: after the
    // five-character ending is cut, "a-b" and "a_b" would clash.
    std::string n = info.param.substr(0, info.param.size() - 5);
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

TEST(TableFunc, NeedsTheExecuteRightOnTheFunction) {
    Folder f;
    const pid_t pid = zvp::start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(s, {{"CREATE PACKAGE tp IS TYPE nums IS TABLE OF INTEGER; FUNCTION two RETURN nums; END;", ""},
                      {"CREATE PACKAGE BODY tp IS FUNCTION two RETURN nums IS BEGIN RETURN nums(1, 2); END; END;", ""},
                      {"CREATE FUNCTION three RETURN tp.nums IS BEGIN RETURN tp.nums(1, 2, 3); END;", ""}});
    // Logged in before any grant, so the reads below also show that a grant reaches a session
    // already open.
    Session guest(f.port, "GUEST", "ZOVUGUESTS");
    ASSERT_TRUE(guest.in()) << guest.answer;
    const char* const reads[] = {"SELECT COUNT(*) FROM TABLE(admin.tp.two())", "SELECT COUNT(*) FROM TABLE(admin.three())"};
    for (const char* q : reads) EXPECT_EQ(zvpl::one_value(guest, q), "E18012") << q;
    zvpl::run_sql(s, {{"GRANT EXECUTE ON tp TO GUEST", ""}});
    // COUNT(*) arrives as eight big-endian bytes; the explicit length keeps the leading zeros from
    // ending the string.
    EXPECT_EQ(zvpl::one_value(guest, reads[0]), std::string("\0\0\0\0\0\0\0\2", 8));
    EXPECT_EQ(zvpl::one_value(guest, reads[1]), "E18012") << "the right on the package is none on the function";
    zvpl::run_sql(s, {{"GRANT EXECUTE ON three TO GUEST", ""}});
    EXPECT_EQ(zvpl::one_value(guest, reads[1]), std::string("\0\0\0\0\0\0\0\3", 8));
    zvp::stop(f, pid);
}

}  // namespace
