// The known-gap list and the judgement of a report against it.
#include <cstdlib>
#include <sstream>

#include "slt/slt_run.h"

namespace zv::slt {

// Entries are added as lines are read, so after a failure *out still holds those before the bad
// line.
bool slt_parse_gaps(const std::string& name, const std::string& text, SltGapList* out, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int no = 0;
    while (std::getline(in, line)) {
        ++no;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] == '#') continue;
        std::istringstream words(line);
        std::string file, at, reason;
        words >> file >> at;
        // Takes the rest of the line, so a reason may contain spaces.
        std::getline(words, reason);
        size_t r = reason.find_first_not_of(" \t");
        reason = r == std::string::npos ? "" : reason.substr(r);
        char* end = nullptr;
        long n = std::strtol(at.c_str(), &end, 10);
        // The end test refuses trailing characters, as in "12x", and the upper bound keeps n
        // within an int for the cast below.
        if (at.empty() || *end != '\0' || n <= 0 || n > 100000000 || reason.empty()) {
            *error = name + ":" + std::to_string(no) + ": a known gap is written \"<file> <line> <reason>\"";
            return false;
        }
        if (!out->by_file[file].emplace(static_cast<int>(n), reason).second) {
            *error = name + ":" + std::to_string(no) + ": " + file + " " + at + " is listed twice";
            return false;
        }
    }
    return true;
}

// A failure on a dropped line is then reported by slt_judge like any unlisted one.
void slt_drop_in_process_gaps(SltGapList* gaps) {
    for (auto& [file, lines] : gaps->by_file)
        std::erase_if(lines, [](const auto& gap) { return gap.second.starts_with("in process:"); });
}

std::vector<std::string> slt_judge(const SltFileReport& report, const SltGapList& gaps) {
    // Static so that listed can refer to an empty map when the file has no entries.
    static const std::map<int, std::string> none;
    auto f = gaps.by_file.find(report.name);
    const std::map<int, std::string>& listed = f == gaps.by_file.end() ? none : f->second;
    std::vector<std::string> out;
    std::map<int, bool> ran;
    auto where = [&](int line) { return report.name + ":" + std::to_string(line) + ": "; };
    for (const SltResult& r : report.results) {
        if (r.verdict == SltVerdict::Skip) continue;
        bool is_listed = listed.count(r.line) != 0;
        ran[r.line] = true;
        if (r.verdict == SltVerdict::Fail && !is_listed) out.push_back(where(r.line) + r.message);
        if (r.verdict == SltVerdict::Pass && is_listed)
            out.push_back(where(r.line) + "passes now: take it off the known-gap list");
    }
    // Skipped records are not in ran, so an entry for one is reported here, as is one whose line
    // no longer starts a record or lies after a halt.
    for (const auto& [line, reason] : listed)
        if (!ran.count(line)) out.push_back(where(line) + "is on the known-gap list but no record ran there");
    return out;
}

}  // namespace zv::slt
