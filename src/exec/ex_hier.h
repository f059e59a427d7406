// The level-tree operator of hierarchical queries (CONNECT BY / START
// WITH / LEVEL). begin reads the whole input, packing per row LEVEL (0)
// and the column expressions, hashes the rows on the link column, takes
// the roots (the rows START WITH accepts, every row without it) as level
// 1 and then, level by level, each parent's children: the unvisited rows
// whose link value has the same bytes as the parent's prior value. A row
// is produced at most once, so a cycle ends where it meets a produced
// row. next returns the rows level by level: the roots in arrival order,
// then each level grouped by parent in the previous level's order,
// siblings in reverse arrival order. Everything stays in memory.
#pragma once

#include "exec/exec_scan.h"

namespace zv::exec {

constexpr uint32_t SCAN_LEVEL_TREE = 839;

class LevelTree : public Scan {
public:
    Scan* child;
    Eval** columns;        // columns 1 .. n of the stored rows, over the child's row
    int32_t column_count;
    int32_t prior_col;     // 1 .. n: the parent row's side of the equality
    int32_t link_col;      // 1 .. n: the child row's side
    bool connect;          // without it only the roots are produced
    Eval* start;           // over this operator's output cells, or null

    // target count = column_count + 1; column 0 is LEVEL.
    LevelTree(Scan* child, Eval** columns, int32_t column_count, int32_t prior_col, int32_t link_col, bool connect);

    void init(char* state) override;
    bool begin(char* state) override;
    bool next(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

private:
    struct Slice;
    Slice* slice(char* state) const;
};

}  // namespace zv::exec
