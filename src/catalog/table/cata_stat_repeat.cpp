// Derived rates in four passes: one-column unique keys; foreign keys
// carrying the referenced columns' rates over; a foreign key's one unknown
// column from the referenced row count; a unique key's one unknown column
// from the table's row count. Foreign keys are read from the table's
// constraint rows, their referenced table pinned in the cache meanwhile.
// Deriving again starts from the rates the columns' rows hold.
#include <cstring>

#include "catalog/cache/cata_cache.h"
#include "catalog/index/cata_index.h"
#include "catalog/table/cata_stat.h"
#include "catalog/table/cata_stat_fk.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"

namespace zv::catalog {

namespace {

// The column numbers of one parenthesised list of a foreign key's text
// from *pos in t; -1 when a name is missing from t or the list is
// malformed.
int fk_list(const CataTable* t, const char* text, int* pos, int32_t* cols) {
    char name[CATA_NAME_MAX + 1];
    const char* tok = next_token(text, pos, name, static_cast<int>(sizeof name));
    if (!tok || std::strcmp(tok, "(") != 0) return -1;
    int n = 0;
    while ((tok = next_token(text, pos, name, static_cast<int>(sizeof name))) && std::strcmp(tok, ")") != 0) {
        if (n == FK_MAX_COLS) return -1;
        const int col = get_field_no(t, tok);
        if (col < 0) return -1;
        cols[n++] = col;
    }
    return tok ? n : -1;
}

bool resolve_fk(const CataTable* t, const CataTable* ref, const char* define, StatFk& fk) {
    int pos = 0;
    int n = -1;
    const int level = ex_run([&] {
        n = fk_list(t, define, &pos, fk.local);
        if (n > 0 && fk_list(ref, define, &pos, fk.ref) != n) n = -1;
    });
    fk.n = level == 0 && n > 0 ? n : 0;
    return fk.n > 0;
}

// Sets the one unknown column of cols (when all others are known) so that
// the product of the columns' dispersions equals total.
void solve_unknown(CataTable* t, const int32_t* cols, int n, double total) {
    const double rows = static_cast<double>(t->row_num);
    double product = 1.0;
    int known = 0;
    int unknown = -1;
    for (int i = 0; i < n; ++i) {
        const CataField& c = t->cols[cols[i]];
        if (c.repet_rate != 0.0) {
            product *= rows / c.repet_rate;
            ++known;
        } else if (c.dispersion != 0.0) {
            product *= c.dispersion;
            ++known;
        } else {
            unknown = cols[i];
        }
    }
    if (unknown < 0 || known != n - 1 || product <= 0.0) return;
    CataField& u = t->cols[unknown];
    u.dispersion = total / product;
    u.repet_rate = rows / u.dispersion;
}

bool unique_index(const CataIndex* ci) {
    if (!(ci->is_unique || ci->is_primary)) return false;
    for (int i = 0; i < ci->field_num; ++i)
        if (ci->items[i].expr) return false;
    return true;
}

}  // namespace

void each_stat_fk(CataTable* t, const std::function<void(CataTable*, const StatFk&)>& f) {
    for (int i = 0; i < t->cons_row_num; ++i) {
        const ConsRow& r = t->cons_rows[i];
        if (r.type != 'F') continue;
        StatFk fk;
        if (r.ref_table_id == static_cast<int32_t>(t->tab.id)) {
            if (resolve_fk(t, t, r.define, fk)) f(t, fk);
            continue;
        }
        ObjPin pin(static_cast<int32_t>(t->tab.db_id), r.ref_table_id);
        CataTable* ref = table_of_obj(pin.obj);
        if (ref && resolve_fk(t, ref, r.define, fk)) f(ref, fk);
    }
}

void compute_field_repeat(CataTable* t) {
    const double rows = static_cast<double>(t->row_num);
    for (int i = 0; i < t->index_count; ++i) {
        const CataIndex* ci = t->indexes[i];
        if (unique_index(ci) && ci->field_num == 1) t->cols[ci->items[0].col].repet_rate = 1.0;
    }
    each_stat_fk(t, [&](CataTable* ref, const StatFk& fk) {
        const double ratio = ref->row_num ? rows / static_cast<double>(ref->row_num) : 0.0;
        for (int k = 0; k < fk.n; ++k) {
            const double r = ref->cols[fk.ref[k]].repet_rate;
            CataField& local = t->cols[fk.local[k]];
            if (r != 0.0 && local.repet_rate == 0.0) local.repet_rate = r * ratio;
        }
    });
    each_stat_fk(t, [&](CataTable* ref, const StatFk& fk) {
        if (fk.n > 1 && ref->row_num) solve_unknown(t, fk.local, fk.n, static_cast<double>(ref->row_num));
    });
    if (t->row_num == 0) return;
    for (int i = 0; i < t->index_count; ++i) {
        const CataIndex* ci = t->indexes[i];
        if (unique_index(ci) && ci->field_num > 1) solve_unknown(t, ci->key_cols, ci->field_num, rows);
    }
}

void derive_table_rates(CataTable* t, int64_t rows) {
    for (int32_t i = 0; i < t->tab.field_num; ++i) {
        t->cols[i].repet_rate = t->cols[i].kept_repet_rate;
        t->cols[i].dispersion = t->cols[i].kept_dispersion;
    }
    // A referenced table's own count may not have been taken since its load.
    each_stat_fk(t, [&](CataTable* ref, const StatFk&) {
        if (ref != t && !ref->is_sys) ref->row_num = static_cast<int64_t>(get_table_all_row_num(ref));
    });
    t->row_num = rows;
    compute_field_repeat(t);
    t->rates_rows = rows;
}

}  // namespace zv::catalog
