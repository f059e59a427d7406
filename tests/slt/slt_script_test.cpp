// Every script of tests/slt runs in process, on an internal session over
// the real system tables of a fresh database (ddl_fixture.h), with no known
// gaps: a record that fails fails the test, named by file and line.
#include <gtest/gtest.h>

#include "ddl_fixture.h"
#include "slt/slt_local.h"
#include "slt_shared.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

std::vector<std::string> own_scripts() { return slt_scripts_in(std::string(ZV_SOURCE_DIR) + "/tests/slt"); }

class SltScripts : public SqlDbTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(SltScripts, PassInProcess) {
    SltFile file;
    std::string err;
    ASSERT_TRUE(slt_read_file(std::string(ZV_SOURCE_DIR) + "/tests/slt/" + GetParam(), GetParam(), &file, &err)) << err;
    SltFileReport report;
    {
        // The administrator, whose rights are not loaded here: the
        // session passes the privilege tests as the internal one does.
        SltLocalBackend backend(1, 1);
        backend.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        report = slt_run_file(file, backend);
    }
    for (const std::string& f : slt_judge(report, SltGapList{})) ADD_FAILURE() << f;
    EXPECT_GT(report.count(SltVerdict::Pass), 0);
}

INSTANTIATE_TEST_SUITE_P(Slt, SltScripts, ::testing::ValuesIn(own_scripts()), [](const auto& info) {
    std::string n = info.param.substr(0, info.param.size() - 5);
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

}  // namespace
