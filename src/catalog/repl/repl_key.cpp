/*
 * Chooses the index for matching rows in one pass over the table's indexes, keeping the best score
 * so far; a serial policy column ends the pass at once, even after a primary key was kept.
 */
#include "catalog/repl/repl_key.h"

#include "catalog/index/cata_index.h"
#include "catalog/table/cata_table.h"

namespace zv::catalog {

namespace {

constexpr int32_t MAX_MATCH_KEYS = 9;

// Rows are matched by column values: a function key cannot be.
bool plain_keys(const CataIndex* ci) {
    for (int k = 0; k < ci->idx.key_num; ++k)
        if (ci->idx.keys[k] < 0) return false;
    return ci->idx.key_num > 0;
}

}  // namespace

const CataIndex* get_unique_index(const CataTable* t) {
    const CataIndex* best = nullptr;
    int best_score = 0;
    for (int32_t i = 0; i < t->index_count; ++i) {
        const CataIndex* ci = t->indexes[i];
        if (!ci || !ci->usable || !(ci->is_primary || ci->is_unique) || !plain_keys(ci)) continue;
        const int k = ci->idx.key_num;
        if (k == 1) {
            const Field& f = t->tab.fields[ci->idx.keys[0]];
            if (f.serial && f.policy_id) return ci;
        }
        if (k > MAX_MATCH_KEYS) continue;
        // A primary key of 9 columns scores 110 and a one-column unique index 90, so a usable
        // primary key within the limit beats any scored unique index.
        const int score = (ci->is_primary ? 100 : 0) + (10 - k) * 10;
        if (score > best_score) {
            best = ci;
            best_score = score;
        }
    }
    return best;
}

}  // namespace zv::catalog
