// The script reader. The text is cut into lines (a trailing '\r' dropped),
// then read record by record: conditions, a header line, and for statements
// and queries the SQL up to a blank line or, for queries, up to "----" and
// then the expected lines up to a blank line. Header lines are split into
// words, and a word starting with '#' ends the line (scripts put remarks
// after conditions). A record that breaks a rule becomes Malformed and the
// reader skips to the next blank line.
#include "slt/slt_file.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace zv::slt {

namespace {

// An empty line keeps its place as an empty string, so an index plus one is the line number in the
// file. A final '\n' adds no extra line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t stop = end;
        // Without stop > start, an empty line would look at the character before it, or before the
        // start of the text.
        if (stop > start && text[stop - 1] == '\r') --stop;
        lines.emplace_back(text, start, stop - start);
        start = end + 1;
    }
    return lines;
}

// An empty line is blank too, so a line that fails this test has a first character and callers may
// read its [0].
bool is_blank(const std::string& line) {
    for (char c : line)
        if (c != ' ' && c != '\t') return false;
    return true;
}

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w) {
        if (w[0] == '#') break;
        words.push_back(w);
    }
    return words;
}

// A whole non-negative decimal number that fits an int.
bool parse_count(const std::string& w, int* out) {
    // Nine digits reach at most 999999999, which fits an int, so atoi cannot overflow. A sign
    // fails the digit test, and *out is untouched on failure.
    if (w.empty() || w.size() > 9) return false;
    for (char c : w)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    *out = std::atoi(w.c_str());
    return true;
}

// A cursor over the split lines, held by reference, so they must outlive it. The end of the text
// counts as a blank line, so the last record needs no blank line after it.
struct Reader {
    const std::vector<std::string>& lines;
    size_t pos = 0;

    bool at_end() const { return pos >= lines.size(); }
    bool at_blank() const { return at_end() || is_blank(lines[pos]); }
    void skip_record() {
        while (!at_blank()) ++pos;
    }
    // Reads SQL lines up to a blank line (or "----" when stop_at_dashes).
    std::string read_sql(bool stop_at_dashes) {
        std::string sql;
        // The dashes must be the whole line. They are left unread for read_query; in a statement
        // they are taken as SQL.
        while (!at_blank() && !(stop_at_dashes && lines[pos] == "----")) {
            // A '#' line inside the SQL is dropped, so a record whose SQL is nothing but remarks
            // comes back empty and is refused.
            if (lines[pos][0] != '#') {
                if (!sql.empty()) sql += '\n';
                sql += lines[pos];
            }
            ++pos;
        }
        return sql;
    }
};

// Only kind and error are set; fields filled earlier stay. Skipping to the blank line keeps the
// rest of a bad record from being read as records of its own.
void malformed(SltRecord& r, Reader& rd, std::string why) {
    r.kind = SltKind::Malformed;
    r.error = std::move(why);
    rd.skip_record();
}

void read_query(SltRecord& r, Reader& rd, const std::vector<std::string>& w) {
    r.kind = SltKind::Query;
    if (w.size() < 2 || w.size() > 4) return malformed(r, rd, "a query header is: query <types> [sort mode] [label]");
    r.types = w[1];
    for (char c : r.types)
        if (c != 'I' && c != 'R' && c != 'T')
            return malformed(r, rd, "column type '" + std::string(1, c) + "' is not I, R or T");
    if (w.size() >= 3) {
        if (w[2] == "nosort") r.sort = SltSort::NoSort;
        else if (w[2] == "rowsort") r.sort = SltSort::RowSort;
        else if (w[2] == "valuesort") r.sort = SltSort::ValueSort;
        else return malformed(r, rd, "sort mode '" + w[2] + "' is not nosort, rowsort or valuesort");
    }
    if (w.size() == 4) r.label = w[3];
    r.sql = rd.read_sql(true);
    // The cursor may stand on "----" here, in which case malformed also passes over the expected
    // lines.
    if (r.sql.empty()) return malformed(r, rd, "the query has no SQL");
    // Dashes followed at once by a blank line give has_results with an empty expected list, which
    // is how a script states an empty result.
    if (!rd.at_end() && rd.lines[rd.pos] == "----") {
        r.has_results = true;
        ++rd.pos;
        while (!rd.at_blank()) r.expected.push_back(rd.lines[rd.pos++]);
    }
}

// Needs the cursor on a line that is not blank; slt_parse checks this for the first line and the
// at_blank test below for a line after a condition. Every way out leaves it further on, at a blank
// line or the end, so slt_parse's loop ends.
void read_record(SltRecord& r, Reader& rd) {
    for (;;) {
        std::vector<std::string> w = words_of(rd.lines[rd.pos]);
        r.line = static_cast<int>(rd.pos) + 1;
        // An indented remark lands here, as does any '#' line between a condition and its header,
        // since slt_parse skips only remarks that begin in the first column.
        if (w.empty()) return malformed(r, rd, "a record must start with a command word");
        ++rd.pos;
        const std::string& cmd = w[0];
        if (cmd == "skipif" || cmd == "onlyif") {
            if (w.size() != 2) return malformed(r, rd, cmd + " takes one engine name");
            r.conds.push_back({cmd == "onlyif", w[1]});
            if (rd.at_blank()) {
                r.kind = SltKind::Malformed;
                r.error = cmd + " is not followed by a record";
                return;
            }
            continue;
        }
        if (cmd == "statement") {
            r.kind = SltKind::Statement;
            // "statement error 208" stores 208. "statement error 0" fails the > 0 test and, having
            // three words, is refused below, because 0 stands for any error.
            const bool code = w.size() == 3 && w[1] == "error" && parse_count(w[2], &r.error_code) && r.error_code > 0;
            if (!code && (w.size() != 2 || (w[1] != "ok" && w[1] != "error")))
                return malformed(r, rd, "a statement header is: statement ok | statement error [code]");
            r.expect_ok = w[1] == "ok";
            r.sql = rd.read_sql(false);
            if (r.sql.empty()) return malformed(r, rd, "the statement has no SQL");
            return;
        }
        if (cmd == "query") return read_query(r, rd, w);
        if (cmd == "hash-threshold") {
            r.kind = SltKind::HashThreshold;
            if (w.size() != 2 || !parse_count(w[1], &r.threshold))
                return malformed(r, rd, "hash-threshold takes one whole number");
            if (!rd.at_blank()) return malformed(r, rd, "hash-threshold must stand alone");
            return;
        }
        if (cmd == "halt") {
            r.kind = SltKind::Halt;
            if (w.size() != 1 || !rd.at_blank()) return malformed(r, rd, "halt must stand alone");
            return;
        }
        return malformed(r, rd, "unknown record type '" + cmd + "'");
    }
}

}  // namespace

SltFile slt_parse(const std::string& name, const std::string& text) {
    SltFile file;
    file.name = name;
    std::vector<std::string> lines = split_lines(text);
    Reader rd{lines};
    while (!rd.at_end()) {
        if (is_blank(lines[rd.pos]) || lines[rd.pos][0] == '#') {
            ++rd.pos;
            continue;
        }
        SltRecord r;
        read_record(r, rd);
        file.records.push_back(std::move(r));
    }
    return file;
}

bool slt_read_file(const std::string& path, const std::string& display_name, SltFile* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    std::stringstream ss;
    // An empty file inserts nothing, which sets a fail bit on ss but not on in, so it parses to a
    // script without records.
    ss << in.rdbuf();
    if (in.bad()) {
        *error = path + ": read failed";
        return false;
    }
    *out = slt_parse(display_name, ss.str());
    return true;
}

// All conditions must hold, and no conditions means the record runs. For engine "abc", "skipif
// ABC" gives only false and same true, so the record is left out.
bool slt_applies(const std::vector<SltCond>& conds, const std::string& engine) {
    for (const SltCond& c : conds) {
        bool same = strcasecmp(c.engine.c_str(), engine.c_str()) == 0;
        if (c.only != same) return false;
    }
    return true;
}

}  // namespace zv::slt
