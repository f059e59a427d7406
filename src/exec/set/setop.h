// Set operations over two inputs whose rows have the same columns (of the
// same types): UNION ALL streams the left input and then the right one;
// UNION, INTERSECT and EXCEPT (with or without ALL) keep the left rows in a
// hash table with two counts per distinct row, how often the left input and
// how often the right input delivered it, and deliver each row as often as
// the kind asks: UNION once, INTERSECT once when both counts are positive
// (ALL: the smaller count), EXCEPT once when the right count is zero (ALL:
// the left count less the right one, if positive).
//
// Rows match by their types' comparisons (exec/hash_tab.h): NUMERIC 1.0
// and 1.00 are one value, a case-insensitive collation matches without
// regard to case, and NULL matches NULL. When the table outgrows its memory
// every row goes to the partition files by hash (the right input's rows of
// INTERSECT and EXCEPT to the probe files), and each partition is loaded
// back alone, its duplicates merged and the right rows counted then; equal
// rows hash alike, so they meet in one partition. The hashing kinds deliver
// in bucket order, partition by partition: no sort order.
#pragma once

#include "access/sort/sort.h"
#include "exec/exec_scan.h"
#include "exec/hash_tab.h"

namespace zv::exec {

constexpr uint32_t SCAN_SETOP = 821;

// The kinds, as the analysis numbers them.
enum SetOpKind : uint32_t { SETOP_KIND_UNION = 1, SETOP_KIND_INTERSECT = 2, SETOP_KIND_EXCEPT = 3 };

class SetOper : public Scan {
public:
    Scan* left;
    Scan* right;
    uint32_t kind;
    bool all;
    Eval** right_cols;     // the right input's columns (the targets read the left one's)
    const CmpItem* match;  // one ascending key per column; null for UNION ALL

    // The output columns are the left input's; both inputs deliver their
    // columns in types (the left input's target count of them). A hashing
    // kind over a column type without a comparison raises ERR_NO_COMP_FUNC.
    SetOper(MemCtx* ctx, Scan* left, Scan* right, const TypeID* types, uint32_t kind, bool all, uint16_t step = 0,
            uint8_t side = 0);

    void init(char* state) override;
    // Hashing kinds read both inputs and build the table here (false when
    // no row qualifies: INTERSECT and EXCEPT then leave the right input
    // unread); UNION ALL begins the left input, else the right one.
    bool begin(char* state) override;
    bool next(char* state) override;
    void pause(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

private:
    struct Slice;
    Slice* slice(char* state) const;
    bool begin_union_all(char* state);
    bool next_union_all(char* state);
    // Adds the current row of input (its columns cols) to the table.
    void add_row(char* state, Eval* const* cols, bool from_left);
    // Counts the current right row against the table (INTERSECT, EXCEPT).
    void count_right(char* state);
    // Loads partition k: merges its duplicates and counts its right rows.
    void load_parti(char* state, uint32_t k);
    // How many times the stored row is delivered.
    int64_t copies(const uint8_t* row) const;
};

Scan* new_set_oper(MemCtx* ctx, Scan* left, Scan* right, const TypeID* types, uint32_t kind, bool all);

}  // namespace zv::exec
