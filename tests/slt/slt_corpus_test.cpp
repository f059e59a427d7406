// Every shared sqllogictest script reads without a malformed record, and the
// reader finds as many statements and queries as a plain count of their
// header lines; CRLF scripts leave no '\r' in SQL or expected values.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "slt/slt_file.h"
#include "slt_shared.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

TEST(SltCorpus, EverySharedScriptReads) {
    std::string dir = shared_slt_dir();
    if (dir.empty()) GTEST_SKIP() << "no shared/slt beside " << ZV_SOURCE_DIR;
    std::vector<std::string> files = slt_scripts_under(dir);
    ASSERT_GE(files.size(), 10u) << dir;
    for (std::string path : files) {
        path = dir + "/" + path;
        SltFile f;
        std::string err;
        ASSERT_TRUE(slt_read_file(path, path, &f, &err)) << err;
        std::ifstream in(path, std::ios::binary);
        std::string line;
        size_t statements = 0, queries = 0;
        while (std::getline(in, line)) {
            statements += line.rfind("statement ", 0) == 0;
            queries += line.rfind("query ", 0) == 0;
        }
        size_t got_statements = 0, got_queries = 0;
        for (const SltRecord& r : f.records) {
            EXPECT_NE(r.kind, SltKind::Malformed) << path << ":" << r.line << ": " << r.error;
            got_statements += r.kind == SltKind::Statement;
            if (r.kind != SltKind::Query) continue;
            ++got_queries;
            EXPECT_TRUE(r.has_results) << path << ":" << r.line;
            EXPECT_EQ(r.sql.find('\r'), std::string::npos) << path << ":" << r.line;
            for (const std::string& v : r.expected) EXPECT_EQ(v.find('\r'), std::string::npos) << path << ":" << r.line;
        }
        EXPECT_EQ(got_statements, statements) << path;
        EXPECT_EQ(got_queries, queries) << path;
        EXPECT_GT(got_statements + got_queries, 0u) << path;
    }
}

}  // namespace
