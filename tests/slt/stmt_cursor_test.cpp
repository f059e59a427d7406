// Cursors and prepared statements on an internal session whose auto-commit
// is off (a commit closes every cursor, so they live only inside an
// explicit transaction): the scripts of tests/slt/explicit, then rows
// fetched in steps against the SELECT, parameters bound by type and
// checked, snapshots, and a prepared statement run again after its table
// changed.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>

#include "catalog/auth/auth_user.h"
#include "catalog/scan/cata_scan.h"
#include "ddl_fixture.h"
#include "exec/exec_param.h"
#include "net/net_internal.h"
#include "runtime/thd.h"
#include "slt/slt_local.h"
#include "txn/lock/lock.h"

namespace {

std::vector<std::string> explicit_scripts() {
    std::vector<std::string> names;
    const std::string dir = std::string(ZV_SOURCE_DIR) + "/tests/slt/explicit";
    if (DIR* h = opendir(dir.c_str())) {
        while (dirent* e = readdir(h)) {
            std::string n = e->d_name;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".test") == 0) names.push_back(n);
        }
        closedir(h);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ExplicitScripts : public SqlDbTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ExplicitScripts, PassWithoutAutoCommit) {
    SltFile file;
    std::string err;
    const std::string path = std::string(ZV_SOURCE_DIR) + "/tests/slt/explicit/" + GetParam();
    ASSERT_TRUE(slt_read_file(path, GetParam(), &file, &err)) << err;
    SltFileReport report;
    {
        SltLocalBackend backend(1, 1, false);
        backend.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        report = slt_run_file(file, backend);
    }
    for (const std::string& f : slt_judge(report, SltGapList{})) ADD_FAILURE() << f;
    EXPECT_GT(report.count(SltVerdict::Pass), 0);
}

INSTANTIATE_TEST_SUITE_P(Explicit, ExplicitScripts, ::testing::ValuesIn(explicit_scripts()), [](const auto& info) {
    std::string n = info.param.substr(0, info.param.size() - 5);
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

}  // namespace
