// The analysis of a table: the smallest and largest key of each index
// column, read from the ends of the index's lets and merged over all of
// them, kept in the column's statistics cells in the table's memory; the
// rates of one-column unique keys; and what the foreign keys carry over
// from the referenced tables, analysed first. Also the hooks for finer
// statistics, which gather nothing yet.
#include <cstring>
#include <ctime>
#include <vector>

#include "access/btree/btidx.h"
#include "access/store/store.h"
#include "catalog/index/cata_index.h"
#include "catalog/table/cata_stat.h"
#include "catalog/table/cata_stat_fk.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"

namespace zv::catalog {

namespace {

// Stores src as a statistics value of t: up to 8 bytes in the cell, longer
// ones in a buffer of the table's memory that the cell keeps and reuses
// (renewed at twice the size when short). NULL and objects (never index
// keys) leave dst as it was.
void keep_stat_value(CataTable* t, ZVVar* dst, const ZVVar* src) {
    if (var_is_null(src) || (src->len & VAR_OBJ)) return;
    const uint32_t n = var_len(src);
    if (n <= 8) {
        char bytes[8];
        std::memcpy(bytes, var_data(src), n);
        char* buf = dst->buf;
        const uint32_t cap = dst->cap;
        *dst = ZVVar{};
        var_set_fixed(dst, bytes, n);
        dst->buf = buf;
        dst->cap = cap;
        return;
    }
    if (!dst->buf || (dst->cap & CAP_SIZE_MASK) < n) {
        // A planner may be reading the old bytes without a lock: they stay
        // until the table's memory goes (at most as much again, as every
        // renewal doubles).
        const uint32_t size = dst->buf ? 2 * n : n;
        dst->buf = static_cast<char*>(mc_alloc(table_mem(t), size));
        dst->cap = size;
    }
    std::memcpy(dst->buf, var_data(src), n);
    dst->v.ptr = dst->buf;
    dst->len = VAR_NOTNULL | VAR_PTR | n;
}

// A B-tree index whose key parts are all columns.
bool column_items(const CataIndex* ci) {
    for (int k = 0; k < ci->field_num; ++k)
        if (ci->items[k].expr) return false;
    return ci->idx.kind == IDX_BTREE && ci->field_num > 0;
}

// Cells released however the scope is left.
struct Cells {
    std::vector<ZVVar> v;
    explicit Cells(int n) : v(static_cast<size_t>(n)) {}
    ~Cells() {
        for (ZVVar& c : v) var_release(&c);
    }
    ZVVar& operator[](int k) { return v[static_cast<size_t>(k)]; }
};

using LetEndFn = void (*)(uint32_t store, ZVVar* out, int key_count);

// The smallest (want_max false) or largest key column values over every
// let of the index into the columns' statistics. An empty let, or a NULL
// in one column, leaves the running value of that column as it is.
void pick_field_vals(CataTable* t, CataIndex* ci, bool want_max) {
    if (!column_items(ci)) return;
    const int n = ci->field_num;
    BtIndex* bt = &ci->bt;
    Cells run(n), got(n);
    const LetEndFn let_end = want_max ? btlet_get_max_val : btlet_get_min_val;
    for (int p = 0; p < bt->parti_num * bt->subparti_num; ++p) {
        for (const BtLetLoc& loc : pick_btlets(bt, p)) {
            // Lets held on other nodes are read there once the cluster
            // exists.
            if (loc.node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
            let_end(loc.store, got.v.data(), n);
            for (int k = 0; k < n; ++k) {
                ZVVar& r = run[k];
                ZVVar& g = got[k];
                if (var_is_null(&g)) continue;
                const RawCmpFn cmp = ci->items[k].cmp;
                const int sign = var_is_null(&r) || !cmp ? 0
                                                         : cmp(var_data(&g), static_cast<int>(var_len(&g)),
                                                               var_data(&r), static_cast<int>(var_len(&r)));
                if (var_is_null(&r) || (want_max ? sign > 0 : sign < 0)) {
                    var_release(&r);
                    var_move(&r, &g);
                }
            }
        }
    }
    for (int k = 0; k < n; ++k) {
        CataField& f = t->cols[ci->items[k].col];
        keep_stat_value(t, want_max ? &f.max_val : &f.min_val, &run[k]);
    }
}

// The analysis of t, unless t is already on the path of this analysis
// (foreign keys that reference back).
void analyze(CataTable* t, std::vector<const CataTable*>& path) {
    for (const CataTable* on : path)
        if (on == t) return;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (t->last_analyze != 0 && t->last_analyze <= now && now - t->last_analyze < t->analyze_interval) return;
    for (int i = 0; i < t->index_count; ++i) {
        CataIndex* ci = t->indexes[i];
        pick_field_max_vals(t, ci);
        pick_field_min_vals(t, ci);
        if ((ci->is_unique || ci->is_primary) && ci->field_num == 1 && !ci->items[0].expr)
            t->cols[ci->items[0].col].repet_rate = 1.0;
    }
    t->last_analyze = now;
    if (t->row_num == 0) return;
    path.push_back(t);
    each_stat_fk(t, [&](CataTable* ref, const StatFk& fk) {
        if (ref->row_num == 0) return;
        analyze(ref, path);
        const double ratio = static_cast<double>(t->row_num) / static_cast<double>(ref->row_num);
        for (int k = 0; k < fk.n; ++k) {
            CataField& local = t->cols[fk.local[k]];
            const CataField& far = ref->cols[fk.ref[k]];
            local.repet_rate = ratio * far.repet_rate;
            if (!var_is_null(&far.min_val)) keep_stat_value(t, &local.min_val, &far.min_val);
            if (!var_is_null(&far.max_val)) keep_stat_value(t, &local.max_val, &far.max_val);
        }
    });
    path.pop_back();
}

}  // namespace

void pick_field_min_vals(CataTable* t, CataIndex* ci) { pick_field_vals(t, ci, false); }
void pick_field_max_vals(CataTable* t, CataIndex* ci) { pick_field_vals(t, ci, true); }

void analyze_table(CataTable* t) {
    std::vector<const CataTable*> path;
    analyze(t, path);
}

void analyze_table_now(CataTable* t) {
    derive_table_rates(t, static_cast<int64_t>(get_table_all_row_num(t)));
    t->last_analyze = 0;
    analyze_table(t);
}

void pick_repeat_info(CataTable*, CataIndex*) {}
void stat_table(CataTable*, List*) {}
double compute_val_rate(const CataTable*, int, const ZVVar*, const ZVVar*) { return 0.1; }

}  // namespace zv::catalog
