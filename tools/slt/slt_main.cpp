// slt_run: runs sqllogictest scripts and judges them against the known-gap
// list. Script names in messages and in the list are paths below --root.
//
//   slt_run [--root DIR] [--gaps LIST] [--check] FILE...
//
// --check only reads the scripts and reports malformed records and counts.
// Exit status: 0 when every file is judged clean, 1 on failures, 2 on a
// usage or file error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "slt/slt_run.h"

namespace zv::slt {

namespace {

int usage() {
    std::fprintf(stderr, "usage: slt_run [--root DIR] [--gaps LIST] [--check] FILE...\n");
    return 2;
}

std::string below_root(const std::string& root, const std::string& path) {
    if (!root.empty() && path.compare(0, root.size(), root) == 0 && path.size() > root.size() && path[root.size()] == '/')
        return path.substr(root.size() + 1);
    return path;
}

int check_file(const SltFile& file) {
    int bad = 0;
    for (const SltRecord& r : file.records)
        if (r.kind == SltKind::Malformed) {
            std::printf("%s:%d: malformed record: %s\n", file.name.c_str(), r.line, r.error.c_str());
            ++bad;
        }
    std::printf("%s: %zu records\n", file.name.c_str(), file.records.size());
    return bad;
}

}  // namespace

}  // namespace zv::slt

int main(int argc, char** argv) {
    using namespace zv::slt;
    std::string root, gaps_path;
    bool check = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--root") && i + 1 < argc) root = argv[++i];
        else if (!std::strcmp(argv[i], "--gaps") && i + 1 < argc) gaps_path = argv[++i];
        else if (!std::strcmp(argv[i], "--check")) check = true;
        else if (argv[i][0] == '-') return usage();
        else files.push_back(argv[i]);
    }
    if (files.empty()) return usage();
    while (root.size() > 1 && root.back() == '/') root.pop_back();

    SltGapList gaps;
    if (!gaps_path.empty()) {
        SltFile raw;
        std::string err;
        FILE* f = std::fopen(gaps_path.c_str(), "rb");
        if (!f) {
            std::fprintf(stderr, "%s: cannot be read\n", gaps_path.c_str());
            return 2;
        }
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
        if (!slt_parse_gaps(gaps_path, text, &gaps, &err)) {
            std::fprintf(stderr, "%s\n", err.c_str());
            return 2;
        }
    }

    int failures = 0;
    for (const std::string& path : files) {
        SltFile file;
        std::string err;
        if (!slt_read_file(path, below_root(root, path), &file, &err)) {
            std::fprintf(stderr, "%s\n", err.c_str());
            return 2;
        }
        if (check) {
            failures += check_file(file);
            continue;
        }
        std::fprintf(stderr, "slt_run: no back-end is available yet; use --check\n");
        return 2;
    }
    return failures ? 1 : 0;
}
