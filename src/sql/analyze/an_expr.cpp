// Expression analysis. parse_expr dispatches on the raw record and keeps the
// thread's error position on the node being analysed. The operator part
// follows: parse_oper prepares the operand types, folds constant operands
// (compute_const_op) and otherwise reuses or builds a node (find_call_op,
// make_expr_op). The connectives come last: parse_bool_expr folds and
// simplifies, push_not moves a NOT down to the comparisons it can negate.
#include "sql/analyze/an_expr.h"

#include <climits>
#include <cstring>

#include "access/fulltext/doc_words.h"
#include "catalog/cache/cata_name.h"
#include "catalog/index/cata_index.h"
#include "catalog/registry/op_registry.h"
#include "catalog/type/cata_type.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/setup.h"
#include "runtime/stack_check.h"
#include "sql/analyze/an_attr.h"
#include "sql/analyze/an_calls.h"
#include "sql/analyze/an_cond.h"
#include "sql/analyze/an_const.h"
#include "sql/analyze/an_ident.h"
#include "sql/analyze/an_names.h"
#include "sql/analyze/an_param.h"
#include "sql/analyze/an_subq.h"
#include "sql/analyze/an_tree.h"
#include "sql/analyze/an_window.h"
#include "sql/nodes/node_ops.h"
#include "sql/nodes/node_text.h"
#include "types/numeric.h"
#include "types/type_conver.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

thread_local int t_depth = 0;

// One level of parse_expr: the depth count goes back down also when an
// error unwinds.
struct Level {
    Level() { check_stack_room(++t_depth); }
    ~Level() { --t_depth; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
};

bool is_comparison(const char* op) {
    static const char* const cmps[] = {"=", ">", "<", ">=", "<=", "<>"};
    for (const char* c : cmps)
        if (!std::strcmp(op, c)) return true;
    return false;
}

TypeID id_of(const Expr* e) { return e && e->ttype ? e->ttype->type_id : TypeID::None; }
const char* type_name_of(const Expr* e) { return e && e->ttype ? get_type_full_name(e->ttype) : ""; }

bool is_integer_id(TypeID t) { return t >= TypeID::TinyInt && t <= TypeID::BigInt; }

// "+" with one CHAR operand reads it as a number of the other's kind.
void char_plus_operand(Expr** text, const Expr* other) {
    const TypeID o = id_of(other);
    const TType* t = is_integer_id(o)                                    ? SysTypeI8
                     : o == TypeID::Float || o == TypeID::Double         ? SysTypeR8
                     : o == TypeID::Numeric                              ? SysTypeNum
                                                                         : nullptr;
    if (t) *text = cast_expr(*text, t, -1);
}

bool is_untyped(const Expr* e) { return id_of(e) == TypeID::Null; }

// The third operand of text CONTAINS: the settings of the full-text index
// on its column, as a CHAR constant; null (the defaults) when the text is
// no column of a stored table with one. Whatever the statement wrote there
// is no escape for a full-text search and is replaced.
Expr* ft_settings_of(const Expr* text) {
    if (!is_a<ExprAttr>(text)) return nullptr;
    const ExprAttr* a = as_a<ExprAttr>(text);
    if (!a->rel || !is_a<RTable>(as_node(a->rel)) || a->attno < 0) return nullptr;
    const Table* t = as_a<RTable>(as_node(a->rel))->table;
    if (!t) return nullptr;
    const CataTable* ct = cata_table(t);
    for (int32_t i = 0; i < ct->index_count; ++i) {
        const CataIndex* ci = ct->indexes[i];
        if (ci->idx.kind != IDX_FULLTEXT || ci->field_num != 1 || ci->items[0].col != a->attno) continue;
        const std::string s = ft_settings_text(static_cast<const VocableTable*>(ci->vocable), ci->word_len);
        ExprConst* c = make_expr_const(SysTypeChar, static_cast<int32_t>(s.size()) + 2);
        char* bytes = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint32_t>(s.size()) + 1));
        std::memcpy(bytes, s.c_str(), s.size() + 1);
        SetStrVar(&c->value, bytes, static_cast<uint32_t>(s.size()));
        return as_expr(c);
    }
    return nullptr;
}

bool is_text_op(const char* text) {
    return !std::strcmp(text, "||") || cata_name_eq(text, "LIKE") || cata_name_eq(text, "ILIKE");
}

// Operands that nothing has typed yet (parameters of a statement being
// prepared, NULL) would take whichever row of the operator comes first in
// the registry: an interval for "+". The parameters among them take CHAR for
// the string operators and, for the others that have such a row, NUMERIC,
// which holds any number bound later without loss.
void type_untyped_params(const char* text, Expr** l, Expr** r) {
    if ((*l && !is_untyped(*l)) || (*r && !is_untyped(*r))) return;
    const bool lp = *l && is_a<ExprParam>(*l), rp = *r && is_a<ExprParam>(*r);
    if (!lp && !rp) return;
    const TType* t = is_text_op(text) ? SysTypeChar : SysTypeNum;
    if (!get_operator(text, *l ? t : nullptr, *r ? t : nullptr)) return;
    if (lp) *l = cast_expr(*l, t, -1);
    if (rp) *r = cast_expr(*r, t, -1);
}

void raise_no_operator(const char* text, const Expr* l, const Expr* r) {
    rk_throw(LV_ERROR, ERR_OP_NO_EXIST, type_name_of(l), text, type_name_of(r));
}

// The operand of an outer-join comparison: a column of a relation still in
// FROM.
ExprAttr* join_operand(Query* q, Expr* e) {
    if (!is_a<ExprAttr>(e)) rk_throw(LV_ERROR, ERR_JOIN_EXPR);
    ExprAttr* a = as_a<ExprAttr>(e);
    if (!a->rel || !member(a->rel, q->from_list)) rk_throw(LV_ERROR, ERR_JOIN_EXPR);
    return a;
}

// A column of the join j standing for the reference a.
ExprAttr* attr_of(Query* q, Relation* rel, int32_t attno) {
    for (List* c = q->attr_cache; c; c = c->next) {
        ExprAttr* a = as_a<ExprAttr>(as_node(lfirst(c)));
        if (a->rel == rel && a->attno == attno && a->row_kind == 0) return a;
    }
    ExprAttr* a = make_expr_attr(q->owner, rel, attno, nullptr);
    q->attr_cache = lcons(a, q->attr_cache);
    return a;
}

struct Redirect {
    Query* q;
    RSubJoin* join;
};

// Replaces a reference to a member of the join by the join's column.
Expr* redir_ora_join_expr(Expr* e, void* arg, void*) {
    if (!is_a<ExprAttr>(e)) return e;
    const Redirect* r = static_cast<const Redirect*>(arg);
    for (int32_t i = 0; i < r->join->ncols; ++i)
        if (r->join->columns[i]->expr == e) return as_expr(attr_of(r->q, reinterpret_cast<Relation*>(r->join), i));
    return e;
}

// t1.a = t2.b (+): the two relations leave FROM and come back as one outer
// join on that condition; nothing is left in the expression.
Expr* outer_join(Query* q, const A_Expr* a) {
    Expr* l = parse_expr(q, a->lexpr);
    Expr* r = parse_expr(q, a->rexpr);
    ExprAttr* la = join_operand(q, l);
    ExprAttr* ra = join_operand(q, r);
    if (la->rel == ra->rel || find_call_op(q, a->opname, l, r, nullptr, nullptr)) rk_throw(LV_ERROR, ERR_JOIN_EXPR);
    Relation* lrel = la->rel;
    Relation* rrel = ra->rel;
    q->from_list = lremove(lrel, q->from_list);
    q->from_list = lremove(rrel, q->from_list);
    unify_operand_dtype(&l, &r);
    RSubJoin* j = make_node<RSubJoin>();
    j->jtype = a->ojoin;
    j->join_cond = as_node(make_expr_op(a->opname, l, r, nullptr));
    j->left = lrel;
    j->right = rrel;
    Relation* jr = reinterpret_cast<Relation*>(j);
    alloc_rel_columns(jr, lrel->ncols + rrel->ncols);
    for (int32_t i = 0; i < jr->ncols; ++i) {
        Relation* in = i < lrel->ncols ? lrel : rrel;
        const int32_t n = i < lrel->ncols ? i : i - lrel->ncols;
        ExprAttr* src = attr_of(q, in, n);
        jr->columns[i] = make_rel_column(src->ttype, src->typmod, as_expr(src));
        jr->names[i] = const_cast<char*>(get_expr_name(as_expr(src)));
    }
    q->from_list = lappend(q->from_list, j);
    Redirect red{q, j};
    for (List* t = q->targets; t; t = t->next)
        t->value = reinterpret_cast<uintptr_t>(traver_modify_expr(as_expr(lfirst(t)), redir_ora_join_expr, &red, nullptr));
    return nullptr;
}

// Whether the raw node is a numeric literal (an integer or a numeric text).
bool is_numeric_literal(const Node* n) {
    if (!is_a<ConstNode>(n)) return false;
    const uint32_t k = static_cast<uint32_t>(as_a<ConstNode>(n)->val.type);
    return k == TAG_INTEGER || k == TAG_NUMERIC;
}

Expr* parse_null_test(Query* q, const A_Expr* a) {
    Expr* arg = parse_expr(q, a->lexpr ? a->lexpr : a->rexpr);
    if (!arg) rk_throw(LV_ERROR, ERR_EXPR_KIND);
    return as_expr(make_null_test(a->kind == AEXPR_NOTNULL, arg));
}

// AND or OR of two analysed operands, reused from calls when there.
Expr* make_connective(Query* q, uint32_t tag, Expr* l, Expr* r) {
    if (ExprBool* b = find_call_bool(q, tag, l, r)) return as_expr(b);
    ExprBool* b = make_expr_bool(tag, l, r);
    q->calls = lappend(q->calls, b);
    return as_expr(b);
}

Expr* must_bool(Expr* e) {
    if (e && id_of(e) != TypeID::Bool) rk_throw(LV_ERROR, ERR_MUST_BOOL);
    return e;
}

}  // namespace

Expr* fold_connective(Query* q, uint32_t tag, Expr* l, Expr* r) {
    const bool lc = is_a<ExprConst>(l), rc = is_a<ExprConst>(r);
    if (lc && rc) return as_expr(compute_const_bool(tag, as_a<ExprConst>(l), as_a<ExprConst>(r)));
    const int absorbing = tag == 225 ? 0 : 1;
    for (Expr* side : {l, r}) {
        if (!is_a<ExprConst>(side)) continue;
        const int truth = const_truth(as_a<ExprConst>(side));
        if (truth == absorbing) return as_expr(make_const_bool(absorbing));
        if (truth == 1 - absorbing) return side == l ? r : l;
    }
    if (l == r) return l;
    return make_connective(q, tag, l, r);
}

Expr* parse_expr(Query* q, Node* raw) {
    if (!raw) return nullptr;
    Level level;
    Thd* thd = curr_thd();
    uint32_t saved[4];
    std::memcpy(saved, thd->pos, sizeof saved);
    const uint32_t tag = tag_of(raw);
    if (tag >= 100 && tag < 130 && tag != TAG_LIST) {
        // Raw expression records carry their location after the tag.
        const SrcLoc* loc = reinterpret_cast<const SrcLoc*>(reinterpret_cast<const char*>(raw) + sizeof(NodeTag));
        thd->pos[0] = loc->start_off;
        thd->pos[1] = loc->end_off;
        thd->pos[2] = loc->start_pos;
        thd->pos[3] = loc->end_pos;
    }
    Expr* e;
    switch (tag) {
    case tag_num(A_Expr::TAG): {
        const A_Expr* a = as_a<A_Expr>(raw);
        switch (a->kind) {
        case AEXPR_OP: e = parse_oper(q, a); break;
        case AEXPR_AND:
        case AEXPR_OR:
        case AEXPR_NOT: e = parse_bool_expr(q, a); break;
        case AEXPR_ISNULL:
        case AEXPR_NOTNULL: e = parse_null_test(q, a); break;
        default: rk_throw(LV_ERROR, ERR_EXPR_KIND);
        }
        break;
    }
    case tag_num(ConstNode::TAG): e = as_expr(parse_const(q, as_a<ConstNode>(raw))); break;
    case tag_num(Attr::TAG): e = parse_qualified_attr(q, as_a<Attr>(raw)); break;
    case tag_num(Ident::TAG): {
        const Ident* id = as_a<Ident>(raw);
        e = parse_ident(q, id);
        if (!e && !soft_error_pending()) rk_throw(LV_ERROR, ERR_IDENT_NO_EXIST, strof(raw));
        if (!e) rk_throw(LV_RERAISE, NO_ERR);
        clear_soft_error();
        break;
    }
    case tag_num(CastNode::TAG): e = parse_typecast(q, as_a<CastNode>(raw)); break;
    case tag_num(CaseNode::TAG): e = parse_case_when(q, as_a<CaseNode>(raw)); break;
    case tag_num(NvlNode::TAG): e = parse_nvl(q, as_a<NvlNode>(raw)); break;
    case tag_num(LeastNode::TAG): e = parse_least(q, as_a<LeastNode>(raw)->args, false); break;
    case tag_num(GreatestNode::TAG): e = parse_least(q, as_a<GreatestNode>(raw)->args, true); break;
    case tag_num(InListNode::TAG): e = parse_expr_in(q, as_a<InListNode>(raw)); break;
    case tag_num(SubLinkNode::TAG): e = as_expr(parse_sublink(q, as_a<SubLinkNode>(raw))); break;
    case tag_num(WindowNode::TAG): e = parse_window_func(q, as_a<WindowNode>(raw)); break;
    case tag_num(ParamNode::TAG): e = parse_param(q, as_a<ParamNode>(raw)); break;
    default: rk_throw(LV_ERROR, ERR_EXPR_UNKNOWN);
    }
    std::memcpy(thd->pos, saved, sizeof saved);
    return e;
}

Expr* parse_oper(Query* q, const A_Expr* a) {
    const char* text = a->opname;
    if (a->ojoin) return outer_join(q, a);
    if (!a->lexpr && !std::strcmp(text, "-") && is_numeric_literal(a->rexpr))
        return as_expr(parse_neg_const(q, as_a<ConstNode>(a->rexpr)));
    Expr* l = a->lexpr ? parse_expr(q, a->lexpr) : nullptr;
    Expr* r = a->rexpr ? parse_expr(q, a->rexpr) : nullptr;
    Expr* third = a->third ? parse_expr(q, a->third) : nullptr;
    if ((a->lexpr && !l) || (a->rexpr && !r)) rk_throw(LV_ERROR, ERR_EXPR_KIND);
    if (l && r && is_a<ExprParam>(r)) {
        // This use of the parameter takes the other operand's type. A "?"
        // still untyped has no other use and takes the type itself, so a
        // prepared statement describes it; a named one, shared by its other
        // uses, keeps its own.
        if (r->name || !r->ttype || r->ttype->type_id != TypeID::Null) r = dup_expr(curr_mem(), r);
        r->ttype = l->ttype;
        r->typmod = -1;
    }
    type_untyped_params(text, &l, &r);
    if (l && r) {
        if (is_comparison(text) && !is_same_type(l->ttype, r->ttype)) {
            unify_operand_dtype(&l, &r);
            if (!is_same_type(l->ttype, r->ttype)) raise_no_operator(text, l, r);
        } else if (is_text_op(text)) {
            if (id_of(l) == TypeID::Char || id_of(r) == TypeID::Char) {
                l = cast_expr(l, SysTypeChar, -1);
                r = cast_expr(r, SysTypeChar, -1);
            }
        } else if (!std::strcmp(text, "+") && (id_of(l) == TypeID::Char) != (id_of(r) == TypeID::Char)) {
            if (id_of(l) == TypeID::Char) char_plus_operand(&l, r);
            else char_plus_operand(&r, l);
        }
    }
    if (l && r && cata_name_eq(text, "CONTAINS") && (id_of(l) == TypeID::Char || id_of(l) == TypeID::Clob) &&
        id_of(r) == TypeID::Char)
        third = ft_settings_of(l);
    // The ESCAPE of LIKE is an operand as well: fold the three together.
    if ((!l || is_a<ExprConst>(l)) && (!r || is_a<ExprConst>(r)) && (l || r) && (!third || is_a<ExprConst>(third)))
        return as_expr(compute_const_op(text, as_a<ExprConst>(l), as_a<ExprConst>(r), as_a<ExprConst>(third)));
    // The operands stored are the converted ones: an equal node is looked
    // for with the operands as the new node has them.
    ExprOp* op = make_expr_op(text, l, r, third);
    ExprOp* old = find_call_op(q, op->opname, as_expr(op->lexpr), as_expr(op->rexpr), as_expr(op->third), op->op);
    if (old) return as_expr(old);
    q->calls = lappend(q->calls, op);
    return as_expr(op);
}

ExprOp* make_expr_op(const char* text, Expr* left, Expr* right, Expr* third) {
    const TType* lt = left ? left->ttype : nullptr;
    const TType* rt = right ? right->ttype : nullptr;
    const Operator* op = get_operator(text, lt, rt);
    if (!op && left && right && (!std::strcmp(text, "+") || !std::strcmp(text, "*"))) {
        op = get_operator(text, rt, lt);
        if (op) std::swap(left, right);
    }
    if (!op) raise_no_operator(text, left, right);
    ExprOp* e = make_node<ExprOp>();
    e->ttype = const_cast<TType*>(op->types[2]);
    e->opname = const_cast<char*>(text);
    if (op->types[2] && op->types[2]->type_id == TypeID::Char && left && right && left->typmod > 0 && right->typmod > 0)
        // Long chains of concatenation keep the largest modifier instead of
        // overflowing it.
        e->typmod = left->typmod > INT32_MAX / 4 ? INT32_MAX : left->typmod * 4;
    e->lexpr = as_node(left ? cast_expr(left, op->types[0], -1) : nullptr);
    e->rexpr = as_node(right ? cast_expr(right, op->types[1], -1) : nullptr);
    e->third = as_node(third);
    e->op = const_cast<Operator*>(op);
    return e;
}

ExprConst* compute_const_op(const char* text, ExprConst* left, ExprConst* right, ExprConst* third) {
    const Operator* op = get_operator(text, left ? left->ttype : nullptr, right ? right->ttype : nullptr);
    if (!op) raise_no_operator(text, as_expr(left), as_expr(right));
    ZVVar args[3] = {};
    int n = 0;
    if (left) var_head_copy(&args[n++], &as_a<ExprConst>(cast_expr(as_expr(left), op->types[0], -1))->value);
    if (right) var_head_copy(&args[n++], &as_a<ExprConst>(cast_expr(as_expr(right), op->types[1], -1))->value);
    if (third) var_head_copy(&args[n++], &third->value);
    ExprConst* c = make_expr_const(op->types[2], -1);
    op->fn(args, &c->value);
    // Truth values of comparisons come as a wider word; the constant holds
    // one byte.
    if (op->types[2] && op->types[2]->type_id == TypeID::Bool && !var_is_null(&c->value))
        c->value.len = (c->value.len & ~VAR_LEN_MASK) | 1;
    return c;
}

bool const_equals(const Expr* e, const Expr* other) {
    if (!is_a<ExprConst>(e) || !is_a<ExprConst>(other)) return false;
    const ZVVar* a = &as_a<ExprConst>(e)->value;
    const ZVVar* b = &as_a<ExprConst>(other)->value;
    if (var_is_null(a) || var_is_null(b)) return false;
    // Constants of different types are different operands, whatever their
    // bytes.
    if (!is_same_type(e->ttype, other->ttype)) return false;
    return var_len(a) == var_len(b) && std::memcmp(var_data(a), var_data(b), var_len(a)) == 0;
}

bool same_operand(const Node* a, const Node* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    if (const_equals(as_expr(const_cast<Node*>(a)), as_expr(const_cast<Node*>(b)))) return true;
    if (!is_a<ExprCast>(a) || !is_a<ExprCast>(b)) return false;
    const ExprCast* x = as_a<ExprCast>(a);
    const ExprCast* y = as_a<ExprCast>(b);
    return x->ttype == y->ttype && x->typmod == y->typmod && same_operand(x->arg, y->arg);
}

void unify_operand_dtype(Expr** left, Expr** right) {
    const TType* c = get_common_type((*left)->ttype, (*right)->ttype);
    if (!c || !can_convert((*left)->ttype, c) || !can_convert((*right)->ttype, c)) return;
    if (c->type_id != TypeID::Numeric) {
        *left = cast_expr(*left, c, -1);
        *right = cast_expr(*right, c, -1);
        return;
    }
    auto scale_of = [](const Expr* e) { return e->typmod < 1 ? 6 : num_mod_scale(e->typmod); };
    const bool ln = id_of(*left) == TypeID::Numeric, rn = id_of(*right) == TypeID::Numeric;
    int s = 6;
    if (ln && rn) s = std::max(scale_of(*left), scale_of(*right));
    else if (ln) s = scale_of(*left);
    else if (rn) s = scale_of(*right);
    const int32_t mod = make_num_mod(DEC_MAX_DIGITS, s);
    for (Expr** e : {left, right})
        if (id_of(*e) != TypeID::Numeric || (*e)->typmod < 1 || num_mod_scale((*e)->typmod) != s)
            *e = cast_expr(*e, c, mod);
}

Expr* parse_bool_expr(Query* q, const A_Expr* a) {
    if (a->kind == AEXPR_NOT) {
        Expr* e = must_bool(parse_expr(q, a->rexpr));
        if (!e) rk_throw(LV_ERROR, ERR_EXPR_KIND);
        if (is_a<ExprConst>(e)) return as_expr(compute_const_bool(227, nullptr, as_a<ExprConst>(e)));
        return push_not(q, e);
    }
    Expr* l = must_bool(parse_expr(q, a->lexpr));
    Expr* r = must_bool(parse_expr(q, a->rexpr));
    if (!l || !r) return l ? l : r;
    return fold_connective(q, a->kind == AEXPR_AND ? 225 : 226, l, r);
}

Expr* push_not(Query* q, Expr* e) {
    check_stack_room(t_depth);
    switch (tag_of(e)) {
    case 225:
    case 226: {
        ExprBool* b = static_cast<ExprBool*>(static_cast<void*>(e));
        Expr* l = push_not(q, as_expr(b->lexpr));
        Expr* r = push_not(q, as_expr(b->rexpr));
        return make_connective(q, tag_of(e) == 225 ? 226 : 225, l, r);
    }
    case 227: return as_expr(static_cast<ExprBool*>(static_cast<void*>(e))->rexpr);
    case tag_num(ExprConst::TAG): return as_expr(compute_const_bool(227, nullptr, as_a<ExprConst>(e)));
    case tag_num(ExprOp::TAG): {
        ExprOp* o = as_a<ExprOp>(e);
        const Operator* neg = o->op ? o->op->negator : nullptr;
        if (!neg) break;
        Expr* l = as_expr(o->lexpr);
        Expr* r = as_expr(o->rexpr);
        for (List* c = q->calls; c; c = c->next) {
            Node* n = as_node(lfirst(c));
            if (is_a<ExprOp>(n) && as_a<ExprOp>(n)->op == neg && as_a<ExprOp>(n)->lexpr == o->lexpr &&
                as_a<ExprOp>(n)->rexpr == o->rexpr && !as_a<ExprOp>(n)->third)
                return as_expr(n);
        }
        ExprOp* x = make_node<ExprOp>();
        x->ttype = SysTypeBool;
        x->opname = const_cast<char*>(neg->symbol);
        x->lexpr = as_node(l);
        x->rexpr = as_node(r);
        x->op = const_cast<Operator*>(neg);
        q->calls = lappend(q->calls, x);
        return as_expr(x);
    }
    case tag_num(ExprSubLink::TAG): {
        ExprSubLink* s = as_a<ExprSubLink>(e);
        if (s->kind != SUBLINK_EXISTS) break;
        ExprSubLink* copy = static_cast<ExprSubLink*>(static_cast<void*>(dup_expr(curr_mem(), e)));
        copy->kind = SUBLINK_NOT_EXISTS;
        q->sublinks = lappend(lremove(s, q->sublinks), copy);
        return as_expr(copy);
    }
    default: break;
    }
    for (List* c = q->calls; c; c = c->next) {
        Node* n = as_node(lfirst(c));
        if (tag_of(n) == 227 && static_cast<ExprBool*>(static_cast<void*>(n))->rexpr == as_node(e)) return as_expr(n);
    }
    ExprBool* b = make_expr_bool(227, nullptr, e);
    q->calls = lappend(q->calls, b);
    return as_expr(b);
}

ExprConst* compute_const_bool(uint32_t tag, const ExprConst* left, const ExprConst* right) {
    const int r = const_truth(right);
    if (tag == 227) return make_const_bool(r < 0 ? -1 : 1 - r);
    const int l = const_truth(left);
    if (tag == 225) return make_const_bool(l == 0 || r == 0 ? 0 : l < 0 || r < 0 ? -1 : 1);
    return make_const_bool(l == 1 || r == 1 ? 1 : l == 0 && r == 0 ? 0 : -1);
}

}  // namespace zv::sql
