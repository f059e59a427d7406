// Redaction of secrets in SQL text.
//
// The text is taken a statement at a time (a statement ends at a ';' outside
// literals and comments). A statement in which the word PASSWORD or
// IDENTIFIED appears outside literals and comments holds a secret somewhere:
// every string literal in it is written as *** in its own quotes, and so is
// the bare token after IDENTIFIED [WITH plugin] BY or after PASSWORD [=, :=,
// TO, (]. Other statements pass unchanged.
//
// Whether a backslash escapes a quote depends on the dialect, and a literal
// such as 'it\'s' ends at a different place under each reading. Literals
// are therefore taken as the union of both readings (a literal ends only
// where neither reading is still inside one), and a statement holds a
// secret when either reading finds the word outside its literals: a secret
// is hidden whichever reading the client meant.
#include "runtime/redact.h"

#include <cstring>
#include <strings.h>

namespace zv::runtime {

namespace {

// How a literal ends: doubled quotes only, backslash escapes as well, or
// where both of those readings have ended.
enum Reading { DOUBLED, BACKSLASH, BOTH };

enum TokKind { T_SPACE, T_COMMENT, T_LITERAL, T_WORD, T_SEMI, T_OTHER };

struct Tok {
    TokKind kind;
    size_t end;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool is_quote(char c) { return c == '\'' || c == '"' || c == '`'; }

bool is_word_char(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
           u == '$' || u == '#' || u >= 0x80;
}

bool word_is(const char* w, size_t n, const char* kw) {
    return std::strlen(kw) == n && strncasecmp(w, kw, n) == 0;
}

// Words that follow a column named PASSWORD in a query; the token after
// PASSWORD is not a secret when it is one of these.
bool follows_column(const char* w, size_t n) {
    static const char* const words[] = {"FROM", "WHERE", "AS", "IS", "AND", "OR", "IN", "NOT", "LIKE",
                                        "ORDER", "GROUP", "INTO", "VALUES", "SET", "ON", "END", "THEN",
                                        "ELSE", "WHEN", "NULL", "UNION", "LIMIT", "HAVING", "BETWEEN",
                                        "DESC", "ASC", "VARCHAR", "CHAR", "TEXT"};
    for (const char* kw : words) {
        if (word_is(w, n, kw)) return true;
    }
    return false;
}

// One reading of quoted text, stepped a byte at a time.
struct QuoteScan {
    bool backslash;  // a backslash escapes the next byte
    bool in = true;  // inside a literal
    bool skip = false;
    char q;

    void step(const char* t, size_t len, size_t j) {
        const char c = t[j];
        if (!in) {
            if (is_quote(c)) {
                in = true;
                q = c;
            }
        } else if (skip) {
            skip = false;
        } else if (backslash && c == '\\') {
            skip = true;
        } else if (c == q) {
            if (j + 1 < len && t[j + 1] == q) skip = true;
            else in = false;
        }
    }
};

// End of the literal whose opening quote is at i; len when it never closes.
size_t literal_end(const char* t, size_t len, size_t i, Reading r) {
    QuoteScan a{false, true, false, t[i]}, b{true, true, false, t[i]};
    for (size_t j = i + 1; j < len; ++j) {
        if (r != BACKSLASH) a.step(t, len, j);
        if (r != DOUBLED) b.step(t, len, j);
        const bool inside = (r != BACKSLASH && a.in) || (r != DOUBLED && b.in);
        if (!inside) return j + 1;
    }
    return len;
}

Tok next_token(const char* t, size_t len, size_t i, Reading r) {
    const char c = t[i];
    size_t j = i + 1;
    if (is_space(c)) {
        while (j < len && is_space(t[j])) ++j;
        return {T_SPACE, j};
    }
    if (c == '-' && j < len && t[j] == '-') {
        while (j < len && t[j] != '\n') ++j;
        return {T_COMMENT, j};
    }
    if (c == '/' && j < len && t[j] == '*') {
        for (size_t k = i + 2; k + 1 < len; ++k) {
            if (t[k] == '*' && t[k + 1] == '/') return {T_COMMENT, k + 2};
        }
        return {T_COMMENT, len};
    }
    if (is_quote(c)) return {T_LITERAL, literal_end(t, len, i, r)};
    if (is_word_char(c)) {
        while (j < len && is_word_char(t[j])) ++j;
        return {T_WORD, j};
    }
    return {c == ';' ? T_SEMI : T_OTHER, j};
}

// End of the statement that starts at from: after its ';', or len.
size_t statement_end(const char* t, size_t len, size_t from) {
    for (size_t i = from; i < len;) {
        Tok k = next_token(t, len, i, BOTH);
        if (k.kind == T_SEMI) return k.end;
        i = k.end;
    }
    return len;
}

// Whether PASSWORD or IDENTIFIED is a word of [from, to) under a reading.
bool holds_secret(const char* t, size_t from, size_t to, Reading r) {
    for (size_t i = from; i < to;) {
        Tok k = next_token(t, to, i, r);
        if (k.kind == T_WORD &&
            (word_is(t + i, k.end - i, "PASSWORD") || word_is(t + i, k.end - i, "IDENTIFIED")))
            return true;
        i = k.end;
    }
    return false;
}

enum State { NONE, AFTER_IDENTIFIED, AFTER_WITH, SECRET_NEXT, AFTER_PASSWORD };

// Writes [from, to), a statement that holds a secret, with its literals and
// the bare secrets hidden.
void redact_statement(const char* t, size_t from, size_t to, RedactSink sink, void* ctx) {
    size_t done = from;  // bytes already passed to the sink
    auto hide = [&](size_t at, size_t end, const char* mask) {
        if (at > done) sink(ctx, t + done, at - done);
        sink(ctx, mask, std::strlen(mask));
        done = end;
    };
    // A bare secret: the run up to a blank or one of ",;()".
    auto bare_end = [&](size_t i) {
        size_t j = i;
        while (j < to && !is_space(t[j]) && !std::strchr(",;()", t[j]) && !is_quote(t[j])) ++j;
        return j;
    };
    State st = NONE;
    for (size_t i = from; i < to;) {
        Tok k = next_token(t, to, i, BOTH);
        const char c = t[i];
        const size_t n = k.end - i;
        switch (k.kind) {
        case T_SPACE:
        case T_COMMENT:
            break;
        case T_LITERAL: {
            const char mask[] = {c, '*', '*', '*', c, 0};
            hide(i, k.end, mask);
            st = NONE;
            break;
        }
        case T_WORD:
            if (st == AFTER_PASSWORD && (word_is(t + i, n, "TO") || word_is(t + i, n, "PASSWORD"))) {
                // PASSWORD TO 's', PASSWORD = PASSWORD('s'): the secret is still ahead.
            } else if (st == SECRET_NEXT || (st == AFTER_PASSWORD && !follows_column(t + i, n))) {
                k.end = bare_end(i);
                hide(i, k.end, "***");
                st = NONE;
            } else if (word_is(t + i, n, "PASSWORD")) {
                st = AFTER_PASSWORD;
            } else if (word_is(t + i, n, "IDENTIFIED")) {
                st = AFTER_IDENTIFIED;
            } else if (st == AFTER_IDENTIFIED && word_is(t + i, n, "BY")) {
                st = SECRET_NEXT;
            } else if (st == AFTER_IDENTIFIED && word_is(t + i, n, "WITH")) {
                st = AFTER_WITH;
            } else {
                st = st == AFTER_WITH ? AFTER_IDENTIFIED : NONE;  // the plugin's name
            }
            break;
        case T_OTHER:
            if ((st == AFTER_PASSWORD || st == SECRET_NEXT) && c == '(') break;
            if (st == AFTER_PASSWORD && c == '=') break;
            if (st == AFTER_PASSWORD && c == ':' && k.end < to && t[k.end] == '=') {
                k.end += 1;
                break;
            }
            if (st == SECRET_NEXT && !std::strchr(",)", c)) {
                k.end = bare_end(i);  // a bare secret that starts with a sign, such as !pw
                hide(i, k.end, "***");
            }
            st = NONE;
            break;
        case T_SEMI:
            st = NONE;
            break;
        }
        i = k.end;
    }
    if (to > done) sink(ctx, t + done, to - done);
}

// A statement of a text that did not parse: its literals hidden, and all
// but blanks after the first word that may start a password clause.
void redact_unparsed_statement(const char* t, size_t from, size_t to, RedactSink sink, void* ctx) {
    size_t done = from;
    auto hide = [&](size_t at, size_t end, const char* mask) {
        if (at > done) sink(ctx, t + done, at - done);
        sink(ctx, mask, std::strlen(mask));
        done = end;
    };
    bool hiding = false;
    for (size_t i = from; i < to;) {
        Tok k = next_token(t, to, i, BOTH);
        const char c = t[i];
        if (k.kind == T_LITERAL) {
            const char mask[] = {c, '*', '*', '*', c, 0};
            hide(i, k.end, mask);
        } else if (hiding && k.kind != T_SPACE && k.kind != T_SEMI) {
            // One mask for a run of tokens without a blank between them.
            size_t end = k.end;
            while (end < to && !is_space(t[end]) && t[end] != ';' && !is_quote(t[end])) end = next_token(t, to, end, BOTH).end;
            hide(i, end, "***");
            k.end = end;
        } else if (k.kind == T_WORD) {
            const size_t n = k.end - i;
            hiding = word_is(t + i, n, "IDENTIFIED") || word_is(t + i, n, "PASSWORD") || word_is(t + i, n, "REPLACE");
        }
        i = k.end;
    }
    if (to > done) sink(ctx, t + done, to - done);
}

struct BufSink {
    char* out;
    size_t size;
    size_t n;
};

void put_buf(void* ctx, const char* bytes, size_t len) {
    BufSink* b = static_cast<BufSink*>(ctx);
    size_t room = b->size - 1 - b->n;
    if (len > room) len = room;
    std::memcpy(b->out + b->n, bytes, len);
    b->n += len;
}

}  // namespace

void redact_sql(const char* t, size_t len, RedactSink sink, void* ctx) {
    for (size_t from = 0; from < len;) {
        const size_t to = statement_end(t, len, from);
        if (holds_secret(t, from, to, DOUBLED) || holds_secret(t, from, to, BACKSLASH))
            redact_statement(t, from, to, sink, ctx);
        else
            sink(ctx, t + from, to - from);
        from = to;
    }
}

void redact_unparsed_sql(const char* t, size_t len, RedactSink sink, void* ctx) {
    for (size_t from = 0; from < len;) {
        const size_t to = statement_end(t, len, from);
        redact_unparsed_statement(t, from, to, sink, ctx);
        from = to;
    }
}

size_t redact_sql_to(const char* text, size_t len, char* out, size_t size) {
    if (size == 0) return 0;
    BufSink b{out, size, 0};
    redact_sql(text, len, put_buf, &b);
    out[b.n] = 0;
    return b.n;
}

size_t redact_unparsed_sql_to(const char* text, size_t len, char* out, size_t size) {
    if (size == 0) return 0;
    BufSink b{out, size, 0};
    redact_unparsed_sql(text, len, put_buf, &b);
    out[b.n] = 0;
    return b.n;
}

}  // namespace zv::runtime
