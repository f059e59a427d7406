// The rows of a VALUES list. A row whose items are all literals is read
// whole by the lexer and handed to the parser as one token: its items go
// into the block of the run of such rows it continues (a ConstRows record),
// so a long list of literal rows costs a small constant per item instead of
// a record, a list cell and a grammar reduction for each. Any other row is
// read token by token as before: reading a row stops at its first token
// that does not fit, and the lexer goes back to the row's "(".
//
// A row of literals holds, between "(" and ")" and separated by commas,
// numbers (each after any run of "+" and at most one "-"), strings, NULL,
// TRUE and FALSE: exactly the items the grammar would make one ConstNode of,
// or a minus sign on one, so analysis gives them the same constants. Adjacent
// strings, typed literals, DEFAULT and anything else leave the row to the
// grammar.
#include "sql/lex/lex_scan.h"

#include <cstring>

#include "runtime/mem.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

namespace {

// b (null: none yet) with room for more items behind its count, grown to
// twice what it needs.
RowConsts* with_room(RowConsts* b, uint32_t more) {
    const uint32_t used = b ? b->count : 0;
    if (b && b->room - used >= more) return b;
    if (more > UINT32_MAX / 2 - used) MemError();
    const uint32_t room = (used + more) * 2 < 16 ? 16 : (used + more) * 2;
    if (!b) return new_row_consts(curr_mem(), room);
    b = static_cast<RowConsts*>(mc_realloc(curr_mem(), b, row_consts_bytes(room)));
    b->room = room;
    return b;
}

// One item of a row from its first token t, located at l; false when it is
// no literal.
bool read_item(LexInfo* li, const LexDialect& d, const RowCodes& rc, int t, SemVal* v, SrcLoc l, RowConst* out) {
    bool sign = false;
    uint32_t minus = 0;
    for (; t == '-' || t == '+'; t = scan_token(li, d, v, &l)) {
        sign = true;
        if (t == '-' && !minus++) out->minus_pos = l.start_pos;
    }
    // Two minus signs make an operator on an operator, not a literal.
    if (minus > 1) return false;
    out->negated = minus;
    if (t == d.codes->iconst) {
        out->val = Value{NodeTag::Integer, static_cast<uint32_t>(v->ival)};
        return true;
    }
    if (t == d.codes->fconst) {
        out->val = Value{NodeTag::Numeric, reinterpret_cast<uintptr_t>(v->str)};
        return true;
    }
    // A sign before anything but a number is left to the grammar.
    if (sign) return false;
    if (t == d.codes->sconst) out->val = Value{NodeTag::String, reinterpret_cast<uintptr_t>(v->str)};
    else if (t == rc.null_kw) out->val = Value{NodeTag::Null, 0};
    else if (t == rc.true_kw || t == rc.false_kw) out->val = Value{NodeTag::Boolean, t == rc.true_kw ? 1u : 0u};
    else return false;
    return true;
}

// Token texts cut from larger blocks while it lives (lex_text_room): the
// items' texts are never freed one by one.
struct Arena {
    LexInfo* li;
    explicit Arena(LexInfo* l) : li(l) { li->text_arena = true; }
    ~Arena() { li->text_arena = false; }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A byte that continues a name or a number's letters, as the scanner reads
// them; any byte past ASCII counts as one.
inline bool name_byte(const LexDialect& d, char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || u >= 0x80 ||
           (d.tsql && (c == '$' || c == '#'));
}

bool word_is(const char* w, size_t n, const char* upper) {
    if (std::strlen(upper) != n) return false;
    for (size_t i = 0; i < n; ++i)
        if ((w[i] & ~0x20) != upper[i]) return false;
    return true;
}

// The position word of a byte on the line of the row: as the scanner keeps
// them, each half held at 0xFFFF.
uint32_t pos_word(uint32_t line, uint64_t col) {
    return (line > 0xFFFF ? 0xFFFF : line) << 16 | (col > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(col));
}

// A row written plainly, read byte by byte after its "(" into li->row_buf:
// on one line, items apart by commas and spaces, each a number of digits
// with at most a fraction after at most one sign, a string in quotes, NULL,
// TRUE or FALSE. These give the values, positions and lexer state the
// scanner's tokens give (read_row); at anything else the result is false
// and nothing is read, for read_row to read the row.
bool read_plain_row(LexInfo* li, const LexDialect& d, SrcLoc* close) {
    const char* const open_end = li->pos;
    const uint32_t line = li->cur_end >> 16, col = li->cur_end & 0xFFFF;
    const auto pos_of = [&](const char* q) { return pos_word(line, col + static_cast<uint64_t>(q - open_end)); };
    const auto blanks = [](const char* q) {
        while (*q == ' ') ++q;
        return q;
    };
    if (li->row_buf) li->row_buf->count = 0;
    for (const char* p = blanks(open_end);; p = blanks(p + 1)) {
        RowConst item{};
        if (*p == '-' || *p == '+') {
            if (*p == '-') {
                item.negated = 1;
                item.minus_pos = pos_of(p);
            }
            p = blanks(p + 1);
            if (!is_digit(*p)) return false;
        }
        const char* const start = p;
        if (is_digit(*p)) {
            while (is_digit(*p)) ++p;
            const bool integer = *p != '.';
            if (!integer) {
                if (!is_digit(p[1])) return false;
                for (++p; is_digit(*p);) ++p;
            }
            // An exponent, a second dot or letters: the scanner's to read.
            if (*p == '.' || name_byte(d, *p)) return false;
            const auto n = static_cast<size_t>(p - start);
            if (integer && n <= 9) {
                uint32_t v = 0;
                for (const char* q = start; q < p; ++q) v = v * 10 + static_cast<uint32_t>(*q - '0');
                item.val = Value{NodeTag::Integer, v};
            } else {
                char* text = lex_text_room(li, n + 1);
                std::memcpy(text, start, n);
                text[n] = 0;
                item.val = Value{NodeTag::Numeric, reinterpret_cast<uintptr_t>(text)};
            }
        } else if (*p == '\'') {
            const char* const body = ++p;
            for (;; ++p) {
                if (*p == '\'' && p[1] == '\'') ++p;
                else if (*p == '\'') break;
                else if (*p == 0 || *p == '\n' || (static_cast<unsigned char>(*p) >= 0x80 && !li->ascii_utf8)) return false;
            }
            item.val = Value{NodeTag::String, reinterpret_cast<uintptr_t>(lex_string_value(li, d, body, p++))};
        } else {
            while (name_byte(d, *p)) ++p;
            const auto n = static_cast<size_t>(p - start);
            if (word_is(start, n, "NULL")) item.val = Value{NodeTag::Null, 0};
            else if (word_is(start, n, "TRUE")) item.val = Value{NodeTag::Boolean, 1};
            else if (word_is(start, n, "FALSE")) item.val = Value{NodeTag::Boolean, 0};
            else return false;
        }
        li->row_buf = with_room(li->row_buf, 1);
        li->row_buf->items()[li->row_buf->count++] = item;
        p = blanks(p);
        if (*p == ')') {
            *close = SrcLoc{static_cast<uint32_t>(p - li->text), static_cast<uint32_t>(p + 1 - li->text), pos_of(p),
                            pos_of(p + 1)};
            li->tok = p;
            li->pos = p + 1;
            li->cur_end = close->end_pos;
            return true;
        }
        if (*p != ',') return false;
    }
}

// The items of a row after its "(" into li->row_buf, through the ")", whose
// location goes to close; false at the first token that does not fit.
bool read_row(LexInfo* li, const LexDialect& d, const RowCodes& rc, SrcLoc* close) {
    Arena arena(li);
    if (read_plain_row(li, d, close)) return true;
    if (li->row_buf) li->row_buf->count = 0;
    SemVal v;
    for (;;) {
        RowConst item{};
        const int t = scan_token(li, d, &v, close);
        if (!read_item(li, d, rc, t, &v, *close, &item)) return false;
        li->row_buf = with_room(li->row_buf, 1);
        li->row_buf->items()[li->row_buf->count++] = item;
        const int next = scan_token(li, d, &v, close);
        if (next == ')') return true;
        if (next != ',') return false;
    }
}

// The row just read joins the run of the rows of literals before it, or
// starts one when it is the first or has another width.
ConstRows* join_run(LexInfo* li) {
    const RowConsts* row = li->row_buf;
    const auto width = static_cast<int32_t>(row->count);
    ConstRows* run = li->const_run;
    if (!run || run->width != width) {
        run = make_node<ConstRows>();
        run->width = width;
        li->const_run = run;
    }
    run->items = with_room(run->items, row->count);
    std::memcpy(run->items->items() + run->items->count, row->items(), row->count * sizeof(RowConst));
    run->items->count += row->count;
    return run;
}

}  // namespace

void start_values(LexInfo* li) {
    li->values_rows = true;
    li->values_depth = 0;
    li->const_run = nullptr;
}

void end_values(LexInfo* li) {
    li->values_rows = false;
    li->const_run = nullptr;
}

int values_token(LexInfo* li, const LexDialect& d, const RowCodes& rc, int token, SemVal* lval, SrcLoc* lloc) {
    if (li->values_depth > 0) {
        if (token == '(') ++li->values_depth;
        else if (token == ')') --li->values_depth;
        return token;
    }
    if (token == '(') {
        const LexMark after_open = lex_mark(li);
        SrcLoc close;
        if (read_row(li, d, rc, &close)) {
            lval->node = reinterpret_cast<Node*>(join_run(li));
            lloc->end_off = close.end_off;
            lloc->end_pos = close.end_pos;
            // One token from "(" to ")" for whatever reports on it.
            li->tok = after_open.tok;
            li->prev_start = after_open.prev_start;
            li->prev_end = after_open.prev_end;
            li->cur_start = after_open.cur_start;
            return rc.const_row;
        }
        lex_reset(li, after_open);
        li->values_depth = 1;
        li->const_run = nullptr;
        return token;
    }
    if (token != ',') end_values(li);
    return token;
}

}  // namespace zv::sql
