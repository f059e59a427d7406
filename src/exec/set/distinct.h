// Duplicate removal for SELECT DISTINCT, in two forms. Both match rows by
// their types' comparisons: NUMERIC 1.0 and 1.00 are one value, a
// case-insensitive collation's keys match without regard to case, NULL
// matches NULL, and the empty string stays apart from NULL.
//
// Distinct hashes: each input row is evaluated, hashed by its values'
// equality (exec/hash_tab.h) and kept only when no matching row is in its
// chain yet. When the table outgrows its memory every row goes to the
// partition files by hash, duplicates included, and each partition is
// loaded back alone and its duplicates dropped then; identical rows hash
// alike, so they always meet in one partition. Rows come in bucket order,
// partition by partition: no sort order.
//
// The sort form is an OrderBy with the DISTINCT flag whose keys name every
// column (make_distinct_keys); with an ORDER BY on some of the columns the
// others become trailing keys, so the result keeps the ORDER BY's order
// and is still free of duplicates.
#pragma once

#include "access/sort/sort.h"
#include "exec/exec_scan.h"
#include "exec/hash_tab.h"

namespace zv::exec {

constexpr uint32_t SCAN_DISTINCT = 829;

class Distinct : public Scan {
public:
    Scan* child;
    uint32_t buckets;      // the in-memory table's bucket count
    const CmpItem* match;  // one ascending key per column: how rows match

    // n expressions over the child's row; rows is the planner's estimate,
    // held to 200 .. 1048576 buckets. A column type without a comparison
    // raises ERR_NO_COMP_FUNC.
    Distinct(MemCtx* ctx, Scan* child, Eval** exprs, int32_t n, uint32_t rows, uint16_t step = 0, uint8_t side = 0);

    void init(char* state) override;
    // Builds the table (false when the child has no rows); a later begin
    // without stop neither rebuilds nor restarts.
    bool begin(char* state) override;
    bool next(char* state) override;
    void pause(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

    bool prepare(char* state);

private:
    struct Slice;
    Slice* slice(char* state) const;
    // Loads partition k and unlinks the duplicates in each of its chains.
    void parti_distinct(char* state, uint32_t k);
};

// A copy of the chain keys (may be null) in ctx followed by an ascending
// key for every one of the n columns it does not name, each with the
// comparison of its expression's result type. A type without one raises
// ERR_NO_COMP_FUNC naming it.
CmpItem* make_distinct_keys(MemCtx* ctx, const CmpItem* keys, Eval* const* exprs, int32_t n);

// SELECT DISTINCT over n expressions of the child's row, by hashing.
Scan* new_distinct(MemCtx* ctx, Scan* child, Eval** exprs, int32_t n, uint32_t rows);

}  // namespace zv::exec
