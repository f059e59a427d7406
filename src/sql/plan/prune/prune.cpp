// Partition pruning in two steps. First the boxes of an analysed filter:
// a comparison of a key column of the scanned relation with a constant of
// the column's own type narrows one side of its box (=, >, >= the low end;
// =, <, <= the high end; the mirror forms with the constant first; > and <
// leave the constant out); AND folds both sides into one box, OR needs
// boxes on both sides, IN gives one box per member. A comparison whose
// constant is NULL, a LIKE and anything else bound nothing.
//
// Then the catalog's side: the key of the scanned pieces, and the boxes
// turned into key ranges that the catalog tests piece by piece; the scan
// (a sequential scan, an index scan over a local index or over an index
// with partitions of its own) keeps the bit map of the partitions to read,
// and one of the subpartitions when the pieces it reads have them.
#include "sql/plan/prune/prune.h"

#include <cstring>

#include "catalog/index/cata_index.h"
#include "catalog/part/cata_idx_gpart.h"
#include "catalog/part/cata_part.h"
#include "catalog/table/cata_table.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/seq_scan.h"
#include "runtime/mem.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/sql_nodes.h"
#include "sql/plan/cond/cond_int.h"

namespace zv::sql {

namespace {

struct Walk {
    const PruneKeys& keys;
    const Relation* rel;
};

// The key position of e when it is a column of the scanned relation that
// is a key column, else -1.
int key_pos(const Walk& w, const Node* e) {
    if (!is_a<ExprAttr>(e)) return -1;
    const auto* a = as_a<ExprAttr>(const_cast<Node*>(e));
    if (a->rel != w.rel || a->row_kind != 0) return -1;
    for (size_t i = 0; i < w.keys.cols.size(); ++i)
        if (w.keys.cols[i] == a->attno) return static_cast<int>(i);
    return -1;
}

// A constant of e's type that bounds (not NULL), else null.
const ZVVar* bound_const(const Node* attr, const Node* c) {
    if (!is_a<ExprConst>(c)) return nullptr;
    const auto* k = as_a<ExprConst>(const_cast<Node*>(c));
    const TType* t = static_cast<const Expr*>(static_cast<const void*>(attr))->ttype;
    if (var_is_null(&k->value) || !t || !t->cmp || !k->ttype || k->ttype->type_id != t->type_id) return nullptr;
    return &k->value;
}

int cmp(const TType* t, const ZVVar* a, const ZVVar* b) {
    return t->cmp(var_data(a), static_cast<int>(var_len(a)), var_data(b), static_cast<int>(var_len(b)));
}

// Bit i, for the first 32 key columns (past them a bound counts as
// inclusive, which only reads more).
uint32_t col_bit(int i) { return i < 32 ? 1u << i : 0; }

// A bound that excludes its value wins over an inclusive one at the same
// value: x >= 5 AND x > 5 is x > 5.
void raise_low(PruneBox& r, int i, const TType* t, const ZVVar* c, bool strict) {
    const ZVVar*& low = r.low[static_cast<size_t>(i)];
    const int d = low ? cmp(t, c, low) : 1;
    if (d > 0) {
        low = c;
        r.low_strict &= ~col_bit(i);
    }
    if (d >= 0 && strict) r.low_strict |= col_bit(i);
}
void lower_high(PruneBox& r, int i, const TType* t, const ZVVar* c, bool strict) {
    const ZVVar*& high = r.high[static_cast<size_t>(i)];
    const int d = high ? cmp(t, c, high) : -1;
    if (d < 0) {
        high = c;
        r.high_strict &= ~col_bit(i);
    }
    if (d <= 0 && strict) r.high_strict |= col_bit(i);
}

bool is_sym(const char* op, const char* a, const char* b, const char* c) {
    return op && (std::strcmp(op, a) == 0 || std::strcmp(op, b) == 0 || std::strcmp(op, c) == 0);
}

bool is_strict(const char* op) { return std::strcmp(op, ">") == 0 || std::strcmp(op, "<") == 0; }

// Folds the bounds one condition sets into r.
void pick_restrain(const Walk& w, const Node* e, PruneBox& r) {
    if (is_and_node(e)) {
        const auto* b = as_a<ExprBool>(const_cast<Node*>(e));
        pick_restrain(w, b->lexpr, r);
        pick_restrain(w, b->rexpr, r);
        return;
    }
    if (!is_a<ExprOp>(e)) return;
    const auto* o = as_a<ExprOp>(const_cast<Node*>(e));
    const char* op = o->opname;
    int i = key_pos(w, o->lexpr);
    if (i >= 0) {
        const ZVVar* c = bound_const(o->lexpr, o->rexpr);
        if (!c) return;
        const TType* t = as_expr(o->lexpr)->ttype;
        if (is_sym(op, ">", ">=", "=")) raise_low(r, i, t, c, is_strict(op));
        if (is_sym(op, "<", "<=", "=")) lower_high(r, i, t, c, is_strict(op));
        return;
    }
    i = key_pos(w, o->rexpr);
    if (i < 0) return;
    const ZVVar* c = bound_const(o->rexpr, o->lexpr);
    if (!c) return;
    const TType* t = as_expr(o->rexpr)->ttype;
    if (is_sym(op, ">", ">=", "=")) lower_high(r, i, t, c, is_strict(op));
    if (is_sym(op, "<", "<=", "=")) raise_low(r, i, t, c, is_strict(op));
}

PruneBox empty_box(const Walk& w) {
    return PruneBox{std::vector<const ZVVar*>(w.keys.cols.size()), std::vector<const ZVVar*>(w.keys.cols.size()), 0, 0};
}

bool bound_prefix(const PruneBox& r) { return !r.low.empty() && (r.low[0] || r.high[0]); }

std::vector<PruneBox> restrains(const Walk& w, const Node* e) {
    if (is_and_node(e)) {
        PruneBox r = empty_box(w);
        pick_restrain(w, e, r);
        if (bound_prefix(r)) return {r};
        const auto* b = as_a<ExprBool>(const_cast<Node*>(e));
        std::vector<PruneBox> left = restrains(w, b->lexpr);
        return left.empty() ? restrains(w, b->rexpr) : left;
    }
    if (is_a<ExprOp>(e)) {
        PruneBox r = empty_box(w);
        pick_restrain(w, e, r);
        if (bound_prefix(r)) return {r};
        return {};
    }
    if (is_or_node(e)) {
        const auto* b = as_a<ExprBool>(const_cast<Node*>(e));
        std::vector<PruneBox> left = restrains(w, b->lexpr);
        if (left.empty()) return {};
        std::vector<PruneBox> right = restrains(w, b->rexpr);
        if (right.empty()) return {};
        left.insert(left.end(), right.begin(), right.end());
        return left;
    }
    if (is_a<ExprIn>(e)) {
        const auto* in = as_a<ExprIn>(const_cast<Node*>(e));
        const int i = in->is_not ? -1 : key_pos(w, in->expr);
        if (i < 0 || !in->items) return {};
        std::vector<PruneBox> out;
        for (List* l = in->items; l; l = lnext(l)) {
            PruneBox r = empty_box(w);
            // A NULL member bounds nothing: the box is then unusable.
            const ZVVar* c = bound_const(in->expr, static_cast<Node*>(lfirst(l)));
            r.low[static_cast<size_t>(i)] = r.high[static_cast<size_t>(i)] = c;
            out.push_back(r);
        }
        return out;
    }
    return {};
}

// The index with partitions of its own that index scan op reads, or null.
const CataIndex* own_parted_index(const Scan* op, const Table* t) {
    if (!op || op->tag != SCAN_BTIDX) return nullptr;
    const CataIndex* ci =
        find_index(cata_table(t), static_cast<int32_t>(static_cast<const BtIdxScan*>(op)->index_id));
    return ci && ci->parti_type && !ci->is_local ? ci : nullptr;
}

// The boxes as key ranges over the n key columns cols of t: lows and highs,
// their fields in fields.
struct Ranges {
    std::vector<KeyField> fields;
    std::vector<Key> lows, highs;
    std::vector<RangeStrict> strict;
};
void make_ranges(const Table* t, const int32_t* cols, int n, const std::vector<PruneBox>& boxes, Ranges& r) {
    const int k = static_cast<int>(boxes.size());
    r.fields.resize(static_cast<size_t>(2 * k * n));
    r.lows.resize(static_cast<size_t>(k));
    r.highs.resize(static_cast<size_t>(k));
    r.strict.resize(static_cast<size_t>(k));
    for (int j = 0; j < k; ++j) {
        KeyField* lo = &r.fields[static_cast<size_t>(2 * j * n)];
        KeyField* hi = lo + n;
        for (int i = 0; i < n; ++i) {
            const auto type = static_cast<uint32_t>(t->fields[cols[i]].type_id);
            const ZVVar* l = boxes[static_cast<size_t>(j)].low[static_cast<size_t>(i)];
            const ZVVar* h = boxes[static_cast<size_t>(j)].high[static_cast<size_t>(i)];
            lo[i] = KeyField{type, l ? 0 : -1, {}};
            hi[i] = KeyField{type, h ? 0 : 1, {}};
            if (l) var_head_copy(&lo[i].value, l);
            if (h) var_head_copy(&hi[i].value, h);
        }
        r.lows[static_cast<size_t>(j)] = Key{n, lo};
        r.highs[static_cast<size_t>(j)] = Key{n, hi};
        r.strict[static_cast<size_t>(j)] = RangeStrict{boxes[static_cast<size_t>(j)].low_strict,
                                                       boxes[static_cast<size_t>(j)].high_strict};
    }
}

// Whether op reads t's own pieces: a sequential scan, or an index scan of
// a local index.
bool reads_table_pieces(const Scan* op, const Table* t) {
    if (op->tag == SCAN_SEQ) return true;
    if (op->tag != SCAN_BTIDX) return false;
    const CataIndex* ci = find_index(cata_table(t), static_cast<int32_t>(static_cast<const BtIdxScan*>(op)->index_id));
    return ci && ci->is_local;
}

}  // namespace

std::vector<PruneBox> prune_boxes(const PruneKeys& keys, const Relation* rel, const Expr* filter) {
    if (!filter || keys.type == 0 || keys.cols.empty()) return {};
    const Walk w{keys, rel};
    std::vector<PruneBox> boxes = restrains(w, static_cast<const Node*>(static_cast<const void*>(filter)));
    // Every box must bound the first key column (range), or some key
    // column (list and hash), else it restricts nothing.
    for (const PruneBox& b : boxes) {
        bool usable = keys.type == 1 ? (b.low[0] || b.high[0]) : false;
        for (size_t i = 0; keys.type != 1 && i < b.low.size(); ++i) usable = usable || b.low[i] || b.high[i];
        if (!usable) return {};
    }
    return boxes;
}

PruneKeys prune_sub_keys(const Scan* op, const Table* t) {
    PruneKeys k;
    if (!op || !t) return k;
    if (const CataIndex* ci = own_parted_index(op, t)) {
        k.type = ci->subparti_type;
        if (k.type) k.cols.assign(ci->subparti_keys, ci->subparti_keys + ci->subparti_key_num);
        return k;
    }
    if (!t->parti_type || !t->subparti_type || !reads_table_pieces(op, t)) return k;
    k.type = t->subparti_type;
    k.cols.assign(t->subparti_keys, t->subparti_keys + t->subparti_key_num);
    return k;
}

void prune_sub_scan(MemCtx* ctx, Scan* op, const Table* t, const std::vector<PruneBox>& boxes) {
    if (boxes.empty() || prune_sub_keys(op, t).type == 0) return;
    // The subpartitions are the index's own, or the table's.
    const CataTable* ct = cata_table(t);
    const CataIndex* own = own_parted_index(op, t);
    Ranges r;
    if (own) make_ranges(t, own->subparti_keys, own->subparti_key_num, boxes, r);
    else make_ranges(t, t->subparti_keys, t->subparti_key_num, boxes, r);
    const int k = static_cast<int>(boxes.size());
    const int count = own ? own->subparti_num : t->subparti_num;
    auto* map = static_cast<uint8_t*>(mc_alloc0(ctx, static_cast<uint32_t>(count / 8 + 1)));
    for (int p = 0; p < count; ++p) {
        const bool hit = own ? test_subparti_cond(own, r.lows.data(), r.highs.data(), k, p, r.strict.data())
                             : test_subparti_cond(ct, r.lows.data(), r.highs.data(), k, p, r.strict.data());
        if (hit) map[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
    }
    if (op->tag == SCAN_BTIDX) {
        auto* s = static_cast<BtIdxScan*>(op);
        s->subparti_map = map;
        s->subparti_map_num = count;
        return;
    }
    auto* s = static_cast<SeqScan*>(op);
    s->subparti_map = map;
    s->subparti_map_num = count;
}

PruneKeys prune_keys(const Scan* op, const Table* t) {
    PruneKeys k;
    if (!t) return k;
    if (const CataIndex* ci = own_parted_index(op, t)) {
        k.type = ci->parti_type;
        k.cols.assign(ci->parti_keys, ci->parti_keys + ci->parti_key_num);
        return k;
    }
    if (!t->parti_type) return k;
    k.type = t->parti_type;
    k.cols.assign(t->parti_keys, t->parti_keys + t->parti_key_num);
    return k;
}

void prune_scan(MemCtx* ctx, Scan* op, const Table* t, const std::vector<PruneBox>& boxes) {
    if (!op || !t || boxes.empty()) return;
    const CataTable* ct = cata_table(t);
    // The pieces are the index's own partitions, or the table's for a
    // sequential scan and a scan of a local index.
    const CataIndex* own = own_parted_index(op, t);
    if (!own && (!t->parti_type || !reads_table_pieces(op, t))) return;
    const int n = own ? own->parti_key_num : t->parti_key_num;
    const int32_t* cols = own ? own->parti_keys : t->parti_keys;
    const int k = static_cast<int>(boxes.size());
    Ranges r;
    make_ranges(t, cols, n, boxes, r);
    std::vector<Key>& lows = r.lows;
    std::vector<Key>& highs = r.highs;
    const int count = own ? own->parti_num : t->parti_num;
    auto* map = static_cast<uint8_t*>(mc_alloc0(ctx, static_cast<uint32_t>(count / 8 + 1)));
    for (int p = 0; p < count; ++p) {
        const bool hit = own ? test_parti_cond(own, lows.data(), highs.data(), k, p, r.strict.data())
                             : test_parti_cond(ct, lows.data(), highs.data(), k, p, r.strict.data());
        if (hit) map[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
    }
    if (op->tag == SCAN_BTIDX) {
        auto* s = static_cast<BtIdxScan*>(op);
        s->parti_map = map;
        s->parti_map_num = count;
        return;
    }
    auto* s = static_cast<SeqScan*>(op);
    s->parti_map = map;
    s->parti_map_num = count;
}

}  // namespace zv::sql
