// B-tree key extraction. get_btscan_ikey walks one condition and merges the
// bounds of each usable comparison into the key (a column compared with a
// value that may bound it, read from the column's side; a column plus or
// minus a constant moved to the value's side; a LIKE pattern's constant
// prefix as a range). get_btscan_ikeys chooses, for a whole restriction, the
// key or the alternative keys (OR branches, IN values) a scan reads.
#include "sql/plan/index/ikey.h"

#include <cstring>
#include <strings.h>
#include <vector>

#include "access/btree/btidx.h"
#include "access/table/table.h"
#include "catalog/index/cata_index.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "types/type_nchar.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

constexpr size_t LIKE_RANGE_LEN = 256;

bool sym_is(const char* s, const char* a, const char* b = nullptr) {
    return s && (!std::strcmp(s, a) || (b && !std::strcmp(s, b)));
}

bool is_like(const char* s) { return s && !strcasecmp(s, "LIKE"); }

bool is_exact_numeric(const TType* t) {
    if (!t) return false;
    switch (t->type_id) {
    case TypeID::TinyInt:
    case TypeID::SmallInt:
    case TypeID::Integer:
    case TypeID::BigInt:
    case TypeID::Numeric: return true;
    default: return false;
    }
}

// col + k, k + col or col - k over a column of rel: the column, the
// constant and whether it is a subtraction.
struct Shifted {
    Expr* col;
    Expr* k;
    bool minus;
};
bool shifted_column(RTable* rel, Expr* e, Shifted* s) {
    if (!is_a<ExprOp>(e)) return false;
    const ExprOp* o = as_a<ExprOp>(as_node(e));
    if (!o->lexpr || !o->rexpr) return false;
    auto col_of = [&](Node* n) {
        return is_a<ExprAttr>(n) && as_a<ExprAttr>(n)->rel == reinterpret_cast<Relation*>(rel);
    };
    if (sym_is(o->opname, "+")) {
        if (col_of(o->lexpr) && is_a<ExprConst>(o->rexpr)) *s = {as_expr(o->lexpr), as_expr(o->rexpr), false};
        else if (col_of(o->rexpr) && is_a<ExprConst>(o->lexpr)) *s = {as_expr(o->rexpr), as_expr(o->lexpr), false};
        else return false;
    } else if (sym_is(o->opname, "-") && col_of(o->lexpr) && is_a<ExprConst>(o->rexpr)) {
        *s = {as_expr(o->lexpr), as_expr(o->rexpr), true};
    } else {
        return false;
    }
    // Moving the constant across is exact only in exact arithmetic; with
    // floating point the rounded bound could exclude matching rows.
    return is_exact_numeric(s->col->ttype) && is_exact_numeric(o->ttype);
}

struct DependScan {
    const Query* owner;
    const Relation* rel;
    bool scan;
    bool depends;
};

signed char find_depend(Expr* e, void* a, void*) {
    if (!is_a<ExprAttr>(e)) return 1;
    auto* d = static_cast<DependScan*>(a);
    const ExprAttr* x = as_a<ExprAttr>(as_node(e));
    if (d->scan ? x->owner == d->owner : x->rel == d->rel) d->depends = true;
    return 1;
}

// Merges value into one side of a bound: constants by cmp, anything else
// under a MAX (lower) or MIN (upper) node.
Expr* merge_bound(Expr* old, Expr* value, RawCmpFn cmp, bool lower, const TType* t) {
    if (!old) return value;
    if (is_a<ExprConst>(old) && is_a<ExprConst>(value) && cmp && old->ttype && value->ttype &&
        old->ttype->type_id == value->ttype->type_id)
        return lower ? get_max_const(cmp, old, value) : get_min_const(cmp, old, value);
    ExprMinMax* m = make_node<ExprMinMax>();
    m->type = static_cast<NodeTag>(lower ? 228 : 229);
    m->ttype = const_cast<TType*>(t);
    m->typmod = -1;
    m->lexpr = as_node(old);
    m->rexpr = as_node(value);
    return as_expr(m);
}

// An argument of a call with its conversions peeled off; cast gets the
// type of each conversion, outermost first.
Node* peel_casts(Node* a, std::vector<const TType*>& cast) {
    while (a && is_a<ExprCast>(a)) {
        cast.push_back(as_expr(a)->ttype);
        a = as_a<ExprCast>(a)->arg;
    }
    return a;
}

// Whether argument q of a query's call over rel is argument k of a
// function key: the same column, or a constant of the same bytes, under
// the same conversions.
bool same_arg(RTable* rel, Node* q, Node* k) {
    std::vector<const TType*> qc, kc;
    q = peel_casts(q, qc);
    k = peel_casts(k, kc);
    if (!q || !k || qc != kc) return false;
    if (is_a<ExprAttr>(q) && is_a<ExprAttr>(k)) {
        const ExprAttr* a = as_a<ExprAttr>(q);
        return a->rel == reinterpret_cast<Relation*>(rel) && a->row_kind == 0 && a->attno == as_a<ExprAttr>(k)->attno;
    }
    if (!is_a<ExprConst>(q) || !is_a<ExprConst>(k)) return false;
    const ZVVar* x = &as_a<ExprConst>(q)->value;
    const ZVVar* y = &as_a<ExprConst>(k)->value;
    if (var_is_null(x) || var_is_null(y)) return var_is_null(x) && var_is_null(y);
    return var_len(x) == var_len(y) && std::memcmp(var_data(x), var_data(y), var_len(x)) == 0;
}

// Whether call q over rel computes function key key: the same routine
// over as many arguments, each the same. (Calls that merely begin alike
// compute other values, which could not bound the key.)
bool same_call(RTable* rel, const ExprCall* q, const Expr* key) {
    if (!key || !is_a<ExprCall>(key)) return false;
    const ExprCall* k = as_a<ExprCall>(as_node(const_cast<Expr*>(key)));
    if (!q->routine || q->routine != k->routine || q->user_routine != k->user_routine) return false;
    if (length(q->args) != length(k->args)) return false;
    for (List *a = q->args, *b = k->args; a && b; a = a->next, b = b->next)
        if (!same_arg(rel, static_cast<Node*>(lfirst(a)), static_cast<Node*>(lfirst(b)))) return false;
    return true;
}

const TType* key_type(RTable* rel, int k, const Index* idx) {
    if (const Expr* e = index_key_expr(idx, k)) return e->ttype;
    const Relation* r = reinterpret_cast<const Relation*>(rel);
    const int col = idx->keys[k];
    return col >= 0 && col < r->ncols && r->columns[col] ? r->columns[col]->ttype : nullptr;
}

void set_bound(RTable* rel, const Index* idx, BtIKey* key, int k, Expr* value, int sides) {
    const TType* t = key_type(rel, k, idx);
    RawCmpFn cmp = t ? t->cmp : nullptr;
    if (sides == 3) {
        key->bounds[k].lower = key->bounds[k].upper = value;
        return;
    }
    if (sides == 1) key->bounds[k].lower = merge_bound(key->bounds[k].lower, value, cmp, true, t);
    else key->bounds[k].upper = merge_bound(key->bounds[k].upper, value, cmp, false, t);
}

// The escape byte of a LIKE (0: none), or -1 when the range cannot be read.
int like_escape(const ExprOp* o) {
    if (!o->third) return 0;
    if (!is_a<ExprConst>(o->third)) return -1;
    const ZVVar* v = &as_a<ExprConst>(o->third)->value;
    if (var_is_null(v) || var_len(v) != 1) return -1;
    return static_cast<unsigned char>(var_data(v)[0]);
}

void like_bounds(RTable* rel, const Index* idx, BtIKey* key, int k, const ExprOp* o) {
    if (!is_a<ExprConst>(o->rexpr)) return;
    const ExprConst* p = as_a<ExprConst>(o->rexpr);
    if (var_is_null(&p->value) || !p->ttype || p->ttype->type_id != TypeID::Char) return;
    const char* pat = var_data(&p->value);
    const uint32_t len = var_len(&p->value);
    if (len == 0 || pat[0] == '_' || pat[0] == '%') return;
    const int esc = like_escape(o);
    // Without an ESCAPE clause no byte escapes; NUL stands in for "none"
    // only while the pattern holds none.
    if (esc < 0 || (esc == 0 && std::memchr(pat, 0, len))) return;
    if (esc == '_' || esc == '%' || static_cast<unsigned char>(pat[0]) == esc) return;
    const CharSet* cs = thd_charset();
    char lo[LIKE_RANGE_LEN], hi[LIKE_RANGE_LEN];
    size_t lo_len = 0, hi_len = 0;
    cs->coll->like_range(cs, pat, len, static_cast<char>(esc), '_', '%', LIKE_RANGE_LEN, lo, hi, &lo_len, &hi_len);
    set_bound(rel, idx, key, k, as_expr(make_const_str_expr(lo, static_cast<uint32_t>(lo_len))), 1);
    set_bound(rel, idx, key, k, as_expr(make_const_str_expr(hi, static_cast<uint32_t>(hi_len))), 2);
}

// A value on the other side of a shifted column: value - k, or value + k.
Expr* unshift(const Shifted& s, Expr* value) {
    return as_expr(make_expr_op(s.minus ? "+" : "-", value, s.k, nullptr));
}

void comparison_bounds(RTable* rel, const Index* idx, BtIKey* key, const ExprOp* o, bool scan) {
    Expr* l = as_expr(o->lexpr);
    Expr* r = as_expr(o->rexpr);
    if (!l || !r) return;
    const char* s = o->opname;
    int k = get_index_fno(rel, idx, l);
    if (k >= 0) {
        Shifted sh{};
        const bool shifted = !is_a<ExprAttr>(l) && shifted_column(rel, l, &sh);
        Expr* col = shifted ? sh.col : l;
        if (can_be_idx_key(col, r, scan)) {
            if (is_like(s)) {
                if (!shifted) like_bounds(rel, idx, key, k, o);
                return;
            }
            Expr* v = shifted ? unshift(sh, r) : r;
            if (sym_is(s, "=")) set_bound(rel, idx, key, k, v, 3);
            else if (sym_is(s, ">", ">=")) set_bound(rel, idx, key, k, v, 1);
            else if (sym_is(s, "<", "<=")) set_bound(rel, idx, key, k, v, 2);
            return;
        }
    }
    k = get_index_fno(rel, idx, r);
    if (k < 0) return;
    Shifted sh{};
    const bool shifted = !is_a<ExprAttr>(r) && shifted_column(rel, r, &sh);
    Expr* col = shifted ? sh.col : r;
    if (!can_be_idx_key(col, l, scan)) return;
    Expr* v = shifted ? unshift(sh, l) : l;
    if (sym_is(s, "=")) set_bound(rel, idx, key, k, v, 3);
    else if (sym_is(s, ">", ">=")) set_bound(rel, idx, key, k, v, 2);
    else if (sym_is(s, "<", "<=")) set_bound(rel, idx, key, k, v, 1);
}

void count_bound(BtIKey* key) {
    int n = 0;
    while (n < key->index->key_num && (key->bounds[n].lower || key->bounds[n].upper)) ++n;
    key->bound_cols = n;
}

void cut_key(BtIKey* key, int n) {
    for (int i = n; i <= key->index->key_num; ++i) key->bounds[i] = {nullptr, nullptr};
    if (key->bound_cols > n) key->bound_cols = n;
}

}  // namespace

BtIKey* make_bt_ikey(const Index* idx) {
    BtIKey* k = make_node<BtIKey>();
    k->index = idx;
    k->bounds = static_cast<IKeyBound*>(mc_alloc0(curr_mem(), static_cast<uint32_t>((idx->key_num + 1) * sizeof(IKeyBound))));
    return k;
}

int get_index_fno(RTable* rel, const Index* idx, Expr* e) {
    if (is_a<ExprCall>(e)) {
        for (int i = 0; i < idx->key_num; ++i)
            if (same_call(rel, as_a<ExprCall>(as_node(e)), index_key_expr(idx, i))) return i;
        return -1;
    }
    Shifted s{};
    if (!is_a<ExprAttr>(e)) {
        if (!shifted_column(rel, e, &s)) return -1;
        e = s.col;
    }
    const ExprAttr* a = as_a<ExprAttr>(as_node(e));
    if (a->rel != reinterpret_cast<Relation*>(rel) || a->row_kind != 0 || a->attno < 0) return -1;
    for (int i = 0; i < idx->key_num; ++i)
        if (idx->keys[i] == a->attno) return i;
    return -1;
}

const Expr* index_key_expr(const Index* idx, int32_t k) {
    if (!idx->exprs || !idx->exprs[k] || idx->kind != IDX_BTREE) return nullptr;
    const auto* bi = static_cast<const BtIndex*>(idx->obj);
    const CataIndex* ci = bi->table ? find_index(cata_table(bi->table), static_cast<int32_t>(bi->index_id)) : nullptr;
    return ci && k < ci->field_num ? static_cast<const Expr*>(ci->items[k].expr) : nullptr;
}

bool can_be_idx_key(Expr* column, Expr* value, bool scan) {
    if (!value) return false;
    if (is_a<ExprConst>(value) || is_a<ExprParam>(value) || is_a<ExprProcVar>(value)) return true;
    if (is_a<ExprSubLink>(value)) {
        const Query* sq = as_a<ExprSubLink>(as_node(value))->query;
        return sq && !sq->outer_refs;
    }
    if (!is_a<ExprAttr>(column)) return false;
    const ExprAttr* c = as_a<ExprAttr>(as_node(column));
    DependScan d{c->owner, c->rel, scan, false};
    traver_expr(value, find_depend, &d, nullptr);
    return !d.depends;
}

Expr* get_max_const(RawCmpFn cmp, Expr* a, Expr* b) {
    const ZVVar* x = &as_a<ExprConst>(as_node(a))->value;
    const ZVVar* y = &as_a<ExprConst>(as_node(b))->value;
    if (var_is_null(x)) return b;
    if (var_is_null(y)) return a;
    return cmp(var_data(x), static_cast<int>(var_len(x)), var_data(y), static_cast<int>(var_len(y))) >= 0 ? a : b;
}

Expr* get_min_const(RawCmpFn cmp, Expr* a, Expr* b) {
    const ZVVar* x = &as_a<ExprConst>(as_node(a))->value;
    const ZVVar* y = &as_a<ExprConst>(as_node(b))->value;
    if (var_is_null(x)) return b;
    if (var_is_null(y)) return a;
    return cmp(var_data(x), static_cast<int>(var_len(x)), var_data(y), static_cast<int>(var_len(y))) <= 0 ? a : b;
}

ExprConst* make_const_str_expr(const char* text, uint32_t len) {
    ExprConst* c = make_expr_const(SysTypeChar, -1);
    SetStrVar(&c->value, text, len);
    return c;
}

void get_btscan_ikey(RTable* rel, const Index* idx, Expr* cond, BtIKey* key, bool scan) {
    if (!cond) return;
    if (tag_of(cond) == 225) {
        const ExprBool* b = static_cast<const ExprBool*>(static_cast<const void*>(cond));
        get_btscan_ikey(rel, idx, as_expr(b->lexpr), key, scan);
        get_btscan_ikey(rel, idx, as_expr(b->rexpr), key, scan);
    } else if (is_a<ExprOp>(cond)) {
        comparison_bounds(rel, idx, key, as_a<ExprOp>(as_node(cond)), scan);
    }
    count_bound(key);
}

List* get_btscan_ikeys(RTable* rel, const Index* idx, Expr* restriction) {
    if (!restriction || idx->key_num < 1) return nullptr;
    const uint32_t tag = tag_of(restriction);
    if (tag == 225 || is_a<ExprOp>(restriction)) {
        BtIKey* key = make_bt_ikey(idx);
        get_btscan_ikey(rel, idx, restriction, key, true);
        if (key->bound_cols > 0) return lappend(nullptr, key);
        if (tag != 225) return nullptr;
        const ExprBool* b = static_cast<const ExprBool*>(static_cast<const void*>(restriction));
        if (List* l = get_btscan_ikeys(rel, idx, as_expr(b->lexpr))) return l;
        return get_btscan_ikeys(rel, idx, as_expr(b->rexpr));
    }
    if (tag == 226) {
        const ExprBool* b = static_cast<const ExprBool*>(static_cast<const void*>(restriction));
        List* l = get_btscan_ikeys(rel, idx, as_expr(b->lexpr));
        List* r = l ? get_btscan_ikeys(rel, idx, as_expr(b->rexpr)) : nullptr;
        if (!l || !r) return nullptr;
        const int ln = static_cast<BtIKey*>(lfirst(l))->bound_cols;
        const int rn = static_cast<BtIKey*>(lfirst(r))->bound_cols;
        // Alternatives are read as ranges of one depth.
        if (ln != rn)
            for (List* c = ln > rn ? l : r; c; c = c->next) cut_key(static_cast<BtIKey*>(lfirst(c)), ln > rn ? rn : ln);
        return lconc(l, r);
    }
    if (is_a<ExprIn>(restriction)) {
        const ExprIn* in = as_a<ExprIn>(as_node(restriction));
        if (in->is_not || !(is_a<ExprAttr>(in->expr) || is_a<ExprCall>(in->expr)) ||
            get_index_fno(rel, idx, as_expr(in->expr)) != 0)
            return nullptr;
        List* keys = nullptr;
        for (List* v = in->items; v; v = v->next) {
            BtIKey* key = make_bt_ikey(idx);
            key->bounds[0] = {as_expr(lfirst(v)), as_expr(lfirst(v))};
            key->bound_cols = 1;
            keys = lappend(keys, key);
        }
        return keys;
    }
    return nullptr;
}

}  // namespace zv::sql
