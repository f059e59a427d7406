// Running a lexer over a text for the lexer tests: every token as text, in
// order. A keyword token shows as KW(<its value>), a token carrying a value
// as NAME(<value>) with the names the test gives, a character token as the
// character in quotes; a lexical error ends the list as !<error row>.
#pragma once

#include <map>
#include <set>
#include <string>

#include "runtime/error.h"
#include "sql/grammar/gram_engine.h"
#include "sql/lex/lex_info.h"
#include "types/charset/cs_sets.h"

using namespace zv::sql;

using LexFn = int (*)(SemVal*, SrcLoc*, LexInfo*);

struct LexNames {
    std::map<int, std::string> valued;  // tokens with a text or integer value
    std::map<int, std::string> plain;   // tokens without a value
    std::set<int> keywords;
    int iconst;
};

inline std::string scan_all(LexFn lex, const LexNames& names, const std::string& text,
                            const CharSet* cs = nullptr) {
    LexInfo li;
    init_lex_info(&li, cs ? cs : cs_utf8(), text);
    std::string out;
    try {
        for (;;) {
            SemVal v{};
            SrcLoc l{};
            const int t = lex(&v, &l, &li);
            if (t == 0) break;
            if (!out.empty()) out += ' ';
            if (names.keywords.count(t)) out += "KW(" + std::string(v.str) + ")";
            else if (t == names.iconst) out += "ICONST(" + std::to_string(v.ival) + ")";
            else if (names.valued.count(t)) out += names.valued.at(t) + "(" + v.str + ")";
            else if (names.plain.count(t)) out += names.plain.at(t);
            else out += std::string("'") + static_cast<char>(t) + "'";
        }
    } catch (const RkError&) {
        out += (out.empty() ? "!" : " !") + std::to_string(curr_thd()->err.row);
    }
    return out;
}

template <class K>
std::set<int> keyword_tokens(const K* table, int count) {
    std::set<int> s;
    for (int i = 0; i < count; ++i) s.insert(table[i].token);
    return s;
}
