// ORDER BY: OrderBy evaluates its row expressions over every input row,
// packs each result row and sorts the rows with the row layer's external
// sort (work memory from the shared pool, spilling sorted runs to
// temporary files when the pool runs dry), then delivers them in key
// order. Riding on the same pass: DISTINCT (a row that matches the row
// delivered before it is dropped), TOP n WITH TIES (after n rows, further
// rows only while they tie with the previous one on every key), and a
// LIMIT and OFFSET counted on the rows that survive DISTINCT. label and
// rewind let a parent read a stretch of the sorted result again, and with
// the marks flag a parent may mark rows.
//
// Keys: a chain of CmpItem (access/sort/sort.h) naming fields of the
// sorted row; NULLs come after every value ascending and before every
// value descending. Rows equal on every key come in no promised order.
//
// DISTINCT compares rows by the keys' own comparisons (NUMERIC 1.0 and
// 1.00 are one value; a case-insensitive key function matches 'a' and 'A')
// and fields no key names byte for byte. The planner makes every selected
// column a key (trailing ones included) so that duplicates are adjacent.
//
// Output cells refer into the sort's current row: valid until the next
// next, rewind or stop.
#pragma once

#include "access/sort/sort.h"
#include "exec/exec_scan.h"

namespace zv::exec {

constexpr uint32_t SCAN_ORDER_BY = 828;

class OrderBy : public Scan {
public:
    Scan* child;
    const CmpItem* keys;
    int32_t ties;     // n of TOP n WITH TIES, 0 none
    bool distinct;
    bool marks;       // keep one mark bit per sorted row
    int64_t limit = -1;  // rows to deliver at most, -1 no limit
    int64_t offset = 0;  // rows to skip first

    // n row expressions over the child's output (the select list, then any
    // ORDER BY expression not in it); the expressions and keys belong to
    // the plan's context.
    OrderBy(MemCtx* ctx, Scan* child, int32_t n, Eval** exprs, const CmpItem* keys, int32_t ties, bool distinct,
            bool marks, uint16_t step = 0, uint8_t side = 0);

    // Keeps only rows offset .. offset + limit - 1 of the sorted (and
    // de-duplicated) result; limit -1 keeps every row after the offset.
    void set_limit(int64_t limit, int64_t offset);

    void init(char* state) override;
    // Reads and sorts the whole input (false when the child has no rows);
    // a later begin without stop only goes back to the first row.
    bool begin(char* state) override;
    bool next(char* state) override;
    bool marked(char* state) override;
    void mark(char* state) override;
    void label(char* state) override;
    void rewind(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

    // Unpacks the current row into the output cells (all NULL when there
    // is none).
    void eval_targets(char* state);

private:
    struct Slice;
    Slice* slice(char* state) const;
    bool finish(char* state);
};

}  // namespace zv::exec
