// Every script of tests/slt runs in process, on an internal session over
// the real system tables of a fresh database, with no known gaps: a record
// that fails fails the test, named by file and line.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "access/store/store.h"
#include "catalog/auth/auth_audit.h"
#include "catalog/cata_sys_util.h"
#include "net/net_session.h"
#include "slt/slt_local.h"
#include "txn/ckpt/ckpt.h"
#include "txn/trans/trans.h"

namespace {

std::vector<std::string> own_scripts() {
    std::vector<std::string> names;
    const std::string dir = std::string(ZV_SOURCE_DIR) + "/tests/slt";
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

class SltScripts : public SysCataTest, public ::testing::WithParamInterface<std::string> {
protected:
    SltScripts() {
        static std::once_flag once;
        std::call_once(once, [] {
            init_audit_mgr(64, 4);
            init_session_mgr();
        });
        g_trans_session_ops = net_trans_session_ops();
        // The fixture's own command; each request starts its own.
        end_command();
        // What the server runs under every statement: the writers a
        // checkpoint waits for, and what it asks of the other layers.
        start_buff_threads();
        set_ckpt_ops(CkptOps{save_store_ctls, get_trans_min_xpos, list_active_trans});
    }
    ~SltScripts() override {
        stop_ckpt_thd();
        set_ckpt_ops(CkptOps{});
        g_trans_session_ops = {};
    }
};

TEST_P(SltScripts, PassInProcess) {
    SltFile file;
    std::string err;
    ASSERT_TRUE(slt_read_file(std::string(ZV_SOURCE_DIR) + "/tests/slt/" + GetParam(), GetParam(), &file, &err)) << err;
    SltFileReport report;
    {
        SltLocalBackend backend(1, 1);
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
