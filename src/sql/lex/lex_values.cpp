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

// The items of a row after its "(" into li->row_buf, through the ")", whose
// location goes to close; false at the first token that does not fit. The
// items' texts are never freed one by one: they are cut from larger blocks.
bool read_row(LexInfo* li, const LexDialect& d, const RowCodes& rc, SrcLoc* close) {
    if (li->row_buf) li->row_buf->count = 0;
    struct Arena {
        LexInfo* li;
        explicit Arena(LexInfo* l) : li(l) { li->text_arena = true; }
        ~Arena() { li->text_arena = false; }
        Arena(const Arena&) = delete;
        Arena& operator=(const Arena&) = delete;
    } arena(li);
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
