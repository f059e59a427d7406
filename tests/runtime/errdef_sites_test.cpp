// Raise sites against the error table: the checker on small fixtures, then
// every raise site under src/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "errdef_sites.h"

namespace {

// Runs check_err_sites over source text and counts the problems it reports. The fixture tests go
// through check, which fixes the file name and asks for no site count, so each case depends on its
// text alone. The last test feeds real sources to the same checker, file by file, and turns each
// problem into a test failure of its own.
std::vector<SiteProblem> check(const std::string& text) { return check_err_sites(text, "fixture.cpp", nullptr); }

}  // namespace

TEST(ErrDefSites, CheckerFindsMismatches) {
    struct Case {
        const char* text;
        size_t problems;
    } cases[] = {
        // row 191 wants one text, row 569 one integer, row 837 one integer
        {"rk_raise(11, ERR_TAB_NO_EXIST, \"t1\");", 0},
        {"rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, name.c_str());", 0},
        {"rk_throw(LV_ERROR, ERR_TAB_NO_EXIST);", 1},
        {"rk_raise(11, ERR_TAB_NO_EXIST, 42);", 1},
        {"rk_raise(11, ERR_TAB_NO_EXIST, \"a\", \"b\");", 1},
        {"rk_raise(29, 569, path.c_str());", 1},
        {"int len = 5;\nSetErr(11, 837, len);", 0},
        {"const char* len = \"x\";\nSetErr(LV_ERROR, 837, len);", 1},
        {"add_parse_error(1011, \"x\");", 0},
        {"add_parse_error(1011);", 1},
        {"rk_raise(11, 172);", 1},
        {"rk_raise(11, 5000);", 1},
        {"rk_raise(12, 20001, \"user text\");", 0},
        {"rk_raise(12, 20001);", 1},
        {"rk_raise(0, 0);", 0},
        // a call split over lines, with comments and a nested call
        {"rk_throw(LV_ERROR, /* table */ ERR_FIELD_EXIST1,\n  // relation\n  rel_name(t), \"c1\");", 0},
        // definitions and computed rows are not sites
        {"void rk_raise(int level, int row, A... a) {}", 0},
        {"rk_raise(level, row, x);", 0},
        {"// rk_raise(11, ERR_TAB_NO_EXIST);", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(check(c.text).size(), c.problems) << c.text;
}

TEST(ErrDefSites, ProblemNamesTheLine) {
    auto p = check("x();\n\nrk_raise(11, ERR_TAB_NO_EXIST);");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].line, 3);
    EXPECT_EQ(p[0].file, "fixture.cpp");
}

TEST(ErrDefSites, EverySiteInSourceMatchesItsRow) {
    // The environment variable takes precedence over the path compiled in, so a built test can be
    // pointed at another source tree.
    const char* root = std::getenv("ZV_SOURCE_DIR");
    if (!root) root = ZV_SOURCE_DIR;
    int sites = 0;
    std::vector<SiteProblem> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::filesystem::path(root) / "src")) {
        const auto ext = e.path().extension();
        if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        std::ifstream in(e.path());
        std::stringstream ss;
        ss << in.rdbuf();
        auto p = check_err_sites(ss.str(), e.path().string(), &sites);
        all.insert(all.end(), p.begin(), p.end());
    }
    // These failures don't end the test, so one run lists the mismatches of the whole tree.
    for (const SiteProblem& p : all) ADD_FAILURE() << p.file << ":" << p.line << ": " << p.what;
    // Without this check, a walk that met no raise site would pass, having no problems to report.
    EXPECT_GT(sites, 0);
}
