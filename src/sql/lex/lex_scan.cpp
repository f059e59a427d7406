// The shared scanner. scan_token skips blanks and comments, then reads one
// token by its first byte: a name or a prefixed literal, a number, a quoted
// name, a string, or an operator. Each reader ends by finish(), which
// stores the positions and the location. Texts are converted to UTF-8 (string
// literals to the database set when the thread has a database) in the
// current memory context; a UTF-8 text without a database is copied as is.
#include "sql/lex/lex_scan.h"

#include <cstring>

#include "runtime/error.h"
#include "runtime/zv_assert.h"
#include "types/charset/cs_sets.h"
#include "types/charset/cs_convert.h"

namespace zv::sql {

namespace {

constexpr int MAX_IDENT_BYTES = 128;
constexpr uint32_t POS_MAX = 0xFFFF;

inline uint32_t make_pos(uint32_t line, uint32_t col) {
    return (line > POS_MAX ? POS_MAX : line) << 16 | (col > POS_MAX ? POS_MAX : col);
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The reader of one token: where it started and where the scan stands.
struct LexScan {
    LexInfo* li;
    const LexDialect& d;
    SemVal* lval;
    SrcLoc* lloc;
    const char* p;      // read position
    uint32_t line, col; // of p
    const char* start;  // first byte of the token
    uint32_t start_pos;

    // Byte length of the multi-byte character at q, 0 for a single byte.
    unsigned mb_len(const char* q) const {
        if (!li->cs->cset->ismbchar || static_cast<unsigned char>(*q) < 0x80) return 0;
        const char* e = li->end - q < 4 ? li->end : q + 4;
        const unsigned n = li->cs->cset->ismbchar(li->cs, q, e);
        return n >= 2 ? n : 0;
    }

    // A blank between tokens; 0xA1 only where it starts no multi-byte character.
    bool blank_at(const char* q) const {
        const char c = *q;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || (d.tsql && c == ';')) return true;
        return c == '\xA1' && !mb_len(q);
    }
    static bool ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f'; }

    // Moves over n bytes of one line.
    void advance(unsigned n) {
        p += n;
        col += n;
    }
    void newline() {
        ++p;
        ++line;
        col = 0;
    }

    void begin() {
        start = p;
        start_pos = make_pos(line, col);
    }

    SrcLoc loc_here() const {
        return SrcLoc{static_cast<uint32_t>(start - li->text), static_cast<uint32_t>(p - li->text), start_pos,
                      make_pos(line, col)};
    }

    int finish(int token) {
        *lloc = loc_here();
        li->tok = start;
        li->pos = p;
        li->prev_start = li->cur_start;
        li->prev_end = li->cur_end;
        li->cur_start = lloc->start_pos;
        li->cur_end = lloc->end_pos;
        return token;
    }

    // Raises a lexical error with the thread's error position on the token
    // read so far.
    template <class... A>
    [[noreturn]] void fail(ErrRowOf<A...> row, A... args) {
        const SrcLoc loc = loc_here();
        Thd* thd = curr_thd();
        thd->pos[0] = loc.start_off;
        thd->pos[1] = loc.end_off;
        thd->pos[2] = loc.start_pos;
        thd->pos[3] = loc.end_pos;
        rk_throw(LV_ERROR, row, args...);
    }

    // Room for a token's text of n bytes (lex_text_room).
    char* room(size_t n) const { return lex_text_room(li, n); }

    // A new NUL-terminated copy of n bytes in the current context.
    char* copy(const char* s, size_t n) const {
        char* out = room(n + 1);
        std::memcpy(out, s, n);
        out[n] = 0;
        return out;
    }

    // Text of the character set converted to UTF-8 (to_db: to the database
    // set when the thread has a database). s is the token's own copy, kept
    // as it stands where no conversion is needed.
    char* convert(char* s, size_t n, bool to_db) const {
        Thd* thd = curr_thd();
        if (to_db && thd && thd->db_id != 0) {
            if (in_db_set(li->cs)) return s;
            return kept(ccs2ndbs(li->cs, s, static_cast<int>(n), nullptr, 0));
        }
        if (li->ascii_utf8) return s;
        return kept(ccs2nutf(li->cs, s, static_cast<int>(n), nullptr, 0));
    }

    // A converted token text, kept in the current context with the token.
    static char* kept(ConvText c) {
        c.take();
        return const_cast<char*>(c.text);
    }

    // A NUL byte before the end of the text: no token, literal or name may
    // hold one (their texts end at a NUL), so the text is refused there
    // rather than read as if it ended.
    [[noreturn]] void fail_nul() {
        begin();
        advance(1);
        fail(ERR_PARSE_INFO, "NUL byte");
    }
    bool at_end() const { return p == li->end; }

    bool skip_space() {
        for (;;) {
            const char c = *p;
            if (c == 0) {
                if (at_end()) return false;
                fail_nul();
            }
            if (blank_at(p)) {
                advance(1);
            } else if (c == '\n') {
                newline();
            } else if (c == '-' && p[1] == '-') {
                while (*p && *p != '\n') advance(1);
            } else if (c == '/' && p[1] == '*') {
                begin();
                advance(2);
                while (*p && !(*p == '*' && p[1] == '/')) {
                    if (*p == '\n') newline();
                    else advance(1);
                }
                if (!at_end() && !*p) fail_nul();
                if (!*p) fail(ERR_LEX_COMMENT);
                advance(2);
            } else {
                return true;
            }
        }
    }

    bool ident_byte(char c) const {
        return is_alpha(c) || is_digit(c) || c == '_' || (d.tsql && (c == '$' || c == '#'));
    }

    int identifier() {
        for (;;) {
            if (const unsigned n = mb_len(p)) advance(n);
            else if (ident_byte(*p)) advance(1);
            else break;
        }
        const size_t n = static_cast<size_t>(p - start);
        if (n > MAX_IDENT_BYTES) fail(ERR_LEX_IDENT_LEN, MAX_IDENT_BYTES);
        char* word;
        if (li->ascii_utf8 && ascii_bytes(start, n)) {
            char buf[MAX_IDENT_BYTES + 1];
            for (size_t i = 0; i < n; ++i) buf[i] = upper_ascii(start[i]);
            buf[n] = 0;
            if (const Keyword* kw = find_keyword(d, buf)) return keyword(kw);
            word = copy(buf, n);
        } else {
            word = upper_utf8(convert(copy(start, n), n, false));
            const size_t len = std::strlen(word);
            if (len <= MAX_IDENT_BYTES && ascii_bytes(word, len))
                if (const Keyword* kw = find_keyword(d, word)) return keyword(kw);
        }
        if (!*word && d.tsql) fail(ERR_LEX_EMPTY_NAME);
        if (!*word) fail(ERR_LEX_EMPTY_IDENT);
        lval->str = word;
        return finish(d.codes->ident);
    }

    // Keyword values are the table's constant texts: nothing writes to them.
    int keyword(const Keyword* kw) {
        lval->str = const_cast<char*>(kw->word);
        return finish(kw->token);
    }

    static bool ascii_bytes(const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
        return true;
    }

    static char* upper_utf8(char* s) {
        const CharSet* u = cs_utf8();
        const size_t n = std::strlen(s);
        const size_t cap = n * u->caseup_multiply + 1;
        char* out = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint32_t>(cap)));
        const size_t len = u->cset->caseup(u, s, n, out, cap);
        out[len] = 0;
        return out;
    }

    // A number from its first digit, or from a dot that a digit follows.
    int number(int state) {
        for (;;) {
            const char c = *p;
            if (is_digit(c)) {
                state = state == 2 ? 2 : state <= 4 ? 4 : 6;
            } else if (c == '.' && state == 2) {
                if (p[1] == '.' && p[2] == '.') {
                    // 1... is 1 then "..": the first dot goes with the number.
                    const char* digits_end = p;
                    advance(1);
                    return integer(digits_end);
                }
                if (p[1] == '.') break;
                state = 3;
            } else if ((c == 'e' || c == 'E') && (state == 2 || state == 4)) {
                state = 5;
            } else if ((c == '+' || c == '-') && state == 5) {
                // signs are taken while no exponent digit has been read
            } else {
                break;
            }
            advance(1);
        }
        if (state == 2) return integer(p);
        if (d.tsql && (state == 3 || state == 5)) fail(ERR_LEX_NUMBER);
        lval->str = copy(start, static_cast<size_t>(p - start));
        return finish(d.codes->fconst);
    }

    // Digits from start to end: an ICONST up to 9 of them, else an FCONST.
    int integer(const char* end) {
        const size_t n = static_cast<size_t>(end - start);
        if (n > 9) {
            lval->str = copy(start, n);
            return finish(d.codes->fconst);
        }
        int32_t v = 0;
        for (const char* q = start; q < end; ++q) v = v * 10 + (*q - '0');
        lval->ival = v;
        return finish(d.codes->iconst);
    }

    // Moves over a quoted body from the byte after the opening quote to the
    // closing one (close doubled stands for itself when doubled is set);
    // line feeds and multi-byte characters are passed whole. Returns the end
    // of the body; p is left behind the closing quote. No closing quote:
    // raises row.
    const char* quoted_body(char close, bool doubled, ErrRow<> row) {
        for (;;) {
            const char c = *p;
            if (c == 0 && !at_end()) fail_nul();
            if (c == 0) fail(row);
            if (const unsigned n = mb_len(p)) {
                advance(n);
            } else if (c == '\n') {
                newline();
            } else if (c == close) {
                if (doubled && p[1] == close) {
                    advance(2);
                    continue;
                }
                const char* end = p;
                advance(1);
                return end;
            } else {
                advance(1);
            }
        }
    }

    // Copies [b, e) dropping one of each doubled quote; dot (when given)
    // becomes 0x01. Two zero bytes end the copy, as they end a converted text.
    char* unquote(const char* b, const char* e, char quote, char dot, size_t* out_len) const {
        char* out = room(static_cast<size_t>(e - b) + 2);
        size_t n = 0;
        for (const char* q = b; q < e; ++q) {
            char c = *q;
            if (c == quote && q + 1 < e && q[1] == quote) ++q;
            else if (dot && c == '.') c = '\x01';
            out[n++] = c;
        }
        out[n] = out[n + 1] = 0;
        *out_len = n;
        return out;
    }

    // The value of a string literal's body [b, e): quotes undone, in the
    // database's set (lex_string_value).
    char* string_value(const char* b, const char* e) const {
        size_t n;
        char* s = unquote(b, e, '\'', 0, &n);
        return convert(s, n, true);
    }

    int string_literal() {
        advance(1);
        const char* body = p;
        const char* end = quoted_body('\'', true, ERR_LEX_SQUOTE);
        lval->str = string_value(body, end);
        return finish(d.codes->sconst);
    }

    int hex_literal() {
        advance(1);  // the prefix letter
        advance(1);  // the quote
        begin();
        const char* end = quoted_body('\'', true, ERR_LEX_SQUOTE);
        char* out = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint32_t>(end - start + 1)));
        size_t n = 0;
        for (const char* q = start; q < end; ++q) {
            if (is_hex(*q)) out[n++] = *q;
            else if (*q != 'h' && *q != 'H') fail(ERR_BIT_STR);
        }
        out[n] = 0;
        lval->str = out;
        return finish(d.codes->bitconst);
    }

    // A name in double quotes, or in TSQL brackets: case kept, no keyword.
    int quoted_ident(char close) {
        advance(1);
        while (ascii_blank(*p) || (*p == '\xA1' && !mb_len(p))) advance(1);
        const char* body = p;
        const char* end = quoted_body(close, close == '"', ERR_LEX_DQUOTE);
        if (end - body > MAX_IDENT_BYTES) fail(ERR_LEX_IDENT_LEN, MAX_IDENT_BYTES);
        size_t n;
        char* s = unquote(body, end, close == '"' ? '"' : 0, '.', &n);
        // Only ASCII blanks are cut: a trailing 0xA1 may end a multi-byte character.
        while (n > 0 && ascii_blank(s[n - 1])) s[--n] = 0;
        if (n == 0) fail(ERR_LEX_IDENT_EMPTY);
        lval->str = convert(s, n, false);
        return finish(d.codes->ident);
    }

    // An operator of one or two bytes.
    int op(int token, unsigned len, const char* value) {
        advance(len);
        if (value) lval->str = const_cast<char*>(value);
        return finish(token);
    }

    int punctuation() {
        const char c = *p;
        const char n = p[1];
        const LexCodes& k = *d.codes;
        switch (c) {
        case '(':
            if (!d.tsql && n == '+' && p[2] == ')') return op(k.o_join, 3, nullptr);
            return op('(', 1, nullptr);
        case ':':
            if (n == ':') return op(k.typecast, 2, nullptr);
            if (!d.tsql && n == '=') return op(k.assign, 2, nullptr);
            return op(':', 1, nullptr);
        case '<':
            if (n == '=') return op(k.le, 2, "<=");
            if (n == '>') return op(k.ne, 2, "<>");
            return op('<', 1, nullptr);
        case '>':
            if (n == '=') return op(k.ge, 2, ">=");
            return op('>', 1, nullptr);
        case '!':
            if (n == '=') return op(k.ne, 2, "<>");
            return op('!', 1, nullptr);
        case '|':
            if (n == '|') return op(k.op, 2, "||");
            return op('|', 1, nullptr);
        case '.':
            if (is_digit(n)) {
                advance(1);
                return number(d.tsql ? 4 : 3);
            }
            if (!d.tsql && n == '.') return op(k.two_dot, 2, nullptr);
            return op('.', 1, nullptr);
        case ']':
            if (d.tsql) fail_bad_char();
            return op(c, 1, nullptr);
        case '[':
            if (d.tsql) return quoted_ident(']');
            return op(c, 1, nullptr);
        case '%': case '&': case ')': case '*': case ',': case ';': case '=': case '?': case '@':
        case '\\': case '^': case '{': case '}': case '~': case '+': case '-': case '/':
            return op(c, 1, nullptr);
        default:
            fail_bad_char();
        }
    }

    // A byte that starts no token; the error position stays on the token
    // returned last.
    [[noreturn]] static void fail_bad_char() { rk_throw(LV_ERROR, ERR_LEX_BAD_CHAR); }

    int next() {
        if (!skip_space()) {
            begin();
            return finish(0);
        }
        begin();
        const char c = *p;
        if (mb_len(p) || is_alpha(c) || c == '_' || (d.tsql && (c == '$' || c == '#'))) {
            if (p[1] == '\'' && (c == 'N' || c == 'M')) {
                advance(1);
                return string_literal();
            }
            if (p[1] == '\'' && (c == 'X' || c == 'H' || c == 'B')) return hex_literal();
            return identifier();
        }
        if (is_digit(c)) return number(2);
        if (c == '\'') return string_literal();
        if (c == '"') return quoted_ident('"');
        return punctuation();
    }
};

}  // namespace

void init_lex_info(LexInfo* li, const CharSet* cs, std::string_view text) {
    ZV_ASSERT(text.data()[text.size()] == 0);
    *li = LexInfo{};
    li->cs = cs;
    li->text = li->tok = li->pos = text.data();
    li->end = text.data() + text.size();
    li->ascii_utf8 = cs_same_set(cs, cs_utf8());
}

int scan_token(LexInfo* li, const LexDialect& d, SemVal* lval, SrcLoc* lloc) {
    LexScan s{li, d, lval, lloc, li->pos, li->cur_end >> 16, li->cur_end & 0xFFFF, li->pos, li->cur_end};
    if (li->failed) {
        s.p = li->end;
        s.begin();
        *lloc = s.loc_here();
        return 0;
    }
    return s.next();
}

char* lex_text_room(LexInfo* li, size_t n) {
    if (n > UINT32_MAX) MemError();
    if (!li->text_arena) return static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint32_t>(n)));
    if (n > li->arena_left) {
        // A new piece; what the last one has left goes unused.
        const uint32_t piece = n > 8192 ? static_cast<uint32_t>(n) : 8192;
        li->arena_at = static_cast<char*>(mc_alloc(curr_mem(), piece));
        li->arena_left = piece;
    }
    char* out = li->arena_at;
    li->arena_at += n;
    li->arena_left -= static_cast<uint32_t>(n);
    return out;
}

char* lex_string_value(LexInfo* li, const LexDialect& d, const char* body, const char* end) {
    LexScan s{li, d, nullptr, nullptr, li->pos, 0, 0, li->pos, 0};
    return s.string_value(body, end);
}

LexMark lex_mark(const LexInfo* li) {
    return LexMark{li->tok, li->pos, li->prev_start, li->prev_end, li->cur_start, li->cur_end};
}

void lex_reset(LexInfo* li, const LexMark& m) {
    li->tok = m.tok;
    li->pos = m.pos;
    li->prev_start = m.prev_start;
    li->prev_end = m.prev_end;
    li->cur_start = m.cur_start;
    li->cur_end = m.cur_end;
}

void note_secret(LexInfo* li, int token, const SrcLoc& loc, int identified, int by, int password) {
    const bool after_identified_by = li->last_token == by && li->last_token2 == identified;
    const bool after_password = li->last_token == password || (li->last_token == '=' && li->last_token2 == password);
    if (token != 0 && (after_identified_by || after_password))
        li->secrets = lappendl(li->secrets, static_cast<long long>(uint64_t{loc.start_off} << 32 | loc.end_off));
    li->last_token2 = li->last_token;
    li->last_token = token;
}

bool is_secret(const LexInfo* li, uint32_t start, uint32_t end) {
    for (const List* c = li->secrets; c; c = c->next) {
        const uint64_t span = static_cast<uint64_t>(lfirstl(c));
        if (start < static_cast<uint32_t>(span) && end > static_cast<uint32_t>(span >> 32)) return true;
    }
    return false;
}

const Keyword* find_keyword(const LexDialect& d, const char* word) {
    int lo = 0, hi = d.keyword_count - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const char* k = d.keywords[mid].word;
        const char* w = word;
        int cmp = 0;
        for (;; ++k, ++w) {
            const unsigned char a = static_cast<unsigned char>(d.tsql ? *k : lower_ascii(*k));
            const unsigned char b = static_cast<unsigned char>(d.tsql ? *w : lower_ascii(*w));
            if (a != b || !a) {
                cmp = a < b ? -1 : a > b ? 1 : 0;
                break;
            }
        }
        if (cmp == 0) return &d.keywords[mid];
        if (cmp < 0) lo = mid + 1;
        else hi = mid - 1;
    }
    return nullptr;
}

bool take_label_colon(LexInfo* li, SrcLoc* lloc) {
    const char* p = li->pos;
    uint32_t line = li->cur_end >> 16, col = li->cur_end & 0xFFFF;
    for (;; ++p) {
        const char c = *p;
        if (c == '\n') {
            ++line;
            col = 0;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == ';' || c == '\xA1') {
            ++col;
        } else {
            break;
        }
    }
    if (*p != ':' || p[1] == ';' || p[1] == ':') return false;
    ++p;
    ++col;
    li->pos = p;
    li->cur_end = make_pos(line, col);
    lloc->end_off = static_cast<uint32_t>(p - li->text);
    lloc->end_pos = li->cur_end;
    return true;
}

}  // namespace zv::sql
