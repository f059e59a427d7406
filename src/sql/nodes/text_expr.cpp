// SQL text of the raw expression records. Every compound expression is put
// in parentheses, so that it stands wherever a primary may and keeps its
// grouping. Comparisons that the grammar would rewrite if written plainly
// (with a bare NULL, or a geometric predicate against 0 or 1) are written
// through the forms that build them unchanged: IN (y), NOT IN (y), IS TRUE,
// BETWEEN, and row comparisons, recognised by the operands they share.
#include <cstring>
#include <strings.h>

#include "runtime/error.h"
#include "sql/nodes/node_text.h"
#include "sql/nodes/text_types.h"

namespace zv::sql {

namespace {

const A_Expr* as_op(const Node* n, uint32_t kind, const char* op) {
    if (!is_a<A_Expr>(n)) return nullptr;
    const A_Expr* e = as_a<A_Expr>(n);
    if (e->kind != kind || e->ojoin != 0) return nullptr;
    if (op && (!e->opname || std::strcmp(e->opname, op) != 0)) return nullptr;
    return e;
}

bool is_null_literal(const Node* n) {
    return is_a<ConstNode>(n) && tag_of(&as_a<ConstNode>(n)->val) == TAG_NULL && !as_a<ConstNode>(n)->type_name;
}

bool is_bool_const(const Node* n) {
    return is_a<ConstNode>(n) && tag_of(&as_a<ConstNode>(n)->val) == TAG_BOOLEAN;
}

bool is_int_const(const Node* n, int v) {
    return is_a<ConstNode>(n) && tag_of(&as_a<ConstNode>(n)->val) == TAG_INTEGER &&
           int_value(&as_a<ConstNode>(n)->val) == v;
}

bool is_geo(const Node* n) {
    static const char* const geo_ops[] = {
        "CONTAINS", "WITHIN", "TOUCHES", "DISJOINT", "OVERLAPS", "CROSSES", "INTERSECTS",
        "EQUALS", "BCONTAINS", "BWITHIN", "BOVERLAPS", "ABOVE", "UNDER", "LEFTOF",
        "RIGHTOF", "LOVERLAPS", "ROVERLAPS", "AOVERLAPS", "UOVERLAPS"};
    const A_Expr* e = as_op(n, AEXPR_OP, nullptr);
    if (!e || !e->opname) return false;
    for (const char* g : geo_ops)
        if (strcasecmp(g, e->opname) == 0) return true;
    return false;
}

bool is_comparison(const char* op) {
    static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
    for (const char* c : ops)
        if (std::strcmp(op, c) == 0) return true;
    return false;
}

// Whether the comparison l op r, written plainly, would be rewritten by the
// grammar.
bool rewritten(const SqlOut& o, const char* op, const Node* l, const Node* r) {
    if (!is_comparison(op)) return false;
    const bool eq = std::strcmp(op, "=") == 0;
    if (!o.tsql() && (is_null_literal(l) || is_null_literal(r))) return true;
    if (o.tsql() && eq && (is_null_literal(l) || is_null_literal(r))) return true;
    if (eq) return (is_geo(l) && (is_int_const(r, 0) || is_int_const(r, 1))) ||
                   (is_geo(r) && (is_int_const(l, 0) || is_int_const(l, 1)));
    if (std::strcmp(op, ">") == 0) return is_geo(l) && is_int_const(r, 0);
    if (std::strcmp(op, "<") == 0) return is_geo(r) && is_int_const(l, 0);
    return false;
}

// (a1, ..., an) op (b1, ..., bn) as the grammar expands it for < <= > >=:
// OR(a1 < b1, AND(a1 = b1, rest)), the pair shared by both comparisons,
// ending in an comparison with the operator written. Gives the two rows and
// the operator when n is such an expansion.
bool row_expansion(const Node* n, List** lefts, List** rights, const char** op) {
    const A_Expr* alt = as_op(n, AEXPR_OR, nullptr);
    if (!alt) return false;
    const A_Expr* strict = as_op(alt->lexpr, AEXPR_OP, nullptr);
    const A_Expr* both = as_op(alt->rexpr, AEXPR_AND, nullptr);
    if (!strict || !both || !strict->opname) return false;
    const A_Expr* same = as_op(both->lexpr, AEXPR_OP, "=");
    const char dir = strict->opname[0];
    if ((dir != '<' && dir != '>') || strict->opname[1] || !same || same->lexpr != strict->lexpr ||
        same->rexpr != strict->rexpr)
        return false;
    List* l = nullptr;
    List* r = nullptr;
    if (row_expansion(both->rexpr, &l, &r, op)) {
        if ((*op)[0] != dir) return false;
    } else {
        const A_Expr* last = as_op(both->rexpr, AEXPR_OP, nullptr);
        if (!last || !last->opname || last->opname[0] != dir || (last->opname[1] && last->opname[1] != '=') ||
            (last->opname[1] && last->opname[2]))
            return false;
        l = lappend(nullptr, last->lexpr);
        r = lappend(nullptr, last->rexpr);
        *op = last->opname;
    }
    *lefts = lcons(strict->lexpr, l);
    *rights = lcons(strict->rexpr, r);
    return true;
}

// The shape of x BETWEEN low AND high (NOT BETWEEN: OR of < and >), the
// tested operand shared by both comparisons.
bool between(const A_Expr* e, const char* lo_op, const char* hi_op) {
    const A_Expr* lo = as_op(e->lexpr, AEXPR_OP, lo_op);
    const A_Expr* hi = as_op(e->rexpr, AEXPR_OP, hi_op);
    return lo && hi && lo->lexpr == hi->lexpr;
}

void put_between(SqlOut& o, const A_Expr* e, const char* words) {
    const A_Expr* lo = as_a<A_Expr>(e->lexpr);
    o << "(";
    put_node(o, lo->lexpr);
    o << words;
    put_node(o, lo->rexpr);
    o << " AND ";
    put_node(o, as_a<A_Expr>(e->rexpr)->rexpr);
    o << ")";
}

const char* op_text(const char* op) {
    if (std::strcmp(op, "NOTLIKE") == 0) return "NOT LIKE";
    if (std::strcmp(op, "NOTILIKE") == 0) return "NOT ILIKE";
    return op;
}

void put_op(SqlOut& o, const A_Expr* e) {
    const bool eq = std::strcmp(e->opname, "=") == 0;
    if (!e->lexpr) {
        o << "(" << e->opname << " ";
        put_node(o, e->rexpr);
        o << ")";
        return;
    }
    if (std::strcmp(e->opname, "CONTAINS") == 0 && e->third) {
        o << "CONTAINS(";
        put_node(o, e->lexpr);
        o << ", ";
        put_node(o, e->rexpr);
        o << ", ";
        put_node(o, e->third);
        o << ")";
        return;
    }
    o << "(";
    put_node(o, e->lexpr);
    if (e->ojoin == JOIN_RIGHT) o << "(+)";
    if (e->ojoin == 0 && eq && is_bool_const(e->rexpr)) {
        // x IS TRUE builds exactly this, whatever x is.
        o << (static_cast<uint8_t>(as_a<ConstNode>(e->rexpr)->val.val) ? " IS TRUE)" : " IS FALSE)");
        return;
    }
    if (e->ojoin == 0 && rewritten(o, e->opname, e->lexpr, e->rexpr)) {
        // x IN (y) and x NOT IN (y) build the plain comparison.
        if (eq) o << " IN (";
        else if (std::strcmp(e->opname, "<>") == 0) o << " NOT IN (";
        else rk_throw(LV_ERROR, ERR_NODE_TEXT);
        put_node(o, e->rexpr);
        o << "))";
        return;
    }
    o << " " << op_text(e->opname) << " ";
    put_node(o, e->rexpr);
    if (e->ojoin == JOIN_LEFT) o << "(+)";
    if (e->third) {
        o << " ESCAPE ";
        put_node(o, e->third);
    }
    o << ")";
}

void put_select_in_parens(SqlOut& o, const Node* select) {
    o << "(";
    put_node(o, select);
    o << ")";
}

}  // namespace

void print_a_expr(const Node* n, SqlOut& o) {
    const A_Expr* e = as_a<A_Expr>(n);
    List* lefts = nullptr;
    List* rights = nullptr;
    const char* op = nullptr;
    switch (e->kind) {
    case AEXPR_OP: return put_op(o, e);
    case AEXPR_AND:
        if (between(e, ">=", "<=")) return put_between(o, e, " BETWEEN ");
        o << "(";
        put_node(o, e->lexpr);
        o << " AND ";
        put_node(o, e->rexpr);
        o << ")";
        return;
    case AEXPR_OR:
        if (between(e, "<", ">")) return put_between(o, e, " NOT BETWEEN ");
        if (row_expansion(n, &lefts, &rights, &op)) {
            o << "(";
            put_row(o, lefts);
            o << " " << op << " ";
            put_row(o, rights);
            o << ")";
            return;
        }
        o << "(";
        put_node(o, e->lexpr);
        o << " OR ";
        put_node(o, e->rexpr);
        o << ")";
        return;
    case AEXPR_NOT:
        o << "(NOT ";
        put_node(o, e->rexpr);
        o << ")";
        return;
    case AEXPR_ISNULL:
    case AEXPR_NOTNULL:
        o << "(";
        put_node(o, e->lexpr);
        o << (e->kind == AEXPR_ISNULL ? " IS NULL)" : " IS NOT NULL)");
        return;
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
}

// A literal: typed literals with their type; the unknown truth value as the
// comparison with NULL that makes it.
void print_const(const Node* n, SqlOut& o) {
    const ConstNode* c = as_a<ConstNode>(n);
    const uint32_t kind = tag_of(&c->val);
    if (kind == TAG_BOOLEAN && static_cast<uint8_t>(c->val.val) == 255) {
        o << "(NULL = NULL)";
        return;
    }
    if (kind != TAG_STRING || !c->type_name) {
        put_node(o, reinterpret_cast<const Node*>(&c->val));
        return;
    }
    const bool interval = strncasecmp(c->type_name, "INTERVAL", 8) == 0;
    if (interval) {
        o << "INTERVAL ";
        put_string(o, str_value(&c->val));
        o << " ";
        put_interval_qualifier(o, c->type_name, c->typmod);
        return;
    }
    put_fixed_type(o, c->type_name, c->typmod, 0, 0, 0);
    o << " ";
    put_string(o, str_value(&c->val));
}

void print_ident(const Node* n, SqlOut& o) {
    for (const Ident* i = as_a<Ident>(n); i; i = i->next) {
        switch (i->kind) {
        case IDENT_HOST_PARAM:
            o << ":";
            if (i->name) put_name(o, i->name);
            else o << i->param_no;
            if (i->param_type) o << " :: " << i->param_type;
            break;
        case IDENT_LOCAL_VAR:
        case IDENT_GLOBAL_VAR:
            o << (i->kind == IDENT_LOCAL_VAR ? "@" : "@@");
            put_name(o, i->name);
            break;
        case IDENT_CALL:
            o << "(";
            if (i->distinct) o << "DISTINCT ";
            if (i->star) o << "*";
            else put_list(o, i->args, ", ");
            o << ")";
            break;
        default:
            if (i != as_a<Ident>(n)) o << ".";
            put_name(o, i->name);
            break;
        }
    }
}

void print_updated_col(const Node* n, SqlOut& o) {
    o << "(UPDATE(";
    put_name(o, as_a<UpdatedColNode>(n)->column);
    o << "))";
}

void print_in_list(const Node* n, SqlOut& o) {
    const InListNode* in = as_a<InListNode>(n);
    o << "(";
    put_node(o, in->expr);
    o << (in->is_not ? " NOT IN (" : " IN (");
    put_list(o, in->items, ", ");
    o << "))";
}

void print_least(const Node* n, SqlOut& o) {
    o << (is_a<LeastNode>(n) ? "LEAST(" : "GREATEST(");
    put_list(o, is_a<LeastNode>(n) ? as_a<LeastNode>(n)->args : as_a<GreatestNode>(n)->args, ", ");
    o << ")";
}

namespace {

void put_rows_bound(SqlOut& o, int32_t v) {
    if (v == -2147483647) o << "UNBOUNDED PRECEDING";
    else if (v == 2147483647) o << "UNBOUNDED FOLLOWING";
    else if (v == 0) o << "CURRENT ROW";
    else if (v < 0) o << -v << " PRECEDING";
    else o << v << " FOLLOWING";
}

// A RANGE bound: the negation of a constant precedes, a constant follows.
void put_range_bound(SqlOut& o, const Node* b) {
    const A_Expr* neg = as_op(b, AEXPR_OP, "-");
    if (neg && !neg->lexpr) {
        put_node(o, neg->rexpr);
        o << " PRECEDING";
    } else {
        put_node(o, b);
        o << " FOLLOWING";
    }
}

}  // namespace

void print_window(const Node* n, SqlOut& o) {
    const WindowNode* w = as_a<WindowNode>(n);
    put_node(o, reinterpret_cast<const Node*>(w->call));
    o << " OVER (";
    if (w->partition) {
        o << "PARTITION BY ";
        put_list(o, w->partition, ", ");
        o << " ";
    }
    if (w->order) {
        o << "ORDER BY ";
        put_list(o, w->order, ", ");
        o << " ";
    }
    if (w->frame_mode == FRAME_ROWS) {
        o << "ROWS BETWEEN ";
        put_rows_bound(o, w->rows_start);
        o << " AND ";
        put_rows_bound(o, w->rows_end);
    } else if (w->frame_mode == FRAME_RANGE) {
        o << "RANGE BETWEEN ";
        put_range_bound(o, w->range_start);
        o << " AND ";
        put_range_bound(o, w->range_end);
    }
    o << ")";
}

// A TSQL label given as a string may be no name (empty, with a dot, blanks
// at an end, or longer than a name's 128 bytes as written): it is written
// as 'label' = value.
bool label_needs_string(const char* label) {
    const size_t n = std::strlen(label);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\xA1'; };
    size_t written = n;
    if (std::strchr(label, ']'))
        for (const char* p = label; *p; ++p) written += *p == '"';
    return n == 0 || written > 128 || std::strchr(label, '.') || blank(label[0]) || blank(label[n - 1]);
}

void print_target(const Node* n, SqlOut& o) {
    const TargetNode* t = as_a<TargetNode>(n);
    if (o.tsql() && t->label && !t->assign && t->value && label_needs_string(t->label)) {
        put_string(o, t->label);
        o << " = ";
        put_node(o, t->value);
        return;
    }
    if (t->assign) {
        put_node(o, reinterpret_cast<const Node*>(t->assign));
        o << " = ";
    }
    if (t->value) put_node(o, t->value);
    else o << "DEFAULT";
    if (t->label) {
        o << " AS ";
        put_name(o, t->label);
    }
}

// TSQL reads BIT only after "::".
void print_cast(const Node* n, SqlOut& o) {
    const CastNode* c = as_a<CastNode>(n);
    if (o.tsql() && c->type_name && c->type_name->name && std::strcmp(c->type_name->name, "BIT") == 0) {
        o << "(";
        put_node(o, c->expr);
        o << "::";
        put_node(o, reinterpret_cast<const Node*>(c->type_name));
        o << ")";
        return;
    }
    o << "CAST(";
    put_node(o, c->expr);
    o << " AS ";
    put_node(o, reinterpret_cast<const Node*>(c->type_name));
    o << ")";
}

void print_sublink(const Node* n, SqlOut& o) {
    const SubLinkNode* s = as_a<SubLinkNode>(n);
    const Node* sel = reinterpret_cast<const Node*>(s->subselect);
    switch (s->kind) {
    case SUBLINK_SCALAR:
        // TSQL reads every parenthesis of a run in front of SELECT as opening
        // a query; a unary plus, which the grammar drops, ends the run.
        if (o.tsql() && o.out.back() == '(') o << "+";
        return put_select_in_parens(o, sel);
    case SUBLINK_EXISTS:
    case SUBLINK_UNIQUE:
        o << (s->kind == SUBLINK_EXISTS ? "(EXISTS " : "(UNIQUE ");
        put_select_in_parens(o, sel);
        o << ")";
        return;
    default: break;
    }
    o << "(";
    if (length(s->lefts) == 1) put_node(o, static_cast<const Node*>(lfirst(s->lefts)));
    else put_row(o, s->lefts);
    if (s->kind == SUBLINK_MATCH) {
        o << " MATCH";
        if (s->match_flags & 0x10000) o << " UNIQUE";
        if ((s->match_flags & 3) == 1) o << " PARTIAL";
        if ((s->match_flags & 3) == 2) o << " FULL";
        o << " ";
    } else {
        o << " " << s->opname << " ";
        if (s->kind == SUBLINK_ALL) o << "ALL ";
        else if (s->kind == SUBLINK_ANY) o << "ANY ";
    }
    put_select_in_parens(o, sel);
    o << ")";
}

void print_case(const Node* n, SqlOut& o) {
    const CaseNode* c = as_a<CaseNode>(n);
    o << "CASE";
    if (c->arg) {
        o << " ";
        put_node(o, c->arg);
    }
    for (const List* a = c->arms; a; a = a->next) {
        o << " ";
        put_node(o, static_cast<const Node*>(lfirst(a)));
    }
    if (c->defresult) {
        o << " ELSE ";
        put_node(o, c->defresult);
    }
    o << " END";
}

void print_when(const Node* n, SqlOut& o) {
    const WhenNode* w = as_a<WhenNode>(n);
    o << "WHEN ";
    put_node(o, w->cond);
    o << " THEN ";
    put_node(o, w->result);
}

// NVL2(x, a, b) keeps b as the value for NULL and a for NOT NULL.
void print_nvl(const Node* n, SqlOut& o) {
    const NvlNode* v = as_a<NvlNode>(n);
    o << (v->if_notnull ? "NVL2(" : "NVL(");
    put_node(o, v->expr);
    o << ", ";
    if (v->if_notnull) {
        put_node(o, v->if_notnull);
        o << ", ";
    }
    put_node(o, v->if_null);
    o << ")";
}

void print_param(const Node*, SqlOut& o) { o << "?"; }

void print_set_target(const Node* n, SqlOut& o) {
    const SetTargetNode* s = as_a<SetTargetNode>(n);
    if (s->target) {
        put_node(o, reinterpret_cast<const Node*>(s->target));
        o << " = ";
    }
    if (s->column) {
        put_node(o, s->column);
        o << " = ";
    }
    if (s->value) put_node(o, s->value);
    else o << "DEFAULT";
}

// TSQL writes the direction after the value; a positional parameter with a
// direction has no name.
void print_rparam(const Node* n, SqlOut& o) {
    const RParam* p = as_a<RParam>(n);
    if (o.tsql() && p->name) {
        o << "@";
        put_name(o, p->name);
        o << " = ";
    } else if (!o.tsql() && p->name) {
        put_name(o, p->name);
        o << " => ";
    } else if (!o.tsql()) {
        // A USING argument of EXECUTE IMMEDIATE: its mode, no name.
        if (p->direction == ARG_OUT) o << "OUT ";
        if (p->direction == ARG_IN_OUT) o << "IN OUT ";
    }
    if (p->is_default) o << "DEFAULT";
    else put_node(o, p->value);
    if (o.tsql() && p->direction == ARG_OUT) o << " OUTPUT";
    if (o.tsql() && p->direction == ARG_IN_OUT) o << " IN OUT";
}

}  // namespace zv::sql
