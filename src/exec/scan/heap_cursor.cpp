/*
 * Starts heap scans for the cursors and ties the row being tested to the evaluator's registers.
 * begin_heap_cursor fills a RowTest and passes it to the scan with test_row, which judges a row by
 * the fast filter form or else by the general evaluator. The last functions find a partition's
 * chain in its table.
 */
#include "exec/scan/heap_cursor.h"

#include "access/gstore/gstore_node.h"
#include "access/store/store.h"
#include "access/table/table.h"
#include "exec/exec_unsupported.h"
#include "exec/eval/expr.h"
#include "exec/eval/expr_fast.h"
#include "exec/eval/regs.h"
#include "runtime/error.h"
#include "txn/trans/trans.h"

namespace zv::exec {

namespace {

bool test_row(const uint8_t* row, uint32_t, void* arg) {
    auto* t = static_cast<RowTest*>(arg);
    // A fast form reads the row where it lies; the registers, which the
    // cursor points at the row it yields, are needed only by the general
    // evaluator.
    if (t->fast) {
        const int truth = fast_filter_truth_on(t->fast, row_srow(row), t->state);
        // Only 1 passes the row; a negative result leaves the decision to the general filter
        // below.
        if (truth >= 0) return truth == 1;
    }
    const HeapScan& hs = *t->scan;
    const Store* st = hs.store;
    set_row_regs(row,
                 make_rowpos(st->gsto_no ? st->gsto_no : st->store_no, static_cast<uint16_t>(hs.blk),
                             static_cast<uint16_t>(hs.slot)),
                 t->rowid);
    return filter_passes(t->filter, t->state);
}

}  // namespace

// The registers keep pointers to row and slot, not copies, so both must outlive their use;
// forget_row_regs undoes this.
void set_row_regs(const uint8_t* row, uint64_t pos, RowId& slot) {
    EvalRegs& regs = eval_regs();
    regs.srow = row_srow(row);
    slot = RowId{pos, 0};
    regs.rowid = &slot;
    regs.stamp = row;
}

// Clears a register only while it still points at this cursor's own row or slot, so what another
// cursor has set since stays.
void forget_row_regs(const std::vector<uint8_t>& row, const RowId& slot) {
    EvalRegs& regs = eval_regs();
    if (!row.empty() && regs.srow == row_srow(row.data())) regs.srow = regs.stamp = nullptr;
    if (regs.rowid == &slot) regs.rowid = nullptr;
}

void clear_pending_error() {
    Thd* thd = curr_thd();
    thd->err.row = NO_ERR;
    thd->err.level = 0;
    thd->err.code = 0;
}

bool begin_heap_cursor(Held<HeapScan>*& scan, RowTest& test, uint16_t node, uint32_t store, const Eval* filter,
                       char* state, bool update, bool cur_version, SliceHead* h) {
    if (node != gsto_self()) need_cluster();
    Store* st = get_store(store);
    if (!st) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    if (!scan) scan = Held<HeapScan>::take();
    HeapScan& hs = scan->obj;
    // The tag is tested before the cast, as only an EV_OPER node is an OperNode.
    const auto* fast = filter && eval_tag(filter) == EV_OPER && static_cast<const OperNode*>(filter)->fast
                           ? static_cast<const OperNode*>(filter)
                           : nullptr;
    test = RowTest{filter, fast, state, &hs, RowId{}};
    // The scan is given the address of test, so the caller must keep it in place while the scan
    // runs.
    if (heap_scan_begin(hs, st, update, filter ? test_row : nullptr, &test) == HEAP_SCAN_MOVED) {
        SetErr(LV_ERROR, ERR_STORE_MOVED);
        h->eod = 1;
        return false;
    }
    // A locking cursor reads the current versions already.
    if (cur_version && !update) hs.all_versions = true;
    return true;
}

int32_t parti_count(const Table* t) { return t->parti_type ? t->parti_num : 1; }
int32_t subparti_count(const Table* t) { return t->subparti_type && t->subparti_num > 0 ? t->subparti_num : 1; }

uint32_t chain_head(const Table* t, int32_t parti, int32_t subparti) {
    // Chains lie partition by partition: with 4 subpartitions each, partition 2, subpartition 1 is
    // entry 2 * 4 + 1 = 9. Both numbers count from 0 and are not checked here.
    return t->first_gstores[parti * subparti_count(t) + subparti];
}

}  // namespace zv::exec
