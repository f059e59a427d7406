// The CONTAINS pattern parser (a tokenizer and a recursive descent over
// the two precedence levels) and the evaluation over position lists.
#include <algorithm>
#include <iterator>

#include "access/fulltext/pattern.h"
#include "runtime/error.h"
#include "types/charset/cs_sets.h"

namespace zv::access {

namespace {

// Turns pattern text into a tree of words and operators, then computes the row positions that
// match it. The parser keeps one token of lookahead: each grammar method starts with its first
// token already current and leaves the one after its construct current. Evaluation walks the
// finished tree bottom-up, fetching each word's positions through a caller's lookup and merging
// them as sorted lists without duplicates. Syntax errors throw, so a caller gets either a whole
// tree or none.
bool pattern_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool ident_start(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool ident_part(unsigned char c) { return ident_start(c) || pattern_digit(c) || c == '$' || c == '#'; }

struct Parser {
    const CharSet* cs;
    const char* p;
    const char* e;
    int tokens = 0;
    int depth = 0;
    // The current token: an operator character, 'w' for a word, 0 at the end.
    char tok = 0;
    std::string word;

    // Byte length of the multibyte character at this place, or 0 for a single byte, a null charset
    // or one without a multibyte test.
    unsigned mb(const char* at) const {
        if (!cs || !cs->cset->ismbchar) return 0;
        const unsigned m = cs->cset->ismbchar(cs, at, e);
        return m >= 2 ? m : 0;
    }

    void next() {
        // Counts the end token too. The count also bounds the tree's height: a flat chain such as
        // a&b&c nests one level to the left per operator without touching depth.
        if (++tokens > PATTERN_TOKENS_MAX) rk_throw(LV_ERROR, ERR_PARSE);
        while (p < e && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
        word.clear();
        if (p == e) return void(tok = 0);
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::string_view("&,|^-[]()").find(static_cast<char>(c)) != std::string_view::npos) {
            tok = static_cast<char>(c);
            ++p;
            return;
        }
        tok = 'w';
        if (c == '"') {
            // Operators and blanks inside quotes belong to the word, and a doubled quote stands
            // for one: "a""b" yields a"b. Running out of text before the closing quote is an
            // error.
            for (++p;; ++p) {
                if (p == e) rk_throw(LV_ERROR, ERR_PARSE);
                if (*p == '"') {
                    if (p + 1 < e && p[1] == '"') ++p;
                    else break;
                }
                word.push_back(*p);
            }
            ++p;
            if (word.empty()) rk_throw(LV_ERROR, ERR_PARSE);
            return;
        }
        if (pattern_digit(c) || (c == '.' && p + 1 < e && pattern_digit(static_cast<unsigned char>(p[1])))) {
            const char* b = p;
            // One dot at most: 1.2.3 splits into 1.2 and .3, two words with no operator between
            // them, which the grammar then rejects.
            bool dot = false;
            while (p < e && (pattern_digit(static_cast<unsigned char>(*p)) || (*p == '.' && !dot))) dot |= *p++ == '.';
            word.assign(b, p);
            return;
        }
        if (ident_start(c) || mb(p)) {
            const char* b = p;
            while (p < e) {
                if (const unsigned m = mb(p)) p += m;
                else if (ident_part(static_cast<unsigned char>(*p))) ++p;
                else break;
            }
            word.assign(b, p);
            return;
        }
        const char sym[2] = {static_cast<char>(c), 0};
        rk_throw(LV_ERROR, ERR_UNEXPECTED_SYMBOL, sym);
    }

    std::unique_ptr<TextPattern> node(PatKind k, std::unique_ptr<TextPattern> l, std::unique_ptr<TextPattern> r) {
        auto n = std::make_unique<TextPattern>();
        n->kind = k;
        n->left = std::move(l);
        n->right = std::move(r);
        return n;
    }

    std::unique_ptr<TextPattern> primary() {
        auto n = std::make_unique<TextPattern>();
        if (tok == 'w') {
            n->kind = PatKind::WORD;
            n->word = word;
            next();
            return n;
        }
        if (tok == '[') {
            next();
            if (tok != 'w') rk_throw(LV_ERROR, ERR_PARSE);
            n->kind = PatKind::OPTIONAL;
            n->word = word;
            next();
            if (tok != ']') rk_throw(LV_ERROR, ERR_PARSE);
            next();
            return n;
        }
        if (tok == '(') {
            // Only open parentheses count here, limiting the recursion from primary through expr
            // back to primary.
            if (++depth > PATTERN_DEPTH_MAX) rk_throw(LV_ERROR, ERR_PARSE);
            next();
            auto inner = expr();
            if (tok != ')') rk_throw(LV_ERROR, ERR_PARSE);
            --depth;
            next();
            return inner;
        }
        rk_throw(LV_ERROR, ERR_PARSE);
    }

    // These operators share one level and group to the left, so a|b&c means (a|b)&c.
    std::unique_ptr<TextPattern> term() {
        auto l = primary();
        for (;;) {
            PatKind k;
            if (tok == '&' || tok == ',') k = PatKind::AND;
            else if (tok == '|') k = PatKind::OR;
            else if (tok == '^') k = PatKind::MINUS;
            else return l;
            next();
            l = node(k, std::move(l), primary());
        }
    }

    // The looser level: a-b|c subtracts the whole of b|c, while a^b|c subtracts b first and then
    // adds c.
    std::unique_ptr<TextPattern> expr() {
        auto l = term();
        while (tok == '-') {
            next();
            l = node(PatKind::MINUS, std::move(l), term());
        }
        return l;
    }
};

using Positions = std::vector<uint64_t>;

}  // namespace

std::unique_ptr<TextPattern> parse_text_pattern(const CharSet* cs, const char* text, size_t len) {
    Parser ps{cs, text, text + len, 0, 0, 0, {}};
    ps.next();
    // Empty or blank text gives null, which eval_text_pattern must not be handed, as it reads the
    // node at once.
    if (ps.tok == 0) return nullptr;
    auto root = ps.expr();
    // A leftover token, as in "a b" or "a)", means the grammar stopped before the end of the text.
    if (ps.tok != 0) rk_throw(LV_ERROR, ERR_PARSE);
    return root;
}

std::vector<uint64_t> eval_text_pattern(const TextPattern* p, const WordLookup& lookup) {
    switch (p->kind) {
    case PatKind::WORD:
    case PatKind::OPTIONAL: {
        Positions v = lookup(p->word);
        // The set operations below need ascending input, and the lookup may return positions
        // unordered or repeated: 7,3,7 becomes 3,7.
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v;
    }
    case PatKind::AND:
    case PatKind::MINUS: {
        Positions l = eval_text_pattern(p->left.get(), lookup);
        // An optional word on the right of AND never narrows the result, so it isn't even looked
        // up. Elsewhere, as in [a]&b, it counts like a plain word.
        if (l.empty() || (p->kind == PatKind::AND && p->right->kind == PatKind::OPTIONAL)) return l;
        Positions r = eval_text_pattern(p->right.get(), lookup);
        if (r.empty()) return p->kind == PatKind::MINUS ? l : r;
        Positions out;
        if (p->kind == PatKind::AND)
            std::set_intersection(l.begin(), l.end(), r.begin(), r.end(), std::back_inserter(out));
        else
            std::set_difference(l.begin(), l.end(), r.begin(), r.end(), std::back_inserter(out));
        return out;
    }
    case PatKind::OR: {
        Positions l = eval_text_pattern(p->left.get(), lookup);
        Positions r = eval_text_pattern(p->right.get(), lookup);
        Positions out;
        std::set_union(l.begin(), l.end(), r.begin(), r.end(), std::back_inserter(out));
        return out;
    }
    }
    return {};
}

}  // namespace zv::access
