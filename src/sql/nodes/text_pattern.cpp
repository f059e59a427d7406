// SQL text of the full-text search pattern statement and of the name-list
// statement beside it.
#include <cctype>
#include <cstring>

#include "runtime/error.h"
#include "sql/nodes/node_text.h"
#include "runtime/stack_check.h"

namespace zv::sql {

namespace {

bool is_binary(const TextPattern* p) { return p->op == '&' || p->op == '|' || p->op == '^'; }

// Whether the default lexer reads term back as one number token with the
// same text: an integer of up to nine digits without a leading zero (it comes
// back as its decimal text), or a longer digit run, a fraction or an
// exponent form (kept as written).
bool reads_as_number(const char* term) {
    const char* p = term;
    int state = *p == '.' ? 3 : 2;  // 2 integer part, 3 after '.', 4 fraction, 5 after e, 6 exponent
    if (*p == '.') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    for (; *p; ++p) {
        const char c = *p;
        if (std::isdigit(static_cast<unsigned char>(c))) state = state == 2 ? 2 : state <= 4 ? 4 : 6;
        else if (c == '.' && state == 2 && p[1] != '.') state = 3;
        else if ((c == 'e' || c == 'E') && (state == 2 || state == 4)) state = 5;
        else if ((c == '+' || c == '-') && state == 5) continue;
        else return false;
    }
    const size_t n = std::strlen(term);
    if (state != 2 || n > 9) return true;
    return term[0] != '0' || n == 1;
}

// A term: a number as itself (default dialect), any other text as a quoted
// name, which the lexer hands back with the same text. A quoted name keeps
// its dots in place as 0x01, so a text with a real dot is always a number.
void put_term(SqlOut& o, const char* term) {
    if (!o.tsql() && reads_as_number(term)) {
        o << term;
        return;
    }
    if (std::strchr(term, '.')) rk_throw(LV_ERROR, ERR_NODE_TEXT);
    put_name(o, term);
}

// All written operators share one level and group from the left, so only a
// compound right operand needs parentheses.
void put_pattern(SqlOut& o, const TextPattern* p) {
    check_stack_room(++o.depth);
    if (is_binary(p)) {
        put_pattern(o, p->left);
        const char op[] = {static_cast<char>(p->op), 0};
        o << " " << op << " ";
        if (is_binary(p->right)) o << "(";
        put_pattern(o, p->right);
        if (is_binary(p->right)) o << ")";
    } else if (p->op == '[' && !o.tsql()) {
        o << "[";
        put_term(o, p->term);
        o << "]";
    } else if (p->op == 't') {
        put_term(o, p->term);
    } else {
        rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
    --o.depth;
}

}  // namespace

// A pattern is a statement of its own; its operands are written above.
void print_text_pattern(const Node* n, SqlOut& o) {
    o << "LEXER ";
    put_pattern(o, as_a<TextPattern>(n));
}

void print_name_list_stmt(const Node* n, SqlOut& o) {
    o << "@(";
    put_names(o, as_a<NameListStmt>(n)->names, ", ");
    o << ")";
}

}  // namespace zv::sql
