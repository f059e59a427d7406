// Redaction of password clauses in SQL text.
#include "runtime/redact.h"

#include <cstring>
#include <strings.h>

namespace {

enum State { NONE, AFTER_IDENTIFIED, SECRET_NEXT, AFTER_PASSWORD };

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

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

// End of a quoted token starting at i (the quote); a doubled quote is an
// escaped one. Returns len when the quote is never closed.
size_t quoted_end(const char* t, size_t len, size_t i, bool* closed) {
    const char q = t[i];
    size_t j = i + 1;
    while (j < len) {
        if (t[j] == q) {
            if (j + 1 < len && t[j + 1] == q) {
                j += 2;
                continue;
            }
            *closed = true;
            return j + 1;
        }
        ++j;
    }
    *closed = false;
    return len;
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
    size_t done = 0;  // bytes of t already passed to the sink
    State st = NONE;
    auto hide = [&](size_t from, size_t to, const char* mask) {
        if (from > done) sink(ctx, t + done, from - done);
        sink(ctx, mask, std::strlen(mask));
        done = to;
        st = NONE;
    };
    size_t i = 0;
    while (i < len) {
        const char c = t[i];
        if (is_space(c)) {
            ++i;
        } else if (c == '-' && i + 1 < len && t[i + 1] == '-') {
            while (i < len && t[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < len && t[i + 1] == '*') {
            const char* e = nullptr;
            for (size_t k = i + 2; k + 1 < len; ++k) {
                if (t[k] == '*' && t[k + 1] == '/') {
                    e = t + k + 2;
                    break;
                }
            }
            i = e ? static_cast<size_t>(e - t) : len;
        } else if (c == '\'' || c == '"' || c == '`') {
            bool closed;
            size_t j = quoted_end(t, len, i, &closed);
            if (st == SECRET_NEXT || st == AFTER_PASSWORD) {
                const char mask[] = {c, '*', '*', '*', c, 0};
                hide(i, j, mask);
            }
            st = NONE;
            i = j;
        } else if (c == '=' && st == AFTER_PASSWORD) {
            ++i;
        } else if (st == SECRET_NEXT || st == AFTER_PASSWORD) {
            size_t j = i;
            while (j < len && !is_space(t[j]) && !std::strchr(",;()", t[j])) ++j;
            bool word = is_word_char(c);
            size_t wend = i;
            while (wend < len && is_word_char(t[wend])) ++wend;
            if (j == i || (st == AFTER_PASSWORD && (!word || follows_column(t + i, wend - i)))) {
                st = NONE;
                i = j == i ? i + 1 : j;
            } else {
                hide(i, j, "***");
                i = j;
            }
        } else if (is_word_char(c)) {
            size_t j = i;
            while (j < len && is_word_char(t[j])) ++j;
            if (word_is(t + i, j - i, "IDENTIFIED")) {
                st = AFTER_IDENTIFIED;
            } else if (st == AFTER_IDENTIFIED && word_is(t + i, j - i, "BY")) {
                st = SECRET_NEXT;
            } else if (word_is(t + i, j - i, "PASSWORD")) {
                st = AFTER_PASSWORD;
            } else {
                st = NONE;
            }
            i = j;
        } else {
            st = NONE;
            ++i;
        }
    }
    if (len > done) sink(ctx, t + done, len - done);
}

size_t redact_sql_to(const char* text, size_t len, char* out, size_t size) {
    if (size == 0) return 0;
    BufSink b{out, size, 0};
    redact_sql(text, len, put_buf, &b);
    out[b.n] = 0;
    return b.n;
}
