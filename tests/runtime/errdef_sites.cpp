// The raise-site checker (see errdef_sites.h).
#include "errdef_sites.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "runtime/errdef.h"
#include "runtime/error.h"

namespace {

// K_UNKNOWN means that the checker cannot tell. It is never reported as a mismatch, so doubtful
// arguments pass silently.
enum ArgKind { K_UNKNOWN, K_INT, K_TEXT };

const char* kind_name(ArgKind k) { return k == K_INT ? "an integer" : k == K_TEXT ? "a text" : "?"; }

// The text with comments blanked out (line breaks kept) so that positions
// and line numbers stay as they are.
std::string strip_comments(const std::string& s) {
    std::string out = s;
    for (size_t i = 0; i < out.size(); ++i) {
        // Literals are stepped over whole, so that a "//" inside a string, as in a web address,
        // does not start a comment. A backslash skips the character after it, which keeps an
        // escaped quote from ending the literal.
        if (out[i] == '"' || out[i] == '\'') {
            char q = out[i];
            for (++i; i < out.size() && out[i] != q; ++i) {
                if (out[i] == '\\') ++i;
            }
        } else if (out.compare(i, 2, "//") == 0) {
            while (i < out.size() && out[i] != '\n') out[i++] = ' ';
        } else if (out.compare(i, 2, "/*") == 0) {
            while (i < out.size() && out.compare(i, 2, "*/") != 0) {
                if (out[i] != '\n') out[i] = ' ';
                ++i;
            }
            if (i < out.size()) out[i] = out[i + 1] = ' ';
            ++i;
        }
    }
    return out;
}

std::string trim(const std::string& s) {
    // For blank text both searches find nothing, so b must be tested before the subtraction.
    size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Splits the argument list that starts after the '(' at open; false when
// the list does not close.
bool split_args(const std::string& s, size_t open, std::vector<std::string>* args) {
    // Depth counts brackets opened inside the list, and only a comma at depth 0 separates
    // arguments: "(LV_ERROR, 5, f(a, b))" gives "LV_ERROR", "5" and "f(a, b)".
    int depth = 0;
    std::string cur;
    for (size_t i = open + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"' || c == '\'') {
            size_t j = i + 1;
            for (; j < s.size() && s[j] != c; ++j) {
                if (s[j] == '\\') ++j;
            }
            // The literal is copied with its quotes, so commas and brackets in it do not count,
            // and kind_of can later recognize it by its first character.
            cur.append(s, i, j - i + 1);
            i = j;
            continue;
        }
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') {
            if (depth == 0) {
                // An empty pair of brackets gives no arguments, but an empty piece after a comma
                // is kept as an argument.
                if (!trim(cur).empty() || !args->empty()) args->push_back(trim(cur));
                return true;
            }
            --depth;
        }
        if (c == ',' && depth == 0) {
            args->push_back(trim(cur));
            cur.clear();
            continue;
        }
        cur += c;
    }
    return false;
}

bool is_ident_start(char c) { return isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_ident_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Names with "::" and the empty string are refused. The latter lets declared_kinds probe past the
// last token without a separate check.
bool is_ident(const std::string& a) {
    return !a.empty() && is_ident_start(a[0]) && std::all_of(a.begin(), a.end(), is_ident_char);
}

// Takes the literal by value because the sign and the suffix letters are cut off before the digits
// are tested: "-5UL" is tested as "5" and "0xFFu" as "0xFF".
bool is_int_literal(std::string a) {
    if (!a.empty() && (a[0] == '-' || a[0] == '+')) a.erase(0, 1);
    while (!a.empty() && strchr("uUlL", a.back())) a.pop_back();
    if (a.size() > 2 && a[0] == '0' && (a[1] == 'x' || a[1] == 'X'))
        return std::all_of(a.begin() + 2, a.end(), [](char c) { return isxdigit(static_cast<unsigned char>(c)); });
    return !a.empty() && std::all_of(a.begin(), a.end(), [](char c) { return isdigit(static_cast<unsigned char>(c)); });
}

// The text as identifiers, "::"-joined names and single punctuation marks.
std::vector<std::string> tokens(const std::string& s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        if (isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (is_ident_start(c)) {
            size_t j = i;
            // A colon continues the name only if a second colon and the start of an identifier
            // follow, so "std::string" is one token while the colon in "a ? b : c" stands alone.
            while (j < s.size() && (is_ident_char(s[j]) || (s[j] == ':' && j + 2 < s.size() && s[j + 1] == ':' && is_ident_start(s[j + 2])))) {
                j += s[j] == ':' ? 2 : 1;
            }
            out.push_back(s.substr(i, j - i));
            i = j;
        } else if (c == '"' || c == '\'') {
            size_t j = i + 1;
            for (; j < s.size() && s[j] != c; ++j) {
                if (s[j] == '\\') ++j;
            }
            // A whole literal becomes one quote mark, so words inside it cannot look like
            // declarations.
            out.push_back("\"");
            i = j + 1;
        } else {
            out.push_back(std::string(1, c));
            ++i;
        }
    }
    return out;
}

// Identifiers declared in the text as texts or as integers; a name declared
// both ways is dropped.
std::map<std::string, ArgKind> declared_kinds(const std::string& s) {
    static const char* const int_types[] = {"int", "unsigned", "long", "short", "size_t", "ssize_t", "int8_t",
                                            "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t", "uint32_t",
                                            "uint64_t", "uint", "bool"};
    std::map<std::string, ArgKind> kinds;
    // A conflicting name stays in the map as K_UNKNOWN instead of being erased; otherwise a third
    // declaration would give it a kind again. This matters because names are gathered over the
    // whole text without regard to scope.
    auto note = [&](const std::string& name, ArgKind k) {
        auto it = kinds.find(name);
        if (it == kinds.end()) kinds[name] = k;
        else if (it->second != k) it->second = K_UNKNOWN;
    };
    const std::vector<std::string> t = tokens(s);
    auto at = [&](size_t i) -> const std::string& {
        static const std::string none;
        return i < t.size() ? t[i] : none;
    };
    for (size_t i = 0; i < t.size(); ++i) {
        size_t j = i + 1;
        // Covers "const char* p", "char const* p", "char* const p" and "char buf[". A plain "char
        // c" is not recorded.
        if (t[i] == "char") {
            if (at(j) == "const") ++j;
            if (at(j) == "*") {
                ++j;
                if (at(j) == "const") ++j;
                if (is_ident(at(j))) note(at(j), K_TEXT);
            } else if (is_ident(at(j)) && at(j + 1) == "[") {
                note(at(j), K_TEXT);
            }
        } else if (t[i] == "std::string") {
            if (at(j) == "&") ++j;
            if (is_ident(at(j))) note(at(j), K_TEXT);
        } else if (std::find_if(std::begin(int_types), std::end(int_types), [&](const char* w) { return t[i] == w; }) !=
                   std::end(int_types)) {
            if (at(j) == "const") ++j;
            if (at(j) == "&") ++j;
            // The token after the name tells a variable or parameter from a function, whose name
            // is followed by "(". In "unsigned int n;" the word "unsigned" records nothing, since
            // "int" is followed by "n"; the next step, at "int", records n.
            const std::string& next = at(j + 1);
            if (is_ident(at(j)) && (next == "=" || next == ";" || next == "," || next == ")" || next == "["))
                note(at(j), K_INT);
        }
    }
    return kinds;
}

// Judges an argument by its spelling alone, from literals through known endings and casts to
// declared names. Anything else, such as a call to some function, stays K_UNKNOWN.
ArgKind kind_of(const std::string& a, const std::map<std::string, ArgKind>& decl) {
    if (a.empty()) return K_UNKNOWN;
    if (a[0] == '"' || a.rfind("u8\"", 0) == 0) return K_TEXT;
    if (a[0] == '\'') return K_INT;
    if (is_int_literal(a)) return K_INT;
    auto ends = [&](const char* t) { return a.size() >= std::strlen(t) && a.compare(a.size() - std::strlen(t), std::string::npos, t) == 0; };
    if (ends(".c_str()") || ends(".data()") || ends("->c_str()")) return K_TEXT;
    if (ends(".size()") || ends(".length()") || a.rfind("sizeof", 0) == 0) return K_INT;
    // These are prefixes without the closing bracket, so "static_cast<int" also covers int32_t and
    // int64_t.
    if (a.find("static_cast<int") == 0 || a.find("static_cast<uint") == 0 || a.find("static_cast<long") == 0 ||
        a.find("static_cast<size_t") == 0)
        return K_INT;
    if (a.find("static_cast<const char*>") == 0 || a.find("(const char*)") == 0) return K_TEXT;
    if (is_ident(a)) {
        auto it = decl.find(a);
        if (it != decl.end()) return it->second;
    }
    return K_UNKNOWN;
}

// The kinds of the conversions of a message, by the formatter's rules.
std::vector<ArgKind> conversions(const char* fmt) {
    std::vector<ArgKind> out;
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '-') ++p;
        if (*p == '*') {
            out.push_back(K_INT);
            ++p;
        }
        while (isdigit(static_cast<unsigned char>(*p))) ++p;
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                out.push_back(K_INT);
                ++p;
            }
            while (isdigit(static_cast<unsigned char>(*p))) ++p;
        }
        while (*p == 'l') ++p;
        if (*p == 's') out.push_back(K_TEXT);
        else if (*p == 'd' || *p == 'u' || *p == 'x') out.push_back(K_INT);
        // At a lone "%" at the end p already stands on the zero byte, and the loop's own step
        // would carry it past the text.
        if (!*p) break;
    }
    return out;
}

// A level given as a literal or an ErrLevel name; -1 when it is neither.
int level_of(const std::string& a) {
    static const std::map<std::string, int> names = {
        {"LV_RERAISE", LV_RERAISE}, {"LV_NOTICE", LV_NOTICE}, {"LV_ERROR", LV_ERROR}, {"LV_USER", LV_USER},
        {"LV_ABORT", LV_ABORT}, {"LV_DEADLOCK", LV_DEADLOCK}, {"LV_NETWORK", LV_NETWORK}, {"LV_MEMORY", LV_MEMORY},
        {"LV_SYSTEM", LV_SYSTEM}, {"LV_FATAL", LV_FATAL}};
    auto it = names.find(a);
    if (it != names.end()) return it->second;
    if (!a.empty() && std::all_of(a.begin(), a.end(), ::isdigit)) return std::stoi(a);
    return -1;
}

// A row given as a number or a row name; -1 when it is neither.
int row_of(const std::string& a) {
    // The limit of five digits keeps std::stoi from overflowing.
    if (!a.empty() && a.size() < 6 && std::all_of(a.begin(), a.end(), ::isdigit)) {
        int r = std::stoi(a);
        // A number outside the table gives -2, not -1: the caller reports -2 as a problem but
        // silently skips -1.
        return r < ERR_ROW_COUNT ? r : -2;
    }
    if (!is_ident(a)) return -1;
    for (const ErrDef& d : err_info_tab) {
        if (a == d.name) return static_cast<int>(d.row);
    }
    return -1;
}

// Comment blanking keeps every line break, so a position in the stripped text gives the line in
// the raw one.
int line_at(const std::string& s, size_t pos) {
    return 1 + static_cast<int>(std::count(s.begin(), s.begin() + static_cast<long>(pos), '\n'));
}

}  // namespace

// Walks the stripped text identifier by identifier, and for each call of a listed function reads
// level and row, looks up the row's message and compares its conversions with the arguments given.
// Sites that cannot be read with certainty are passed over, so the result lists only definite
// mismatches. A caller may pass null for sites_seen; the count is added to, not reset, so it can
// run over several files.
std::vector<SiteProblem> check_err_sites(const std::string& raw, const std::string& file, int* sites_seen) {
    std::vector<SiteProblem> problems;
    const std::string s = strip_comments(raw);
    const auto decl = declared_kinds(s);
    static const char* const fns[] = {"rk_raise", "rk_throw", "SetErr", "add_parse_error"};
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"' || s[i] == '\'') {
            const char q = s[i];
            for (++i; i < s.size() && s[i] != q; ++i) {
                if (s[i] == '\\') ++i;
            }
            continue;
        }
        // A name counts only from its first character and not after "." or "->", so member
        // functions with the same name are left out. A name qualified with "::" is still accepted.
        if (!is_ident_start(s[i]) || (i > 0 && (is_ident_char(s[i - 1]) || s[i - 1] == '.' || s[i - 1] == '>'))) continue;
        size_t e = i;
        while (e < s.size() && is_ident_char(s[e])) ++e;
        const std::string fn = s.substr(i, e - i);
        // The scan resumes right after the name, not after the argument list, so a raise nested in
        // the arguments of another is found too.
        i = e - 1;
        if (std::find_if(std::begin(fns), std::end(fns), [&](const char* f) { return fn == f; }) == std::end(fns)) continue;
        size_t open = e;
        while (open < s.size() && isspace(static_cast<unsigned char>(s[open]))) ++open;
        if (open >= s.size() || s[open] != '(') continue;
        const int line = line_at(s, open);
        std::vector<std::string> args;
        if (!split_args(s, open, &args)) continue;
        size_t first_msg_arg;
        // add_parse_error has no level argument. LV_ERROR stands in for it, so that its sites go
        // through the full check of row and arguments below.
        int level = LV_ERROR, row;
        if (fn == "add_parse_error") {
            if (args.empty()) continue;
            row = row_of(args[0]);
            first_msg_arg = 1;
        } else {
            // Level and row must both be present; this also keeps the unsigned subtraction for the
            // number of given arguments from wrapping.
            if (args.size() < 2) continue;
            level = level_of(args[0]);
            row = row_of(args[1]);
            first_msg_arg = 2;
        }
        if (level < 0 || row == -1) continue;  // a definition or a computed row: nothing to check
        // Counted before the special levels are sorted out, so re-raises and user texts are
        // included in the number.
        if (sites_seen) ++*sites_seen;
        const size_t given = args.size() - first_msg_arg;
        if (level == LV_RERAISE) continue;
        // The text is passed directly at this level, so the row is not looked up and may even lie
        // outside the table.
        if (level == LV_USER) {
            if (given != 1) problems.push_back({file, line, fn + " at level 12 takes one text, given " + std::to_string(given)});
            continue;
        }
        if (row == -2) {
            problems.push_back({file, line, "row " + args[1] + " is not in the error table"});
            continue;
        }
        const ErrDef& d = err_info_tab[row];
        if (d.code == 0) {
            problems.push_back({file, line, "row " + std::to_string(row) + " is unused (code 0)"});
            continue;
        }
        const std::vector<ArgKind> want = conversions(d.msg);
        // The counts must agree before the kinds are compared, as the loop below uses one index
        // for both lists. A message with "%.*s" needs two arguments here.
        if (given != want.size()) {
            problems.push_back({file, line,
                                "row " + std::to_string(row) + " (\"" + d.msg + "\") takes " + std::to_string(want.size()) +
                                    " argument(s), given " + std::to_string(given)});
            continue;
        }
        for (size_t k = 0; k < want.size(); ++k) {
            ArgKind got = kind_of(args[first_msg_arg + k], decl);
            // Only a known kind that differs is reported. The wanted kind is always K_INT or
            // K_TEXT, because conversions yields nothing else.
            if (got != K_UNKNOWN && got != want[k]) {
                problems.push_back({file, line,
                                    "row " + std::to_string(row) + " argument " + std::to_string(k + 1) + " (" +
                                        args[first_msg_arg + k] + ") is " + kind_name(got) + ", the message wants " +
                                        kind_name(want[k])});
            }
        }
    }
    return problems;
}
