// Costs and estimates: selectivity and repeat rates from the catalog's
// statistics, the row-id keys of a condition, and the evaluation weights.
#include "sql/plan/pl_cost.h"

#include <cstring>
#include <utility>
#include <strings.h>

#include "catalog/table/cata_stat.h"
#include "catalog/table/cata_table.h"
#include "sql/analyze/an_tree.h"
#include "sql/plan/pl_node.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

// A null operand counts as no column, so callers may pass one untested.
bool is_column(const Expr* e) { return e && is_a<ExprAttr>(e); }

// A ROWID constant as the analysis converts the operand of a comparison
// with the ROWID column.
bool is_rowid_const(const Expr* e) { return is_a<ExprConst>(e) && e->ttype && e->ttype->type_id == TypeID::RowId; }

// The share kept by a comparison of a column with another operand.
double compare_rate(const Table* t, const ExprOp* o) {
    const Expr* l = as_expr(o->lexpr);
    const Expr* r = as_expr(o->rexpr);
    if (!is_column(l) && !is_column(r)) return 0.4;
    // When both sides are columns, the left one supplies the statistics and the right one is the
    // other operand.
    const ExprAttr* x = as_a<ExprAttr>(is_column(l) ? l : r);
    const Expr* y = is_column(l) ? r : l;
    // compute_select_rate has already returned for a table without rows, so the divisions below
    // never divide by zero.
    const double rows = table_rows(t);
    if (!std::strcmp(o->opname, "=")) {
        // These two tests come before the statistics: a one-character constant or a Bool operand
        // gets a fixed share, whatever the catalog holds for the column.
        if (y && is_a<ExprConst>(y) && y->ttype && y->ttype->type_id == TypeID::Char &&
            var_len(&as_a<ExprConst>(y)->value) == 1 && !var_is_null(&as_a<ExprConst>(y)->value))
            return 0.4;
        if (y && y->ttype && y->ttype->type_id == TypeID::Bool && (is_a<ExprConst>(y) || is_a<ExprParam>(y)))
            return 0.5;
        // Rows per value over all rows: a column without statistics in a table of 10000 rows
        // repeats each value 100 times by default, which gives 0.01.
        return get_field_rep_rate(t, x->attno) / rows;
    }
    if (!strcasecmp(o->opname, "LIKE")) {
        if (!y || !is_a<ExprConst>(y)) return 0.1;
        const ZVVar* v = &as_a<ExprConst>(y)->value;
        // A pattern that starts with a wildcard has no fixed prefix and gets the flat share; other
        // constant patterns are rated like an equality.
        if (var_is_null(v) || (var_len(v) > 0 && var_data(v)[0] == '%')) return 0.1;
        return get_field_rep_rate(t, x->attno) / rows;
    }
    return 0.4;
}

}  // namespace

double table_rows(const Table* t) {
    return static_cast<double>(plan_row_num(cata_table(const_cast<Table*>(t))));
}

// The share of t's rows that cond keeps. No condition, or a table without rows, gives 1.0, and a
// kind of condition not known here gives 0.6.
double compute_select_rate(const Table* t, Expr* cond) {
    if (!cond || table_rows(t) <= 0) return 1.0;
    switch (tag_of(cond)) {
    case 225:
    case 226: {
        ExprBool* b = static_cast<ExprBool*>(static_cast<void*>(cond));
        const double l = compute_select_rate(t, as_expr(b->lexpr));
        const double r = compute_select_rate(t, as_expr(b->rexpr));
        // The product treats the two sides of an AND as independent: shares of 0.4 and 0.01 give
        // 0.004.
        return tag_of(cond) == 225 ? l * r : l + r;
    }
    case tag_num(ExprOp::TAG): return compare_rate(t, as_a<ExprOp>(cond));
    default: return 0.6;
    }
}

// The rows expected to share one value of column f. The stored repeat rate wins, then rows over
// dispersion (1000000 rows with dispersion 500 give 2000), then a guess from the type. A pseudo
// column, f < 0, counts as unique.
double get_field_rep_rate(const Table* t, int32_t f) {
    if (f < 0) return 1.0;
    const CataField& c = cata_table(t)->cols[f];
    if (c.repet_rate > 0) return c.repet_rate;
    const int64_t n = static_cast<int64_t>(table_rows(t));
    if (c.dispersion > 0) return static_cast<double>(n) / c.dispersion;
    // Without statistics a small type is taken to use its whole range evenly: 1280 rows over 128
    // TinyInt values give 10. Tables too small for that give 1.
    switch (static_cast<TypeID>(t->fields[f].type_id)) {
    case TypeID::TinyInt: return n > 127 ? static_cast<double>(n >> 7) : 1.0;
    case TypeID::SmallInt: return n > 32767 ? static_cast<double>(n >> 15) : 1.0;
    case TypeID::Bool: return n > 1 ? static_cast<double>(n >> 1) : 1.0;
    case TypeID::Char:
        if (t->fields[f].decl_len == 1) return n > 51 ? static_cast<double>(n / 52) : 1.0;
        break;
    default: break;
    }
    // Other types are assumed to hold 100 distinct values, so below 100 rows the result is less
    // than 1.
    return static_cast<double>(n) / 100.0;
}

// Returns true when cond limits the ROWID to constants, which are appended to *values; on false
// *values is unchanged. Of an AND only one side is collected, so rows fetched by these keys must
// still be tested against the whole condition.
bool pick_tidscan_keys(Expr* cond, List** values) {
    if (!cond) return false;
    switch (tag_of(cond)) {
    case 225: {
        ExprBool* b = static_cast<ExprBool*>(static_cast<void*>(cond));
        // Either side alone restricts the ROWID; a side that fails may
        // have collected part of its values, which are dropped.
        List* mine = nullptr;
        if (!pick_tidscan_keys(as_expr(b->lexpr), &mine)) {
            mine = nullptr;
            if (!pick_tidscan_keys(as_expr(b->rexpr), &mine)) return false;
        }
        for (List* l = mine; l; l = l->next) *values = lappend(*values, lfirst(l));
        return true;
    }
    case 226: {
        ExprBool* b = static_cast<ExprBool*>(static_cast<void*>(cond));
        List* mine = nullptr;
        // Both sides must give keys: a side without them could accept rows that the list does not
        // name.
        if (!pick_tidscan_keys(as_expr(b->lexpr), &mine) || !pick_tidscan_keys(as_expr(b->rexpr), &mine)) return false;
        for (List* l = mine; l; l = l->next) *values = lappend(*values, lfirst(l));
        return true;
    }
    case tag_num(ExprOp::TAG): {
        ExprOp* o = as_a<ExprOp>(cond);
        if (std::strcmp(o->opname, "=") != 0) return false;
        Expr* l = as_expr(o->lexpr);
        Expr* r = as_expr(o->rexpr);
        auto rowid = [](Expr* e) { return is_column(e) && as_a<ExprAttr>(e)->attno == -1; };
        Expr* value = rowid(l) ? r : rowid(r) ? l : nullptr;
        if (!value || !is_rowid_const(value)) return false;
        *values = lappend(*values, value);
        return true;
    }
    case tag_num(ExprIn::TAG): {
        ExprIn* in = as_a<ExprIn>(cond);
        Expr* x = as_expr(in->expr);
        // The analysis leaves a cast of the column to ROWID under the
        // list's modifier: the same values.
        if (x && is_a<ExprCast>(x) && x->ttype && x->ttype->type_id == TypeID::RowId) x = as_expr(as_a<ExprCast>(x)->arg);
        if (in->is_not || !is_column(x) || as_a<ExprAttr>(x)->attno != -1) return false;
        // The whole list is tested before anything is appended, so one unsuitable item leaves
        // *values as it was.
        for (List* l = in->items; l; l = l->next)
            if (!is_rowid_const(as_expr(lfirst(l)))) return false;
        for (List* l = in->items; l; l = l->next) *values = lappend(*values, lfirst(l));
        return true;
    }
    default: return false;
    }
}

// Flattens nested ANDs from left to right: (a AND b) AND (c AND d) becomes a, b, c, d. The list
// holds the expression nodes themselves, so a conjunct can be found again by its pointer, as
// drop_conjunct does.
List* and_to_list(Expr* e) {
    if (!e) return nullptr;
    if (tag_of(e) != 225) return lappend(nullptr, e);
    ExprBool* b = static_cast<ExprBool*>(static_cast<void*>(e));
    List* l = and_to_list(as_expr(b->lexpr));
    for (List* r = and_to_list(as_expr(b->rexpr)); r; r = r->next) l = lappend(l, lfirst(r));
    return l;
}

// Builds a left-deep chain: a, b, c become (a AND b) AND c. An empty list gives null, meaning no
// condition, and a single conjunct comes back as it is.
Expr* list_to_and(List* conjuncts) {
    Expr* e = nullptr;
    for (List* l = conjuncts; l; l = l->next)
        e = e ? as_expr(make_expr_bool(225, e, as_expr(lfirst(l)))) : as_expr(lfirst(l));
    return e;
}

// Returns a relative evaluation weight and, on the way, reorders the operands of 225 and 226 nodes
// in place.
int adjust_expr(Expr* e) {
    if (!e) return 0;
    switch (tag_of(e)) {
    case tag_num(ExprAttr::TAG):
    case 237:
    case 238: return 5;
    case tag_num(ExprConst::TAG): return 1;
    case tag_num(ExprParam::TAG):
    case tag_num(ExprProcVar::TAG): return 2;
    case tag_num(ExprCast::TAG): return 1 + adjust_expr(as_expr(as_a<ExprCast>(e)->arg));
    case 227: return 2 + adjust_expr(as_expr(static_cast<ExprBool*>(static_cast<void*>(e))->rexpr));
    case tag_num(ExprCall::TAG): return as_a<ExprCall>(e)->user_routine == 1 ? 500 : 30;
    case tag_num(ExprOp::TAG): {
        ExprOp* o = as_a<ExprOp>(e);
        return 5 + adjust_expr(as_expr(o->lexpr)) + adjust_expr(as_expr(o->rexpr));
    }
    case 225:
    case 226: {
        ExprBool* b = static_cast<ExprBool*>(static_cast<void*>(e));
        const int l = adjust_expr(as_expr(b->lexpr));
        const int r = adjust_expr(as_expr(b->rexpr));
        // The cheaper side goes left. A stored function compared with a constant weighs 5 + 500 +
        // 1 = 506, a column compared with one 5 + 5 + 1 = 11, so the column test moves in front.
        // Equal weights keep their order. Nodes are not replaced, so pointers to conjuncts stay
        // good.
        if (l > r) std::swap(b->lexpr, b->rexpr);
        return l + r;
    }
    case 228:
    case 229: {
        ExprMinMax* m = static_cast<ExprMinMax*>(static_cast<void*>(e));
        return 4 + adjust_expr(as_expr(m->lexpr)) + adjust_expr(as_expr(m->rexpr));
    }
    // These weights are fixed and the operands are not visited, so conditions nested inside keep
    // their order.
    case tag_num(ExprSubLink::TAG): return 1000;
    case tag_num(ExprCase::TAG):
    case tag_num(ExprNvl::TAG): return 100;
    default: return 50;
    }
}

// Walks the path tree below p, inputs before the path's own conditions. The link paths pass on
// only their first input, and kinds not listed are left alone.
void adjust_path_expr(Path* p) {
    if (!p) return;
    switch (p->tag) {
    case PATH_NEST_JOIN:
    case PATH_HASH_JOIN:
        adjust_path_expr(p->first);
        adjust_path_expr(p->second);
        break;
    case PATH_TABLE:
    case PATH_SUBJOIN: break;
    case PATH_HASH_LINK:
    case PATH_INDEX_LINK: adjust_path_expr(p->first); return;
    default: return;
    }
    // The weights are dropped here; the calls are made for the reordering.
    adjust_expr(p->join_cond);
    adjust_expr(p->filter);
    if (p->tag == PATH_SUBJOIN) adjust_path_expr(p->sub);
}

}  // namespace zv::sql
