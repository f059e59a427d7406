// CREATE DIR and SHOW DIR over the fixture's mounted area /DATA: a table
// of paths (inside, outside, "..", a link leading out, not creatable) and
// their outcomes, and the rights both statements need.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "admin_fixture.h"

using namespace zv::net;

namespace dir_stmt {

namespace fs = std::filesystem;

// The constructor runs again for each test, since GoogleTest builds a new fixture object per
// TEST_F, so neither test relies on entries the other one made.
class DirStmtTest : public AdminStmtTest {
protected:
    std::string area = data_dir(), outside = top + "/outside";

    // The directory the link leads to is made first, so a path through /DATA/esc reaches a real
    // directory and is refused for where it leads, not for a dangling link.
    DirStmtTest() {
        fs::create_directories(outside);
        fs::create_symlink(outside, area + "/esc");
        std::ofstream(area + "/afile") << "x";
    }
    // lstat does not follow a link, so a symbolic link to a directory gives false here, as does a
    // path that does not exist.
    static bool is_dir(const std::string& p) {
        struct stat st;
        return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
};

TEST_F(DirStmtTest, CreateDirMakesOnlyDirectoriesInsideAMountedArea) {
    // The rows run in order against one directory tree: /data/new and /DATA/new/deeper/ need the
    // directory that the first row makes.
    const struct {
        const char* who;
        const char* path;
        int row;  // NO_ERR when it runs
    } cases[] = {
        {"ADMIN", "/DATA/new", NO_ERR},
        {"ADMIN", "/data/new", NO_ERR},  // exists: no error
        {"ADMIN", "/DATA/new/deeper/", NO_ERR},
        {"GUEST", "/DATA/guest", ERR_NO_AUTH},
        {"ADMIN", "DATA/rel", ERR_DIR_PATH},
        {"ADMIN", "/DATA", ERR_ROOT_SUBDIR},
        {"ADMIN", "/DATA/../up", ERR_DIR_PATH},
        {"ADMIN", "/DATA/new/../../up", ERR_DIR_PATH},
        {"ADMIN", "/DATA/./dot", ERR_DIR_PATH},
        {"ADMIN", "/NOMOUNT/x", ERR_PATH_OUTSIDE},
        {"ADMIN", "/DATA/esc/sub", ERR_PATH_OUTSIDE},
        {"ADMIN", "/DATA/esc", ERR_PATH_OUTSIDE},
        {"ADMIN", "/DATA/missing/sub", ERR_CRE_DIR},
        {"ADMIN", "/DATA/afile", ERR_CRE_DIR},
    };
    for (const auto& c : cases)
        EXPECT_EQ(code(c.who, std::string("CREATE DIR '") + c.path + "'"), c.row == NO_ERR ? 0 : code_of(c.row))
            << c.who << ": " << c.path;
    struct stat st;
    ASSERT_EQ(::stat((area + "/new").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits, leaving the permissions: the owner alone may read, write
    // or enter the new directory.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(is_dir(area + "/new/deeper"));
    EXPECT_FALSE(fs::exists(area + "/guest"));
    EXPECT_TRUE(fs::is_empty(outside)) << "nothing made through the link";
    // Both ".." rows would land here if the dots were resolved: /DATA/new/../../up climbs from new
    // to the area, then to its parent, and ends in up.
    EXPECT_FALSE(fs::exists(area + "/../up"));
    EXPECT_FALSE(fs::exists(top + "/ZHOME/up"));
}

TEST_F(DirStmtTest, ShowDirListsAMountedDirectoryToTheHoldersOfARight) {
    ok("ADMIN", "CREATE DIR '/DATA/sub'");
    const SltReply r = run("ADMIN", "SHOW DIR '/DATA'");
    ASSERT_TRUE(r.ok) << r.error;
    std::vector<std::string> got;
    for (const auto& row : r.rows) {
        // Stops the test before row[2] could be read past the end of a shorter row.
        ASSERT_EQ(row.size(), 3u);
        // Data files of the fixture's tablespaces lie there too.
        if (row[0].text.find(".DBF") != std::string::npos || row[0].text.find(".dbf") != std::string::npos) continue;
        got.push_back(row[0].text + "," + row[1].text + "," + row[2].text);
    }
    // The listing's order is not checked; the expected rows below must therefore stand in sorted
    // order.
    std::sort(got.begin(), got.end());
    // The last field is 1 for the link as for the real directory, and 0 for the plain file.
    const std::vector<std::string> want = {
        "/DATA/afile," + area + "/afile,0",
        "/DATA/esc," + area + "/esc,1",
        "/DATA/sub," + area + "/sub,1",
    };
    EXPECT_EQ(got, want);

    // Each row here is a refusal. /DATA/esc appears in the listing above yet cannot be listed
    // itself, and /DATA/sub/.. is refused although it would lead back to the area.
    const struct {
        const char* who;
        const char* path;
        int row;
    } cases[] = {
        {"GUEST", "/DATA", ERR_NO_AUTH},
        {"ADMIN", "/DATA/esc", ERR_PATH_OUTSIDE},
        {"ADMIN", "/DATA/sub/..", ERR_DIR_PATH},
        {"ADMIN", "/DATA/none", ERR_DIR_NO_EXIST},
        {"ADMIN", "/NOMOUNT", ERR_PATH_OUTSIDE},
        {"ADMIN", "DATA", ERR_DIR_PATH},
    };
    for (const auto& c : cases)
        EXPECT_EQ(code(c.who, std::string("SHOW DIR '") + c.path + "'"), code_of(c.row)) << c.who << ": " << c.path;
}

}  // namespace dir_stmt
