// Running a script: the runner keeps the file's hash threshold and the
// results of labelled queries, and judges each statement and query. A query's
// cells are formatted by column type, sorted by the record's sort mode, and
// written one value a line, or as one "<n> values hashing to <md5>" line when
// there are more values than the hash threshold, and compared line by line
// with the expected lines.
#include "slt/slt_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "runtime/md5.h"

namespace zv::slt {

int SltFileReport::count(SltVerdict v) const {
    return static_cast<int>(std::count_if(results.begin(), results.end(), [v](const SltResult& r) { return r.verdict == v; }));
}

namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Integer text keeps all its digits (no overflow on long numbers); other
// numeric text is truncated toward zero as a typed integer read would.
std::string format_integer(const std::string& raw) {
    std::string t = trim(raw);
    size_t sign = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    bool whole = t.size() > sign && t.find_first_not_of("0123456789", sign) == std::string::npos;
    if (whole) {
        bool neg = t[0] == '-';
        size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
        while (i + 1 < t.size() && t[i] == '0') ++i;
        std::string digits = t.substr(i);
        return (neg && digits != "0") ? "-" + digits : digits;
    }
    double d = std::strtod(t.c_str(), nullptr);
    if (!std::isfinite(d)) return d < 0 ? "-9223372036854775808" : "9223372036854775807";
    if (d >= 9.2233720368547758e18) return "9223372036854775807";
    if (d <= -9.2233720368547758e18) return "-9223372036854775808";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(d));
    return buf;
}

std::string format_real(const std::string& raw) {
    double d = std::strtod(trim(raw).c_str(), nullptr);
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.3f", d);
    return buf;
}

std::string format_text(const std::string& raw) {
    if (raw.empty()) return "(empty)";
    std::string out = raw;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '@';
    return out;
}

// The formatted values of a reply in the record's order; "" and a message
// when the reply's shape does not fit the record.
bool format_reply(const SltRecord& r, const SltReply& reply, std::vector<std::string>* values, std::string* why) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : reply.rows) {
        if (row.size() != r.types.size()) {
            *why = "the query returned " + std::to_string(row.size()) + " columns, the record declares " +
                   std::to_string(r.types.size());
            return false;
        }
        std::vector<std::string> out;
        for (size_t i = 0; i < row.size(); ++i) out.push_back(slt_format_cell(r.types[i], row[i]));
        rows.push_back(std::move(out));
    }
    if (r.sort == SltSort::RowSort) std::sort(rows.begin(), rows.end());
    for (auto& row : rows)
        for (auto& v : row) values->push_back(std::move(v));
    if (r.sort == SltSort::ValueSort) std::sort(values->begin(), values->end());
    return true;
}

std::string show(const std::vector<std::string>& values, size_t at) {
    return at < values.size() ? "'" + values[at] + "'" : "nothing";
}

struct RunState {
    int threshold = 0;
    std::map<std::string, std::pair<std::string, int>> labels;  // label -> hash, line
};

SltResult run_query(const SltRecord& r, SltBackend& backend, RunState& st) {
    SltResult res{r.line, SltVerdict::Fail, ""};
    SltReply reply = backend.run_query(r.sql);
    if (!reply.ok) {
        res.message = "the query failed: " + reply.error;
        return res;
    }
    std::vector<std::string> values;
    if (!format_reply(r, reply, &values, &res.message)) return res;
    std::string hash = slt_hash_values(values);

    // Above the threshold the result is written as its hash, else value by
    // value; the expected side must be in the same form.
    // A script written under another runner's threshold (none given in the
    // file) still shows its large results as their hash.
    std::vector<std::string> got = values;
    const bool written_hashed = r.expected.size() == 1 && r.expected[0].find(" values hashing to ") != std::string::npos;
    if (written_hashed || (st.threshold > 0 && values.size() > static_cast<size_t>(st.threshold)))
        got = {std::to_string(values.size()) + " values hashing to " + hash};
    size_t n = std::max(got.size(), r.expected.size());
    for (size_t i = 0; i < n; ++i) {
        if (i < got.size() && i < r.expected.size() && got[i] == r.expected[i]) continue;
        res.message = "line " + std::to_string(i + 1) + " of the result: expected " + show(r.expected, i) + ", got " +
                      show(got, i) + " (" + std::to_string(got.size()) + " lines, " +
                      std::to_string(r.expected.size()) + " expected)";
        return res;
    }
    if (!r.label.empty()) {
        auto [it, fresh] = st.labels.emplace(r.label, std::make_pair(hash, r.line));
        if (!fresh && it->second.first != hash) {
            res.message = "the results differ from those of the query at line " + std::to_string(it->second.second) +
                          " with the same label " + r.label;
            return res;
        }
    }
    res.verdict = SltVerdict::Pass;
    return res;
}

SltResult run_statement(const SltRecord& r, SltBackend& backend) {
    SltResult res{r.line, SltVerdict::Pass, ""};
    SltReply reply = backend.run_statement(r.sql);
    if (reply.ok && !r.expect_ok) {
        res.verdict = SltVerdict::Fail;
        res.message = "the statement succeeded, an error was expected";
    } else if (!reply.ok && r.expect_ok) {
        res.verdict = SltVerdict::Fail;
        res.message = "the statement failed: " + reply.error;
    } else if (!reply.ok && r.error_code && reply.code != r.error_code) {
        res.verdict = SltVerdict::Fail;
        res.message = "expected error " + std::to_string(r.error_code) + ", got " + std::to_string(reply.code) + ": " +
                      reply.error;
    }
    return res;
}

}  // namespace

std::string slt_format_cell(char type, const SltCell& cell) {
    if (cell.is_null) return "NULL";
    switch (type) {
    case 'I': return format_integer(cell.text);
    case 'R': return format_real(cell.text);
    default: return format_text(cell.text);
    }
}

std::string slt_hash_values(const std::vector<std::string>& values) {
    std::string all;
    for (const std::string& v : values) {
        all += v;
        all += '\n';
    }
    uint8_t digest[MD5_DIGEST_SIZE];
    str_md5(reinterpret_cast<const uint8_t*>(all.data()), static_cast<uint32_t>(all.size()), digest);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

SltFileReport slt_run_file(const SltFile& file, SltBackend& backend, const std::string& engine) {
    SltFileReport report;
    report.name = file.name;
    RunState st;
    for (const SltRecord& r : file.records) {
        if (r.kind == SltKind::Malformed) {
            report.results.push_back({r.line, SltVerdict::Fail, "malformed record: " + r.error});
            continue;
        }
        if (!slt_applies(r.conds, engine)) {
            if (r.kind == SltKind::Statement || r.kind == SltKind::Query)
                report.results.push_back({r.line, SltVerdict::Skip, ""});
            continue;
        }
        switch (r.kind) {
        case SltKind::HashThreshold: st.threshold = r.threshold; break;
        case SltKind::Halt: report.halted = true; return report;
        case SltKind::Statement: report.results.push_back(run_statement(r, backend)); break;
        case SltKind::Query: report.results.push_back(run_query(r, backend, st)); break;
        case SltKind::Malformed: break;
        }
    }
    return report;
}

}  // namespace zv::slt
