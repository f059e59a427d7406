// The window operator: computes the windowed functions of a query (ROW_
// NUMBER, RANK, DENSE_RANK, NTILE, LEAD, LAG, FIRST_VALUE, LAST_VALUE and
// aggregates over a window). begin reads the whole input into memory; each
// window group (the functions sharing one PARTITION BY and ORDER BY) gets
// one sorted copy of the rows, over which every function of the group is
// computed for every row; the results are put back into arrival order.
// next then returns the input rows in arrival order, each row's window
// values first (group by group, function by function), then its
// pass-through columns.
//
// Everything stays in memory: there is no work-memory limit and no
// spilling. Partition boundaries and RANK ties compare key bytes (two
// NULLs are equal); RANGE bounds compare by the key type's comparison.
#pragma once

#include "access/sort/sort.h"
#include "exec/exec_scan.h"
#include "types/type_var.h"

namespace zv::exec {

constexpr uint32_t SCAN_WINDOW = 838;

// Frame offsets, in rows from the current row; 0 is the current row.
constexpr int32_t WIN_UNBOUNDED_PRECEDING = -2147483647;
constexpr int32_t WIN_UNBOUNDED_FOLLOWING = 2147483647;

enum WinKind : int32_t {
    WIN_ROW_NUMBER = 1,
    WIN_RANK = 2,
    WIN_DENSE_RANK = 3,
    WIN_NTILE = 4,
    WIN_LEAD = 5,
    WIN_LAG = 6,
    WIN_FIRST_VALUE = 7,
    WIN_LAST_VALUE = 8,
    WIN_AGGR = 9,
};

struct WinFuncDesc {
    int32_t arg;         // 1-based position of the argument among the group's expressions; 0 none
    int32_t order_col;   // the first ORDER BY key's column in the sorted row
    int32_t kind;        // WinKind
    const Aggre* aggre;  // WIN_AGGR
    int32_t frame_start;
    int32_t frame_end;
    int32_t offset;      // LEAD, LAG
    int32_t buckets;     // NTILE
    ZVVar default_value; // LEAD, LAG; NULL when not given
    // A RANGE frame: the bounds are added to the current key with bound_op
    // (a PRECEDING bound is negative); both absent for a ROWS frame.
    bool has_range;
    ZVVar range_start;
    ZVVar range_end;
    OpFn bound_op;
    RawCmpFn key_cmp;    // the first ORDER BY key's comparison
    bool distinct;       // WIN_AGGR
};

struct WindowGroup {
    Eval** exprs;          // partition keys, ORDER BY keys, then the functions' arguments
    const CmpItem* keys;   // chained; column k + 1 is expression k
    WinFuncDesc* funcs;
    int32_t expr_count;
    int32_t func_count;
    int32_t part_count;
    int32_t sort_flag;     // partition + ORDER BY key count; 0: one partition in input order
};

class Window : public Scan {
public:
    Scan* child;
    int32_t input_count;
    Eval** inputs;         // the pass-through columns, over the child's row
    int32_t group_count;
    WindowGroup* groups;

    // target count = every group's functions + input_count.
    Window(Scan* child, Eval** inputs, int32_t input_count, WindowGroup* groups, int32_t group_count);

    void init(char* state) override;
    // Reads the input and computes every function; true also for no rows.
    bool begin(char* state) override;
    bool next(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

private:
    struct Slice;
    struct GroupState;
    struct Wksp;
    Slice* slice(char* state) const;
    void process_wind_grp(char* state, int32_t g);
    void compute_parti_range(char* state, int32_t g, int32_t r);
    void compute_wind_range(char* state, int32_t g, int32_t f, int32_t r, Wksp* ws);
    void compute_wind_value(char* state, int32_t g, int32_t f, int32_t r, Wksp* ws, ZVVar* out);
};

}  // namespace zv::exec
