// The parts of zvsql that tests call: arguments, script splitting, output.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "zvsql/zvsql.h"

namespace zv::client {

const char* zvsql_usage() {
    return "usage: zvsql [-h HOST] [-P PORT] [-u USER] [-p[PASSWORD]] [-D DATABASE] [--cipher] [-c SQL | FILE]\n"
           "  the password: ZVPASSWORD in the environment, or a prompt (-p alone always prompts);\n"
           "  without --cipher it crosses the network in clear\n";
}

// Works on a local copy and writes *out only at the end, so a failed parse leaves the caller's
// settings untouched. Options are compared by their first two characters, which allows both
// "-hHOST" and "-h HOST"; case matters, as -p is the password and -P the port.
bool zvsql_parse_args(int argc, const char* const* argv, const char* env_password, ZvsqlArgs* out, std::string* error) {
    ZvsqlArgs a;
    a.cfg.user = "ADMIN";
    // Reads an option's value, either the rest of the same argument or the next one. In the second
    // case i, taken by reference, moves on so that the main loop does not read the value as an
    // argument of its own.
    auto value = [&](int& i, const char* opt, std::string* dst) {
        const char* arg = argv[i];
        if (arg[2]) {
            *dst = arg + 2;
            return true;
        }
        if (i + 1 >= argc) {
            *error = std::string(opt) + " needs a value";
            return false;
        }
        *dst = argv[++i];
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        std::string v;
        if (!std::strcmp(arg, "--cipher")) {
            a.cfg.cipher = true;
        } else if (!std::strncmp(arg, "-p", 2)) {
            if (arg[2]) {
                a.cfg.password = arg + 2;
                a.password_given = true;
                // The last form given wins: "-p -psecret" does not prompt, while "-psecret -p"
                // does.
                a.prompt = false;
            } else {
                a.prompt = true;
            }
        } else if (!std::strncmp(arg, "-h", 2)) {
            if (!value(i, "-h", &a.cfg.host)) return false;
        } else if (!std::strncmp(arg, "-P", 2)) {
            if (!value(i, "-P", &v)) return false;
            char* end = nullptr;
            long port = std::strtol(v.c_str(), &end, 10);
            // *end catches trailing characters, as in "33x", and the range test also catches
            // overflow, where strtol returns the limit of long. The empty value needs its own
            // test, since there *end is already the final zero.
            if (v.empty() || *end || port < 1 || port > 65535) {
                *error = "-P needs a port number from 1 to 65535, not \"" + v + "\"";
                return false;
            }
            a.cfg.port = static_cast<int>(port);
        } else if (!std::strncmp(arg, "-u", 2)) {
            if (!value(i, "-u", &a.cfg.user)) return false;
        } else if (!std::strncmp(arg, "-D", 2)) {
            if (!value(i, "-D", &a.cfg.database)) return false;
        } else if (!std::strncmp(arg, "-c", 2)) {
            if (!value(i, "-c", &a.command)) return false;
            // Kept apart from the text, so that -c with an empty string still counts as a command
            // given.
            a.has_command = true;
        } else if (arg[0] == '-' && arg[1]) {
            *error = std::string("unknown option ") + arg;
            return false;
        } else if (a.file.empty()) {
            a.file = arg;
        } else {
            *error = "only one script file may be given";
            return false;
        }
    }
    if (a.has_command && !a.file.empty()) {
        *error = "give either -c or a script file, not both";
        return false;
    }
    // The environment is the fallback: -pPASSWORD and a bare -p both come before it. A variable
    // that is set but empty counts as a password given, so no prompt follows.
    if (!a.password_given && !a.prompt && env_password) {
        a.cfg.password = env_password;
        a.password_given = true;
    }
    // No source gave a password, so it has to be asked for.
    if (!a.password_given) a.prompt = true;
    *out = std::move(a);
    return true;
}

namespace {

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Whether the statement so far is one a slash line ends, not a semicolon:
// a routine, trigger, package or type body being created, or an anonymous
// block. Its first words are read upper-cased, comments skipped.
bool starts_block(const std::string& stmt) {
    // Five words are enough for the longest opening that matters, CREATE OR REPLACE TYPE BODY.
    std::vector<std::string> words;
    size_t i = 0;
    while (i < stmt.size() && words.size() < 5) {
        while (i < stmt.size() && std::isspace(static_cast<unsigned char>(stmt[i]))) ++i;
        // The rest of the line is skipped and the loop starts again, so that several comment lines
        // before the first word are passed over too.
        if (stmt.compare(i, 2, "--") == 0) {
            while (i < stmt.size() && stmt[i] != '\n') ++i;
            continue;
        }
        size_t b = i;
        while (i < stmt.size() && (std::isalnum(static_cast<unsigned char>(stmt[i])) || stmt[i] == '_')) ++i;
        // A character that cannot be part of a word, such as '(', ends the scan, and so does the
        // end of the text; the words found so far decide.
        if (i == b) break;
        std::string w = stmt.substr(b, i - b);
        for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        words.push_back(w);
    }
    // An anonymous block: DECLARE ..., or BEGIN followed by anything but
    // the words of a transaction's BEGIN.
    if (!words.empty() && words[0] == "DECLARE") return true;
    // A lone BEGIN, as in "BEGIN;", has no second word and falls through to false, so the
    // semicolon ends it as a transaction start. "BEGIN INSERT ..." is a block.
    if (words.size() > 1 && words[0] == "BEGIN")
        return words[1] != "WORK" && words[1] != "TRAN" && words[1] != "TRANSACTION";
    size_t k = 0;
    if (k >= words.size() || words[k++] != "CREATE") return false;
    // Steps over OR REPLACE, so that k stands on the kind of object in either form.
    if (k + 1 < words.size() && words[k] == "OR" && words[k + 1] == "REPLACE") k += 2;
    if (k >= words.size()) return false;
    const std::string& w = words[k];
    // A type body holds routines; a type's declaration does not.
    if (w == "TYPE") return k + 1 < words.size() && words[k + 1] == "BODY";
    return w == "PROCEDURE" || w == "FUNCTION" || w == "TRIGGER" || w == "PACKAGE";
}

// True when the line starting at i holds only "/" (blanks around it).
bool slash_line(const std::string& s, size_t i, size_t* next) {
    // On success *next is the start of the following line, or the end of the text if the slash
    // line is the last. On failure *next is not set.
    size_t j = i;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
    if (j >= s.size() || s[j] != '/') return false;
    ++j;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\r')) ++j;
    if (j < s.size() && s[j] != '\n') return false;
    *next = j < s.size() ? j + 1 : j;
    return true;
}

}  // namespace

// One pass that gathers the current statement in cur. Quoted text and comments are copied over
// whole, so a ';' or a slash line inside them is never seen as an end. The separators themselves
// are not copied.
std::vector<std::string> zvsql_split(const std::string& script) {
    std::vector<std::string> out;
    std::string cur;
    // Ends the current statement. Blank ones are dropped here, so a slash line straight after a
    // ';' adds no empty request.
    auto flush = [&] {
        std::string t = trim(cur);
        if (!t.empty()) out.push_back(t);
        cur.clear();
    };
    size_t i = 0, n = script.size();
    bool line_start = true;
    while (i < n) {
        size_t next;
        // Comes before the other tests, since a slash line ends a statement of either sort.
        // line_start stays true because next is again the start of a line, or the end.
        if (line_start && slash_line(script, i, &next)) {
            flush();
            i = next;
            continue;
        }
        char c = script[i];
        line_start = false;
        // A doubled quote needs no special case: 'it''s' is read as 'it' followed at once by 's',
        // and both pieces are copied. A quote that is never closed takes the rest of the script.
        if (c == '\'' || c == '"') {
            size_t j = i + 1;
            while (j < n && script[j] != c) ++j;
            cur.append(script, i, (j < n ? j + 1 : n) - i);
            i = j < n ? j + 1 : n;
            continue;
        }
        if (c == '-' && i + 1 < n && script[i + 1] == '-') {
            size_t j = script.find('\n', i);
            j = j == std::string::npos ? n : j;
            cur.append(script, i, j - i);
            // Stops on the newline without taking it, so the next turn copies it and sets
            // line_start; a slash line right after a comment is thus recognised.
            i = j;
            continue;
        }
        if (c == '/' && i + 1 < n && script[i + 1] == '*') {
            size_t j = script.find("*/", i + 2);
            j = j == std::string::npos ? n : j + 2;
            cur.append(script, i, j - i);
            i = j;
            continue;
        }
        // Asked only at a semicolon, when cur holds the statement from its beginning. Inside a
        // block the ';' falls through and is copied like other text.
        if (c == ';' && !starts_block(cur)) {
            flush();
            ++i;
            continue;
        }
        cur += c;
        line_start = c == '\n';
        ++i;
    }
    flush();
    return out;
}

namespace {

// Display width of UTF-8 text: one column a code point.
size_t width_of(const std::string& s) {
    size_t w = 0;
    // Continuation bytes have the form 10xxxxxx and are not counted: "é" is the bytes C3 A9, of
    // which only C3 adds to the width.
    for (unsigned char c : s) w += (c & 0xC0) != 0x80;
    return w;
}

bool right_aligned(int type) { return (type >= 3 && type <= 9); }

}  // namespace

// Appends to both strings without clearing them. The parts are independent, so one reply may give
// messages, a table and counts; the error comes last, after whatever the reply still brought.
void zvsql_print(const ZcResult& r, bool text_results, std::string* out, std::string* err_out) {
    for (const std::string& w : r.warnings) *err_out += w + "\n";
    for (const std::string& m : r.messages) *out += m + "\n";
    if (r.has_result_set) {
        size_t nc = r.columns.size();
        std::vector<std::string> head(nc);
        std::vector<size_t> width(nc);
        for (size_t c = 0; c < nc; ++c) {
            head[c] = zc_column_heading(r.columns[c]);
            width[c] = width_of(head[c]);
        }
        // The cells are all formatted before a line is written, because a column's width is known
        // only after its last row.
        std::vector<std::vector<std::string>> cells;
        for (const auto& row : r.rows) {
            std::vector<std::string> line(nc);
            // Bounded by the row as well as the headings: a short row leaves its last cells empty,
            // and surplus values are ignored.
            for (size_t c = 0; c < nc && c < row.size(); ++c) {
                line[c] = zc_value_text(r.columns[c], row[c], text_results);
                width[c] = std::max(width[c], width_of(line[c]));
            }
            cells.push_back(std::move(line));
        }
        auto pad = [](const std::string& s, size_t w, bool right) {
            // The width is counted in code points, not bytes. The min keeps the unsigned
            // subtraction from wrapping round if the text is wider than w.
            std::string fill(w - std::min(w, width_of(s)), ' ');
            return right ? fill + s : s + fill;
        };
        std::string rule;
        for (size_t c = 0; c < nc; ++c) {
            *out += (c ? " | " : " ") + pad(head[c], width[c], right_aligned(r.columns[c].type));
            // Built from pieces as long as those of the heading, so that each '+' falls under a
            // '|': widths 2 and 3 give "----+----" below " ab | cde".
            rule += (c ? "-+-" : "-") + std::string(width[c], '-');
        }
        *out += "\n" + rule + "\n";
        for (const auto& line : cells) {
            for (size_t c = 0; c < nc; ++c) *out += (c ? " | " : " ") + pad(line[c], width[c], right_aligned(r.columns[c].type));
            *out += "\n";
        }
        *out += "(" + std::to_string(r.rows.size()) + (r.rows.size() == 1 ? " row)\n" : " rows)\n");
    }
    if (!r.row_ids.empty()) *out += std::to_string(r.row_ids.size()) + (r.row_ids.size() == 1 ? " row inserted\n" : " rows inserted\n");
    // A negative count means there is nothing to report, while 0 is a real answer and prints "0
    // rows affected".
    if (r.updated >= 0) *out += std::to_string(r.updated) + (r.updated == 1 ? " row affected\n" : " rows affected\n");
    if (r.deleted >= 0) *out += std::to_string(r.deleted) + (r.deleted == 1 ? " row deleted\n" : " rows deleted\n");
    if (!r.ok) *err_out += r.error + "\n";
}

}  // namespace zv::client
