// Every shared sqllogictest script runs in process, each on a fresh
// database, judged against the committed known-gap list
// (tests/slt/shared_gaps.txt): a failing record not on the list fails, and
// so does a listed record that passes now, so the list only shrinks. The
// same list judges the scripts over TCP (the process tests).
//
// ZV_SLT_GAPS_OUT=<file> appends every failing record to that file in the
// list's form, with the failure as its reason, for rewriting the list.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "ddl_fixture.h"
#include "slt/slt_local.h"
#include "slt_shared.h"
#include "types/type_alias.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

std::vector<std::string> shared_scripts() {
    const std::string dir = shared_slt_dir();
    return dir.empty() ? std::vector<std::string>{} : slt_scripts_under(dir);
}

const SltGapList& known_gaps() {
    static const SltGapList gaps = [] {
        const std::string path = std::string(ZV_SOURCE_DIR) + "/tests/slt/shared_gaps.txt";
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        SltGapList out;
        std::string err;
        if (!in || !slt_parse_gaps("shared_gaps.txt", text.str(), &out, &err)) ADD_FAILURE() << path << ": " << err;
        return out;
    }();
    return gaps;
}

void write_failures(const SltFileReport& report, const char* path) {
    std::ofstream out(path, std::ios::app);
    for (const SltResult& r : report.results) {
        if (r.verdict != SltVerdict::Fail) continue;
        std::string why = r.message.substr(0, r.message.find('\n'));
        out << report.name << " " << r.line << " " << why.substr(0, 160) << "\n";
    }
}

// The server reads its type aliases (TEXT, REAL, ...) from the setup
// folder, where a first start writes the standard ones: so do the scripts
// here, so that in process and over TCP they meet the same names.
void load_standard_aliases() {
    static const bool loaded = [] {
        char tmpl[] = "/tmp/zv_slt_aliases_XXXXXX";
        const char* top = ::mkdtemp(tmpl);
        if (!top) return false;
        const std::string bin = std::string(top) + "/bin";
        ::mkdir(bin.c_str(), 0700);
        ::mkdir((std::string(top) + "/SETUP").c_str(), 0700);
        std::string why;
        const bool ok = load_type_maps(bin.c_str(), &why);
        EXPECT_TRUE(ok) << why;
        std::remove((std::string(top) + "/SETUP/type_map.ini").c_str());
        ::rmdir((std::string(top) + "/SETUP").c_str());
        ::rmdir(bin.c_str());
        ::rmdir(top);
        return ok;
    }();
    ASSERT_TRUE(loaded);
}

class SltShared : public SqlDbTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(SltShared, MatchTheKnownGapsInProcess) {
    ASSERT_NO_FATAL_FAILURE(load_standard_aliases());
    const SltGapList& gaps = known_gaps();
    SltFile file;
    std::string err;
    ASSERT_TRUE(slt_read_file(shared_slt_dir() + "/" + GetParam(), GetParam(), &file, &err)) << err;
    SltFileReport report;
    {
        SltLocalBackend backend(1, 1);
        backend.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        report = slt_run_file(file, backend);
    }
    if (const char* out = std::getenv("ZV_SLT_GAPS_OUT")) write_failures(report, out);
    for (const std::string& f : slt_judge(report, gaps)) ADD_FAILURE() << f;
    RecordProperty("passed", report.count(SltVerdict::Pass));
    RecordProperty("failed", report.count(SltVerdict::Fail));
}

// Without the shared folder beside the checkout there is nothing to run.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SltShared);
INSTANTIATE_TEST_SUITE_P(Shared, SltShared, ::testing::ValuesIn(shared_scripts()), [](const auto& info) {
    std::string n = info.param.substr(0, info.param.size() - 5);
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

}  // namespace
