// Every shared sqllogictest script reads without a malformed record, and the
// reader finds as many statements and queries as a plain count of their
// header lines; CRLF scripts leave no '\r' in SQL or expected values.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "slt/slt_file.h"

namespace {

std::vector<std::string> scripts_under(const std::string& dir) {
    std::vector<std::string> out;
    std::function<void(const std::string&)> walk = [&](const std::string& d) {
        DIR* h = opendir(d.c_str());
        if (!h) return;
        while (dirent* e = readdir(h)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            std::string p = d + "/" + n;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".test") == 0) out.push_back(p);
            else if (e->d_type == DT_DIR) walk(p);
        }
        closedir(h);
    };
    walk(dir);
    return out;
}

// The shared scripts sit in "shared/slt" beside the main checkout; a
// worktree is one folder further down.
std::string shared_dir() {
    for (const char* up : {"/..", "/../.."}) {
        std::string d = std::string(ZV_SOURCE_DIR) + up + "/shared/slt";
        if (std::ifstream(d + "/select1.test")) return d;
    }
    return "";
}

TEST(SltCorpus, EverySharedScriptReads) {
    std::string dir = shared_dir();
    if (dir.empty()) GTEST_SKIP() << "no shared/slt beside " << ZV_SOURCE_DIR;
    std::vector<std::string> files = scripts_under(dir);
    ASSERT_GE(files.size(), 10u) << dir;
    for (const std::string& path : files) {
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
