// The operator framework. A planned statement is a tree of plan operators,
// objects of subclasses of Scan that an execution never changes (the
// keep-block flags aside); everything that changes while a plan runs lives
// in one zero-filled state buffer per execution, in which each operator
// owns the slice that starts at its state offset. Slices are reserved at
// construction from the constructing thread's state counter: the planner
// brackets the construction of a tree with start_plan_state and
// end_plan_state, whose result is the size of the buffer each execution
// allocates.
//
// The driver calls init on the root once, then begin, then next until it
// answers false, pause between fetches when rows are handed out in
// batches, stop at the end, and clean when the buffer outlives the
// execution; each operator drives its children the same way. After next
// answers true the current row is in the operator's output cells (the
// slice head's cells); parents read child columns from there by reference
// (EV_SCAN_DATA).
//
// An execution runs on one thread; errors are raised, and operators catch
// none. Operators are allocated zero-filled in the plan's memory context
// (new_scan) and go with it.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "exec/eval/expr.h"
#include "exec/eval/node.h"
#include "runtime/mem.h"

namespace zv::exec {

// Operator tags.
enum ScanTag : uint32_t {
    SCAN_USEQ = 800,  // store-level sequential cursor
    SCAN_UIDX = 801,  // store-level fetch cursor of the index scans
    SCAN_UISRC = 802, // store-level row source of index builds
    SCAN_SEQ = 805,
    SCAN_ISRC = 806,
    SCAN_BTIDX = 807,
    SCAN_RTIDX = 808,
    SCAN_TID = 809,
    SCAN_FTIDX = 810,
    SCAN_IOT = 812,   // index-organized table, in full or by key ranges
    SCAN_BMPIDX = 815,
    SCAN_NEST_JOIN = 817,
    SCAN_HASH_JOIN = 818,
    SCAN_INDEX_JOIN = 819,
    SCAN_MERGE_JOIN = 820,
    SCAN_SUBQRY = 822,
    SCAN_HASH_LINK = 823,
    SCAN_INDEX_LINK = 824,
    SCAN_HASH_GROUP = 826,
    SCAN_REMOTE = 830,
    SCAN_HEAP_FILE = 832,
    SCAN_TEXT_FILE = 833,
    SCAN_VTAB = 834,
    SCAN_SYNC = 835,  // change capture (no tag of its own in the wire plans)
    SCAN_FUNC = 836,  // table function (835 in the wire plans, taken above)
};

// Join kinds.
enum JType : int32_t { JOIN_INNER = 0, JOIN_LEFT = 1, JOIN_FULL = 2, JOIN_RIGHT = 3, JOIN_UNION = 4 };

// The head of every slice; the operator's own fields follow it.
struct SliceHead {
    uint32_t word;       // free for the operator (table scans: the command id)
    uint32_t rows;       // next calls since begin: the source of ROWNUM
    uint8_t null_row;    // every column read from the output reads as NULL
    uint8_t eod;         // next answers false at once
    ZVVar* cells;        // the current output row, target count cells
};

class Scan {
public:
    uint32_t tag;
    int32_t state_off;
    int32_t target_count;
    int32_t output_count;
    uint16_t degree;
    uint16_t step;
    uint8_t side;
    uint8_t keep_block;
    uint8_t update;
    uint8_t cur_version;
    double est_rows;
    double cost;
    Eval** targets;
    Eval** outputs;
    Eval* join_cond;
    Eval* filter;
    Eval* out_filter;

    virtual void init(char* state) { (void)state; }
    virtual bool begin(char* state) { return (void)state, false; }
    virtual bool next(char* state) { return (void)state, false; }
    virtual bool isdel(char* state) { return (void)state, false; }
    virtual bool marked(char* state) { return (void)state, false; }
    virtual void mark(char* state) { (void)state; }
    virtual void label(char* state) { (void)state; }
    virtual void rewind(char* state) { (void)state; }
    virtual void pause(char* state) { (void)state; }
    virtual void stop(char* state) { (void)state; }
    virtual void clean(char* state) { (void)state; }
    virtual bool is_tab_scan() const { return false; }
    // Builds the subtree's ejectors for a parallel plan; the number that
    // will send rows to the consumer, 0 when the operator cannot run in
    // parallel. No operator has a parallel form before the cluster exists.
    virtual uint16_t run(char* state) { return (void)state, 0; }

    SliceHead* head(char* state) const { return reinterpret_cast<SliceHead*>(state + state_off); }
    // Evaluates target i into output cell i, in order. Inline: every row
    // an operator produces passes here.
    void eval_targets(char* state) { compute_exprs(targets, target_count, head(state)->cells, state); }

protected:
    Scan(uint32_t tag, Eval** targets, int32_t target_count, Eval* filter, uint16_t step, uint8_t side);
    // Reserves the operator's own slice (head included) of size bytes from
    // the thread's state counter; called by the concrete constructor after
    // the embedded cursors reserved theirs.
    void reserve_slice(uint32_t size);
    // Zeroes the own slice and allocates the output cells.
    void init_slice(char* state);
    // The start every begin shares: rows produced := 0; a constant filter
    // that is not TRUE sets the end-of-data flag and answers true (no rows).
    // Inline, as next_ended: every begin and every row pass here.
    bool begin_blocked(char* state) {
        head(state)->rows = 0;
        return filter && eval_tag(filter) == EV_CONST && const_filter_blocks(state);
    }
    // Counts the call; true when the end-of-data flag is set.
    bool next_ended(char* state) {
        SliceHead* h = head(state);
        ++h->rows;
        return h->eod != 0;
    }
    // The cancel test of the operators that work long per row: a cancelled
    // request stops the operator and raises ERR_ABORT (level 19).
    void check_cancel(char* state);
    // begin_blocked's test of a constant filter.
    bool const_filter_blocks(char* state);
    // Releases the output cells' objects and buffers and clears them.
    void release_cells(char* state);
    // release_cells, then the cell array itself.
    void free_cells(char* state);

    uint32_t slice_size = 0;
};

class TabScan : public Scan {
public:
    bool is_tab_scan() const override { return true; }

protected:
    using Scan::Scan;
};

// Wraps a planned sub-query: its targets are expressions over the
// sub-plan's output, its filter an optional condition on them. A FROM
// sub-query's own OFFSET and LIMIT (limit -1: none) cut the sub-plan's
// rows before the filter, which is the outer query's condition on them.
class SubQry : public Scan {
public:
    Scan* sub;
    int64_t limit = -1;
    int64_t offset = 0;

    SubQry(Scan* sub, Eval** targets, int32_t target_count, Eval* filter);
    void init(char* state) override;
    bool begin(char* state) override;
    bool next(char* state) override;
    void pause(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

private:
    bool next_sub_row(char* state);
};

// Builds an operator zero-filled in ctx.
template <class S, class... A>
S* new_scan(MemCtx* ctx, A&&... a) {
    static_assert(std::is_trivially_destructible_v<S>, "operators are released with their context");
    return new (mc_alloc0(ctx, sizeof(S))) S(std::forward<A>(a)...);
}

// Brackets the construction of a plan tree: saves the thread's state
// counter and sets it to 0; end_plan_state answers the state size of the
// tree built since and restores the saved counter, so planning may nest.
uint32_t start_plan_state();
uint32_t end_plan_state(uint32_t saved);

}  // namespace zv::exec
