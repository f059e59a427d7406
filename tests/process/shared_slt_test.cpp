// Every shared sqllogictest script runs over TCP through slt_runner against
// a real server of its own (a fresh database per script, as the scripts
// expect), judged against the same known-gap list as the in-process run
// (tests/slt/shared_gaps.txt).
#include "slt/slt_shared.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::START_MS;

namespace {

std::vector<std::string> shared_scripts() {
    const std::string dir = shared_slt_dir();
    return dir.empty() ? std::vector<std::string>{} : slt_scripts_under(dir);
}

class SharedScripts : public ::testing::TestWithParam<std::string> {};

TEST_P(SharedScripts, MatchTheKnownGapsOverTcp) {
    Folder f;
    // A small database: fifteen of these may run side by side.
    f.light_setup("port = " + std::to_string(f.port) + ";\r\n");
    f.start({"-console", "-child"});
    ASSERT_TRUE(f.wait_text("console.txt", "Listening at port " + std::to_string(f.port), START_MS))
        << f.read("console.txt");
    const std::string src = ZV_SOURCE_DIR, dir = shared_slt_dir(), out = f.top + "/runner.txt";
    const std::string cmd = "ZVPASSWORD=ZOVUDB '" + std::string(std::getenv("ZV_BUILD_DIR")) + "/tools/slt_runner' -P " +
                            std::to_string(f.port) + " --root '" + dir + "' --gaps '" + src +
                            "/tests/slt/shared_gaps.txt' '" + dir + "/" + GetParam() + "' > " + out + " 2>&1";
    const int rc = std::system(cmd.c_str());
    const std::string text = zvp::slurp(out);
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0) << text;
    EXPECT_NE(text.find(GetParam() + ": "), std::string::npos) << text;
}

// Without the shared folder beside the checkout there is nothing to run.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SharedScripts);
INSTANTIATE_TEST_SUITE_P(Shared, SharedScripts, ::testing::ValuesIn(shared_scripts()), [](const auto& info) {
    std::string n = info.param.substr(0, info.param.size() - 5);
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

}  // namespace
