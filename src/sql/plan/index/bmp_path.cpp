// Bitmap index paths. get_bmpscan_ikeys walks the restriction: a
// comparison gives the key of the first bitmap index it bounds, an IN list
// on an index's leading column one key per value, AND an intersection and
// OR a union of its operands' keys. An AND with a NOT operand keeps the
// plain operand's keys alone: bits may name rows that no longer hold
// their key (bmpidx.h), so taking the NOT's positions away could drop a
// row that satisfies the condition. plan_bmp_scan compiles the key tree.
#include "sql/plan/index/bmp_path.h"

#include <algorithm>

#include "access/table/table.h"
#include "catalog/index/cata_index.h"
#include "catalog/table/cata_table.h"
#include "exec/exec_scan.h"
#include "exec/scan/bmp_idx_scan.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/index/ikey.h"
#include "sql/plan/index/index.h"
#include "sql/plan/pl_cost.h"
#include "sql/plan/pl_node.h"

namespace zv::sql {

namespace {

// Node tags of the three boolean operators. They share one record type, so the tag alone tells
// them apart.
constexpr uint32_t TAG_AND = 225;
constexpr uint32_t TAG_OR = 226;
constexpr uint32_t TAG_NOT = 227;

// Unchecked cast through void: test the tag for AND or OR before calling.
const ExprBool* as_bool(Expr* e) { return static_cast<const ExprBool*>(static_cast<const void*>(e)); }

Node* key_set(uint32_t combine, Node* first, Node* second) {
    IKeySet* s = make_node<IKeySet>();
    s->combine = combine;
    s->first = first;
    s->second = second;
    return as_node(s);
}

// Walks a restriction recursively into a key tree. A null result means that the condition gives no
// key, not that it matches no rows. Indexes are tried in the order of idxs, and the first that
// fits wins.
struct BmpKeys {
    RTable* rel;
    std::vector<const Index*> idxs;

    Node* of(Expr* e) {
        if (!e) return nullptr;
        const uint32_t tag = tag_of(e);
        if (tag == TAG_AND) {
            Expr* l = as_expr(as_bool(e)->lexpr);
            Expr* r = as_expr(as_bool(e)->rexpr);
            const bool lnot = l && tag_of(l) == TAG_NOT, rnot = r && tag_of(r) == TAG_NOT;
            // Two NOTs leave no plain operand to read from. With one, as in a = 1 AND NOT b = 2,
            // only the keys of a = 1 are read and the filter drops the rows where b is 2.
            if (lnot && rnot) return nullptr;
            if (lnot) return of(r);
            if (rnot) return of(l);
            Node* a = of(l);
            Node* b = of(r);
            if (a && b) return key_set('&', a, b);
            // One operand's keys already cover every row the AND can accept, so a missing side
            // only makes the scan read more.
            return a ? a : b;
        }
        if (tag == TAG_OR) {
            Node* a = of(as_expr(as_bool(e)->lexpr));
            // An OR needs keys on both sides: rows matching a branch without a key could lie
            // anywhere, and a scan of the other branch would miss them. The right side is not
            // walked once the left has failed.
            Node* b = a ? of(as_expr(as_bool(e)->rexpr)) : nullptr;
            return a && b ? key_set('|', a, b) : nullptr;
        }
        if (is_a<ExprOp>(e)) {
            // bound_cols counts leading columns only, so a comparison on the second column of an
            // index leaves it at 0 and the next index is tried. Each comparison gets its own key:
            // for an index on (a, b), a = 1 AND b = 2 yields the key of a = 1, plus one for b only
            // if another index leads with b.
            for (const Index* idx : idxs) {
                BtIKey* k = make_bt_ikey(idx);
                get_btscan_ikey(rel, idx, e, k, true);
                if (k->bound_cols > 0) return as_node(k);
            }
            return nullptr;
        }
        if (is_a<ExprIn>(e)) {
            const ExprIn* in = as_a<ExprIn>(as_node(e));
            // get_index_fno also accepts a shifted column such as a + 1, but the IN values become
            // bounds as they stand, without moving the constant across. Hence only a bare column
            // or a function call is let through.
            if (in->is_not || !(is_a<ExprAttr>(in->expr) || is_a<ExprCall>(in->expr))) return nullptr;
            for (const Index* idx : idxs) {
                if (get_index_fno(rel, idx, as_expr(in->expr)) != 0) continue;
                List* keys = get_btscan_ikeys(rel, idx, e);
                if (!keys) return nullptr;
                // A single value needs no set around it. Several go in one set as a list, so IN
                // (1, 2, 3) gives three keys side by side rather than nested pairs.
                if (!keys->next) return static_cast<Node*>(lfirst(keys));
                IKeySet* s = make_node<IKeySet>();
                s->combine = '|';
                s->keys = keys;
                return as_node(s);
            }
        }
        return nullptr;
    }
};

// The scan compares bounds with the key type's routine over their bytes: a
// bound of another type is left open, which only widens the read.
bool bmp_bound_fits(Expr* bound, int32_t key_type) {
    return bound && bound->ttype && type_num(bound->ttype->type_id) == key_type;
}

// Turns the planner's key tree into the executor's, node by node, with everything allocated in
// ctx. The key must be an IKeySet or a BtIKey.
const BmpKeyNode* compile(MemCtx* ctx, Node* key) {
    auto* n = static_cast<BmpKeyNode*>(mc_alloc0(ctx, sizeof(BmpKeyNode)));
    if (is_a<IKeySet>(key)) {
        const IKeySet* s = as_a<IKeySet>(key);
        n->tag = BMP_KEY_SET;
        n->op = static_cast<uint8_t>(s->combine);
        // A set has either a list or two operands. When keys is null, both first and second must
        // be present, which key_set's callers ensure.
        if (s->keys) {
            const int32_t count = length(s->keys);
            auto** kids = static_cast<const BmpKeyNode**>(
                mc_alloc0(ctx, static_cast<uint32_t>(count) * sizeof(BmpKeyNode*)));
            int32_t i = 0;
            for (List* l = s->keys; l; l = l->next) kids[i++] = compile(ctx, static_cast<Node*>(lfirst(l)));
            n->kids = kids;
            n->kid_count = count;
        } else {
            n->left = compile(ctx, s->first);
            n->right = compile(ctx, s->second);
        }
        return n;
    }
    const BtIKey* k = as_a<BtIKey>(key);
    const Index* idx = k->index;
    const int32_t width = idx->key_num;
    auto* lo = static_cast<intptr_t*>(mc_alloc0(ctx, static_cast<uint32_t>(width) * sizeof(intptr_t)));
    auto* hi = static_cast<intptr_t*>(mc_alloc0(ctx, static_cast<uint32_t>(width) * sizeof(intptr_t)));
    // Every column starts open on both sides. With three key columns and bound_cols 1, only slot 0
    // can receive a value; slots 1 and 2 keep the open marks.
    for (int32_t i = 0; i < width; ++i) {
        lo[i] = IKEY_NO_LOW;
        hi[i] = IKEY_NO_HIGH;
        if (i >= k->bound_cols) continue;
        const IKeyBound& b = k->bounds[i];
        const int32_t type = index_key_type(idx, i);
        Eval* low = bmp_bound_fits(b.lower, type) ? plan_expr(ctx, b.lower) : nullptr;
        // An equality stores the same expression as lower and upper bound, so it is compiled once
        // and both sides share the result. If its type does not fit, both sides stay open.
        Eval* high = b.upper == b.lower ? low : bmp_bound_fits(b.upper, type) ? plan_expr(ctx, b.upper) : nullptr;
        if (low) lo[i] = ikey_eval(low);
        if (high) hi[i] = ikey_eval(high);
    }
    n->tag = BMP_KEY_LEAF;
    n->index = idx;
    n->low = IKey{width, lo};
    n->high = IKey{width, hi};
    return n;
}

}  // namespace

// The keys, and later the compiled leaves, point at the Index inside the catalog's record, so that
// record must outlive the plan.
Node* get_bmpscan_ikeys(RTable* rel, Expr* restriction) {
    BmpKeys k{rel, {}};
    const CataTable* ct = cata_table(rel->table);
    for (int32_t i = 0; i < ct->index_count; ++i) {
        const CataIndex* info = ct->indexes[i];
        if (info->usable && info->idx.kind == IDX_BITMAP && info->idx.key_num > 0) k.idxs.push_back(&info->idx);
    }
    if (k.idxs.empty()) return nullptr;
    return k.of(restriction);
}

Path* path_bmp_scan(MemCtx* ctx, RTable* rt, const Path* seq) {
    if (!seq->filter) return nullptr;
    Node* key = get_bmpscan_ikeys(rt, seq->filter);
    if (!key) return nullptr;
    // The estimate depends on the table's size alone, not on the key. For 1,000,000 rows x is
    // 5000, giving 5000 single-row costs plus the startup and 500 result rows. Below 20,000 rows
    // the result estimate stays at 10.
    const double x = table_rows(rt->table) / 200;
    Path* p = static_cast<Path*>(mc_alloc0(ctx, sizeof(Path)));
    p->tag = PATH_TABLE;
    p->access = ACCESS_BITMAP;
    p->ikey = key;
    p->startup = 3 * ISCAN_INI_COST;
    p->total = ISCAN_ONE_COST * x + p->startup;
    p->rows = std::max(x / 10, 10.0);
    p->rel = seq->rel;
    p->rels = seq->rels;
    p->filter = seq->filter;
    p->outputs = seq->outputs;
    return p;
}

// filter must still hold the whole restriction: skipped NOT operands, one-sided ANDs and bounds
// left open all let extra rows through.
Scan* plan_bmp_scan(MemCtx* ctx, Path* path, Eval** targets, int32_t n, Eval* filter, bool update) {
    const RTable* rt = reinterpret_cast<const RTable*>(path->rel);
    return new_scan<BmpIdxScan>(ctx, rt->table, targets, n, compile(ctx, path->ikey), filter, nullptr, update);
}

}  // namespace zv::sql
