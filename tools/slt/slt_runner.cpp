// slt_runner: runs sqllogictest scripts over TCP against a running server,
// one session per script, and judges them against the known-gap list.
//
//   slt_runner [--root DIR] [--gaps LIST] [--cipher] [-h HOST] [-P PORT]
//              [-u USER] [-D DATABASE] FILE...
//
// The password comes from ZVPASSWORD. For each script it prints the counts
// of passed, failed and skipped records and its first differences; then the
// judgement against the list. Exit status: 0 when every script is judged
// clean, 1 on failures, 2 on a usage, file or connection error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "slt/slt_tcp.h"

namespace zv::slt {

namespace {

// Further failing records of a script are given only as a count.
constexpr int FIRST_DIFFERENCES = 5;

// Hands back exit status 2 as well as printing, so that main can leave with "return usage()" at
// the first bad argument.
int usage() {
    std::fprintf(stderr,
                 "usage: slt_runner [--root DIR] [--gaps LIST] [--cipher] [-h HOST] [-P PORT] [-u USER] [-D DATABASE] FILE...\n"
                 "  the password comes from ZVPASSWORD\n");
    return 2;
}

// Turns a script's path into the name it is run and reported under, which has to match the name
// used in the gap list. With root "/s", "/s/a/x.test" becomes "a/x.test". The character after the
// root must be '/', so "/s2/x.test" does not count as lying below "/s" and stays whole, as does a
// path when no root is given.
std::string below_root(const std::string& root, const std::string& path) {
    if (!root.empty() && path.compare(0, root.size(), root) == 0 && path.size() > root.size() && path[root.size()] == '/')
        return path.substr(root.size() + 1);
    return path;
}

// False when the file cannot be opened; *out is then left as it was.
bool read_text(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    // An empty file inserts nothing and sets the fail bit of ss, not of in. The text is then
    // simply empty and the read still counts as done.
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

}  // namespace

}  // namespace zv::slt

// Arguments and the gap list are settled before the first connection, so a mistake in them costs
// no script run. A script that cannot be read or a failed connect ends the whole run at once with
// 2, and the scripts after it are not run.
int main(int argc, char** argv) {
    using namespace zv::slt;
    std::string root, gaps_path;
    zv::client::ZcConfig cfg;
    cfg.user = "ADMIN";
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the following argument as the option's value and moves the loop past it by
        // advancing i. False when the option is the last argument. The value is taken as it
        // stands, even if it begins with '-'.
        auto next = [&](std::string* dst) {
            if (i + 1 >= argc) return false;
            *dst = argv[++i];
            return true;
        };
        std::string port;
        if (a == "--root") {
            if (!next(&root)) return usage();
        } else if (a == "--gaps") {
            if (!next(&gaps_path)) return usage();
        } else if (a == "--cipher") {
            cfg.cipher = true;
        } else if (a == "-h") {
            if (!next(&cfg.host)) return usage();
        } else if (a == "-P") {
            if (!next(&port)) return usage();
            cfg.port = std::atoi(port.c_str());
            if (cfg.port < 1 || cfg.port > 65535) return usage();
        } else if (a == "-u") {
            if (!next(&cfg.user)) return usage();
        } else if (a == "-D") {
            if (!next(&cfg.database)) return usage();
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) return usage();
    if (const char* pw = std::getenv("ZVPASSWORD")) cfg.password = pw;
    while (root.size() > 1 && root.back() == '/') root.pop_back();

    SltGapList gaps;
    // Without --gaps the list stays empty, so a failing record has no entry to excuse it.
    if (!gaps_path.empty()) {
        std::string text, err;
        if (!read_text(gaps_path, &text)) {
            std::fprintf(stderr, "%s: cannot be read\n", gaps_path.c_str());
            return 2;
        }
        if (!slt_parse_gaps(gaps_path, text, &gaps, &err)) {
            std::fprintf(stderr, "%s\n", err.c_str());
            return 2;
        }
        // Must come before the first slt_judge: an entry left on the list would excuse a failure
        // that counts over TCP.
        slt_drop_in_process_gaps(&gaps);
    }

    int failures = 0, passed = 0, failed = 0, skipped = 0;
    for (const std::string& path : files) {
        SltFile file;
        std::string err;
        if (!slt_read_file(path, below_root(root, path), &file, &err)) {
            std::fprintf(stderr, "%s\n", err.c_str());
            return 2;
        }
        // Lives for one pass of the loop; its destructor closes the session, so no session state
        // passes from one script to the next.
        SltTcpBackend backend(cfg);
        // Connecting here, not on the first request, makes an unreachable server end the run with
        // 2 instead of showing up as failed records.
        if (!backend.connect(&err)) {
            std::fprintf(stderr, "%s: %s\n", file.name.c_str(), err.c_str());
            return 2;
        }
        SltFileReport report = slt_run_file(file, backend);
        // Needs the session still open, and comes before the next script so that its CREATE
        // statements do not meet this one's tables and views.
        backend.drop_created();
        int p = report.count(SltVerdict::Pass), f = report.count(SltVerdict::Fail), s = report.count(SltVerdict::Skip);
        passed += p;
        failed += f;
        skipped += s;
        std::printf("%s: %d records passed, %d failed, %d skipped%s\n", file.name.c_str(), p, f, s,
                    report.halted ? " (halted)" : "");
        int shown = 0;
        for (const SltResult& r : report.results) {
            if (r.verdict != SltVerdict::Fail) continue;
            // The test sees the count before this record: with 8 failures, five are printed, the
            // sixth finds shown at 5, prints "... 3 more" and leaves the loop.
            if (shown++ == FIRST_DIFFERENCES) {
                std::printf("  ... %d more\n", f - FIRST_DIFFERENCES);
                break;
            }
            std::printf("  %s:%d: %s\n", file.name.c_str(), r.line, r.message.c_str());
        }
        // Only these judgements decide the exit status. A failed record that the list names is
        // counted in the totals above but does not make the run fail.
        for (const std::string& bad : slt_judge(report, gaps)) {
            std::printf("against the gap list: %s\n", bad.c_str());
            ++failures;
        }
        // Standard output is buffered in blocks when it goes to a file or pipe; flushing here
        // shows each script's result as it ends.
        std::fflush(stdout);
    }
    std::printf("all scripts: records passed %d, failed %d, skipped %d; %d not on the gap list\n", passed, failed, skipped, failures);
    return failures ? 1 : 0;
}
