// The expression helpers of the grammar actions (gram_support.h): raw
// expression records, the comparison rewriting, row comparisons and
// constants. Operator texts and fixed names are constants.
#include "sql/grammar/gram_support.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "types/charset/cs_sets.h"

namespace zv::sql {

namespace {

// A NULL that carries a type name does not count: it is a typed constant, and comparisons with it
// are not rewritten.
bool is_null_literal(const Node* n) {
    const ConstNode* c = is_a<ConstNode>(n) ? as_a<ConstNode>(n) : nullptr;
    return c && tag_of(&c->val) == TAG_NULL && !c->type_name;
}

// Matches integer constants alone; the text '1' or an expression that works out to 1 does not
// match.
bool is_int_const(const Node* n, int32_t v) {
    if (!is_a<ConstNode>(n)) return false;
    const ConstNode* c = as_a<ConstNode>(n);
    return tag_of(&c->val) == TAG_INTEGER && int_value(&c->val) == v;
}

// These four helpers leave the new node without a source position; the callers that have one stamp
// the outermost node. NOT keeps its operand on the right, while the null tests keep theirs on the
// left.
Node* cmp(const char* op, Node* l, Node* r) { return as_node(makeA_Expr(AEXPR_OP, op, l, r)); }
Node* and_of(Node* l, Node* r) { return as_node(makeA_Expr(AEXPR_AND, nullptr, l, r)); }
Node* or_of(Node* l, Node* r) { return as_node(makeA_Expr(AEXPR_OR, nullptr, l, r)); }
Node* not_of(Node* e) { return as_node(makeA_Expr(AEXPR_NOT, nullptr, nullptr, e)); }

// The expansion of a row comparison, built from the last pair of elements
// back to the first so that a row of any length takes no stack: each pair
// wraps the expansion of the pairs after it. Rows of unequal length compare
// as far as the shorter one goes (the caller has recorded the error).
Node* row_pairs(const char* op, List* l, List* r) {
    const bool eq = std::strcmp(op, "=") == 0;
    const bool ne = std::strcmp(op, "<>") == 0;
    const bool less = std::strcmp(op, "<") == 0 || std::strcmp(op, "<=") == 0;
    const bool greater = std::strcmp(op, ">") == 0 || std::strcmp(op, ">=") == 0;
    if (!eq && !ne && !less && !greater) {
        add_parse_error(ERR_ROW_EXPR_OP, op);
        return nullptr;
    }
    // makeRowExpr has turned away empty rows, so n is at least 1 and the element at n - 1 exists.
    const int n = std::min(length(l), length(r));
    // The lists are followed forward through next, but the expansion runs backward, so the
    // elements are copied out first. One block holds both arrays: the left row in its first half,
    // the right row in its second.
    Node** lefts = static_cast<Node**>(mc_alloc(curr_mem(), static_cast<uint32_t>(2 * n * sizeof(Node*))));
    Node** rights = lefts + n;
    for (int i = 0; i < n; ++i, l = l->next, r = r->next) {
        lefts[i] = static_cast<Node*>(lfirst(l));
        rights[i] = static_cast<Node*>(lfirst(r));
    }
    // The last pair takes the operator as written. This is the one place where "<=" or ">=" keeps
    // its equal case.
    Node* rest = cmp(op, lefts[n - 1], rights[n - 1]);
    // (a, b, c) <= (1, 2, 3) starts as c <= 3, becomes b < 2 OR (b = 2 AND c <= 3), and ends as a
    // < 1 OR (a = 1 AND that). Earlier pairs need the strict operator, or an equal first element
    // would decide the result by itself. The same element nodes appear under both comparisons, so
    // the result shares nodes and a pass that changes them in place meets them twice.
    for (int i = n - 2; i >= 0; --i) {
        Node* a = lefts[i];
        Node* b = rights[i];
        if (eq) rest = and_of(rest, cmp("=", a, b));
        else if (ne) rest = or_of(rest, cmp("<>", a, b));
        else rest = or_of(cmp(less ? "<" : ">", a, b), and_of(cmp("=", a, b), rest));
    }
    return rest;
}

// Whether a text in the thread's database set (UTF-8 without a database)
// holds more than one character.
bool has_second_char(const char* s) {
    if (!*s) return false;
    Thd* thd = curr_thd();
    // The character set decides how many bytes the first character takes, so a single multibyte
    // character is not mistaken for two.
    const CharSet* cs = thd && thd->db_id != 0 && thd->charset ? thd->charset : cs_utf8();
    const size_t n = std::strlen(s);
    size_t first = 1;
    // A result below 2 means that no multibyte character starts here, and the length stays 1. In
    // UTF-8 a two-byte letter gives first = 2 and n = 2, hence false; "ab" gives 1 and 2, hence
    // true.
    if (cs_is_multibyte(cs)) {
        const unsigned mb = cs->cset->ismbchar(cs, s, s + n);
        if (mb >= 2) first = mb;
    }
    return first < n;
}

}  // namespace

// opname is null for the kinds that need no operator text, such as AND, OR, NOT and the null
// tests. The node has no source position yet.
A_Expr* makeA_Expr(uint32_t kind, const char* opname, Node* l, Node* r) {
    A_Expr* e = make_node<A_Expr>();
    e->kind = kind;
    e->opname = ctext(opname);
    e->lexpr = l;
    e->rexpr = r;
    return e;
}

// The null tests of a row's elements, joined left-deep.
Node* row_null_tests(List* row, uint32_t test, uint32_t join) {
    // Three elements give ((a AND b) AND c), with the test applied to each. One element gives the
    // bare test, and an empty row gives null.
    Node* out = nullptr;
    for (List* c = row; c; c = c->next) {
        Node* t = as_node(makeA_Expr(test, nullptr, static_cast<Node*>(lfirst(c)), nullptr));
        out = out ? as_node(makeA_Expr(join, nullptr, out, t)) : t;
    }
    return out;
}

// True when all elements are null.
Node* makeRowIsNull(List* row) { return row_null_tests(row, AEXPR_ISNULL, AEXPR_AND); }

// Joined by OR, so one element that is not null is enough: (1, NULL) passes. This makes it the
// exact opposite of makeRowIsNull.
Node* makeRowNotNull(List* row) { return row_null_tests(row, AEXPR_NOTNULL, AEXPR_OR); }

// A length mismatch is recorded and the work goes on, so parsing still gets a node: (a, b) = (1)
// yields a = 1. An empty row on either side gives null, as does an operator that row_pairs
// rejects.
Node* makeRowExpr(const char* opname, List* l, List* r) {
    if (length(l) != length(r)) add_parse_error(ERR_ROW_EXPR);
    if (!l || !r) return nullptr;
    return row_pairs(opname, l, r);
}

// Looks at the top node alone and ignores case. A negated predicate has the kind AEXPR_NOT and so
// is not one.
bool exprIsGeoOp(const Node* n) {
    static const char* const geo_ops[] = {
        "CONTAINS", "WITHIN", "TOUCHES", "DISJOINT", "OVERLAPS", "CROSSES", "INTERSECTS",
        "EQUALS", "BCONTAINS", "BWITHIN", "BOVERLAPS", "ABOVE", "UNDER", "LEFTOF",
        "RIGHTOF", "LOVERLAPS", "ROVERLAPS", "AOVERLAPS", "UOVERLAPS"};
    if (!is_a<A_Expr>(n)) return false;
    const A_Expr* e = as_a<A_Expr>(n);
    if (e->kind != AEXPR_OP || !e->opname) return false;
    for (const char* op : geo_ops)
        if (strcasecmp(op, e->opname) == 0) return true;
    return false;
}

// The rewriting of comparisons, in this order: a comparison with the bare
// NULL literal is the unknown truth value (default dialect) or, for "=", the
// IS NULL test of the other side (TSQL); a geometric predicate compared with
// 1 or greater than 0 is the predicate itself, compared with 0 its negation.
// Only these six forms of a geometric predicate are rewritten: every other
// comparison with one stays a comparison.
Node* make_op(const char* opname, Node* l, Node* r, const SrcLoc& loc) { return stamp(cmp(opname, l, r), loc); }

Node* make_bool(uint32_t kind, Node* l, Node* r, const SrcLoc& loc) {
    return stamp(as_node(makeA_Expr(kind, nullptr, l, r)), loc);
}

Node* make_null_test(uint32_t kind, Node* e, const SrcLoc& loc) {
    return stamp(as_node(makeA_Expr(kind, nullptr, e, nullptr)), loc);
}

// The order of the tests matters: the default dialect settles bare NULLs before anything else, and
// what passes all the rewrites becomes a plain comparison. The result may be one of the operands
// itself, so callers must not expect a new node.
Node* make_comparison(const char* opname, Node* l, Node* r, bool tsql, const SrcLoc& loc) {
    const bool eq = std::strcmp(opname, "=") == 0;
    // Applies to whatever operator was given: a <> NULL and a < NULL become the same unknown
    // constant.
    if (!tsql && (is_null_literal(l) || is_null_literal(r)))
        return stamp(as_node(make_bool_const(BOOL_UNKNOWN, "BOOLEAN")), loc);
    if (eq || std::strcmp(opname, ">") == 0 || std::strcmp(opname, "<") == 0) {
        const bool geo_l = exprIsGeoOp(l), geo_r = exprIsGeoOp(r);
        // The predicate goes back untouched and keeps the position it already had; the negated
        // forms are new nodes and get loc.
        if (eq && geo_l && is_int_const(r, 1)) return l;
        if (eq && geo_r && is_int_const(l, 1)) return r;
        if (eq && geo_l && is_int_const(r, 0)) return stamp(not_of(l), loc);
        if (eq && geo_r && is_int_const(l, 0)) return stamp(not_of(r), loc);
        // The first character is enough here, because the enclosing test lets through just "=",
        // ">" and "<". CONTAINS(...) > 0 and 0 < CONTAINS(...) both reduce to the predicate.
        if (opname[0] == '>' && geo_l && is_int_const(r, 0)) return l;
        if (opname[0] == '<' && geo_r && is_int_const(l, 0)) return r;
    }
    // Limited to "=": in TSQL a <> NULL stays a comparison. For NULL = NULL this first line wins
    // and tests the left side.
    if (tsql && eq && is_null_literal(r)) return stamp(as_node(makeA_Expr(AEXPR_ISNULL, nullptr, l, nullptr)), loc);
    if (tsql && eq && is_null_literal(l)) return stamp(as_node(makeA_Expr(AEXPR_ISNULL, nullptr, r, nullptr)), loc);
    return stamp(cmp(opname, l, r), loc);
}

// Built apart from make_comparison, so none of its rewrites apply and the mark always lands on a
// new operator node.
Node* make_outer_join(const char* opname, Node* l, Node* r, uint32_t mark, const SrcLoc& loc) {
    A_Expr* e = makeA_Expr(AEXPR_OP, opname, l, r);
    e->ojoin = mark;
    return stamp(as_node(e), loc);
}

// The negated form is written out by De Morgan's rule: x NOT BETWEEN 1 AND 5 becomes x < 1 OR x >
// 5. Both comparisons point to the same x node.
Node* make_between(Node* x, Node* low, Node* high, bool negated, const SrcLoc& loc) {
    if (negated) return stamp(or_of(cmp("<", x, low), cmp(">", x, high)), loc);
    return stamp(and_of(cmp(">=", x, low), cmp("<=", x, high)), loc);
}

// The argument is either a subquery node or a list of items passed as a Node pointer. The subquery
// must be tested for first, since what remains is cast to List without a check.
Node* make_in(Node* x, Node* in, bool negated, const SrcLoc& loc) {
    if (is_a<SubLinkNode>(in)) {
        SubLinkNode* s = as_a<SubLinkNode>(in);
        // IN means equal to some row and NOT IN means different from all of them, so the operator
        // and the quantifier have to change together.
        s->kind = negated ? SUBLINK_ALL : SUBLINK_ANY;
        s->opname = ctext(negated ? "<>" : "=");
        s->lefts = list1(x);
        return stamp(in, loc);
    }
    List* items = reinterpret_cast<List*>(in);
    // A single item needs no list: x IN (5) becomes x = 5. It goes through cmp and not
    // make_comparison, so x IN (NULL) stays a comparison in both dialects.
    if (length(items) == 1) return stamp(cmp(negated ? "<>" : "=", x, static_cast<Node*>(lfirst(items))), loc);
    InListNode* n = make_node<InListNode>();
    n->is_not = negated;
    n->expr = x;
    n->items = items;
    return stamp(as_node(n), loc);
}

// The escape text becomes the third operand and must not be null, as has_second_char reads it. An
// empty one is accepted. The length is checked after the node is stamped, so when report returns
// the caller still gets a complete node.
Node* make_like(const char* opname, Node* l, Node* r, char* escape, Report how, const SrcLoc& loc) {
    A_Expr* e = makeA_Expr(AEXPR_OP, opname, l, r);
    e->third = as_node(make_text_const(TAG_STRING, escape));
    stamp(as_node(e), loc);
    if (has_second_char(escape)) report(how, loc, ERR_ESCAPE_EXPR);
    return as_node(e);
}

Node* make_cast(Node* e, Node* type_name, const SrcLoc& loc) {
    CastNode* c = make_node<CastNode>();
    c->expr = e;
    c->type_name = as_a<Typenam>(type_name);
    return stamp(as_node(c), loc);
}

Node* named(const char* name, const SrcLoc& loc) { return stamp(as_node(make_name_part(IDENT_NAME, ctext(name))), loc); }

Node* make_case(Node* arg, List* arms, Node* defresult, const SrcLoc& loc) {
    CaseNode* c = make_node<CaseNode>();
    c->arg = arg;
    c->arms = arms;
    c->defresult = defresult;
    return stamp(as_node(c), loc);
}

Node* make_when(Node* cond, Node* result) {
    WhenNode* w = make_node<WhenNode>();
    w->cond = cond;
    w->result = result;
    return as_node(w);
}

Node* make_nvl(Node* expr, Node* if_null, Node* if_notnull, const SrcLoc& loc) {
    NvlNode* n = make_node<NvlNode>();
    n->expr = expr;
    n->if_null = if_null;
    n->if_notnull = if_notnull;
    return stamp(as_node(n), loc);
}

// COALESCE(a, b) becomes CASE WHEN a IS NOT NULL THEN a WHEN b IS NOT NULL THEN b END. Without a
// default the result is null if no argument has a value. Each argument node is shared by its test
// and its result.
Node* make_coalesce(List* args, const SrcLoc& loc) {
    List* arms = nullptr;
    for (List* c = args; c; c = c->next) {
        Node* e = static_cast<Node*>(lfirst(c));
        arms = lappend(arms, make_when(as_node(makeA_Expr(AEXPR_NOTNULL, nullptr, e, nullptr)), e));
    }
    return make_case(nullptr, arms, nullptr, loc);
}

Node* make_target(char* label, Node* value, const SrcLoc& loc) {
    TargetNode* t = make_node<TargetNode>();
    t->label = label;
    t->value = value;
    return stamp(as_node(t), loc);
}

// A qualified star t.* has t as the name and "*" in the column list; a bare star has "*" as the
// name itself. Code that looks for a star must check both places.
Node* make_star(char* qualifier) {
    Attr* a = make_node<Attr>();
    if (qualifier) {
        a->name = qualifier;
        a->cols = list1(ctext("*"));
    } else {
        a->name = ctext("*");
    }
    return as_node(a);
}

Node* make_set_target(Node* target, Node* column, Node* value, const SrcLoc& loc) {
    SetTargetNode* t = make_node<SetTargetNode>();
    t->target = as_a<Ident>(target);
    t->column = column;
    t->value = value;
    return stamp(as_node(t), loc);
}

Node* make_rows_frame(int32_t start, int32_t end) {
    WindowNode* w = make_node<WindowNode>();
    w->frame_mode = FRAME_ROWS;
    w->rows_start = start;
    w->rows_end = end;
    return as_node(w);
}

// The slot is 64 raw bits whose meaning depends on kind: an integer, a pointer to text or a truth
// value. The caller must pass a matching pair.
ConstNode* make_const(uint32_t kind, uint64_t slot) {
    ConstNode* c = make_node<ConstNode>();
    c->val.type = static_cast<NodeTag>(kind);
    c->val.val = slot;
    return c;
}

// Going through uint32_t leaves the upper half of the slot zero: -1 is stored as 0xFFFFFFFF, not
// sign-extended to 64 bits.
ConstNode* make_int_const(int32_t v) { return make_const(TAG_INTEGER, static_cast<uint32_t>(v)); }

// Stores the pointer, not a copy, so the text must live as long as the node.
ConstNode* make_text_const(uint32_t kind, char* text) { return make_const(kind, reinterpret_cast<uintptr_t>(text)); }

ConstNode* make_bool_const(uint8_t truth, const char* type_name) {
    ConstNode* c = make_const(TAG_BOOLEAN, truth);
    c->type_name = ctext(type_name);
    c->typmod = -1;
    return c;
}

ConstNode* make_null_const() { return make_const(TAG_NULL, 0); }

// "-" before a typed literal: a text that starts (after blanks) with "+"
// gets "-" in its place, one with "-" a blank (the signs cancel), any other
// a "-" in front.
ConstNode* make_typed_const(char* text, const char* type_name, int32_t typmod, char sign) {
    // The sign is changed inside the given text, which must therefore be writable: " +5" becomes "
    // -5" and "-5" becomes " 5". "5" has no sign to overwrite and gets a new text, "-5".
    if (sign == '-') {
        char* p = text;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '+') *p = '-';
        else if (*p == '-') *p = ' ';
        else text = concat_text("-", text);
    }
    ConstNode* c = make_text_const(TAG_STRING, text);
    c->type_name = ctext(type_name);
    c->typmod = typmod;
    return c;
}

// Returns the typed node without a position, so the caller can still change it; make_in does so
// when it sets kind, operator and left side.
SubLinkNode* make_sublink(uint32_t kind, const char* opname, List* lefts, Node* select) {
    SubLinkNode* s = make_node<SubLinkNode>();
    s->kind = kind;
    s->opname = ctext(opname);
    s->lefts = lefts;
    s->subselect = as_a<SelectStmt>(select);
    return s;
}

}  // namespace zv::sql
