// The collection is held in a cell of the slice that owns it; members are
// read in place: a varray's cells directly, a nested table's (an object of
// the procedural runtime) through that layer's upcalls.
#include "exec/scan/func_scan.h"

#include "exec/eval/regs.h"
#include "runtime/error.h"
#include "runtime/upcall.h"
#include "types/type_obj.h"

namespace zv::exec {

using zv::types::OBJ_VARRAY;
using zv::types::PlsVarray;

struct FuncTScan::Slice {
    SliceHead h;
    ZVVar coll;     // the call's value while held; owns the collection
    bool held;      // the call ran in this execution
    int32_t size;   // the last member index
    int32_t index;  // the member last looked at
    Record* one;    // the record of one cell that shows a single value
    const Record* row;  // the record the column nodes read
};

FuncTScan::FuncTScan(Eval* call_, bool objects_, const char* text_, Eval** targets_, int32_t target_count_,
                     Eval* filter_, uint16_t step_, uint8_t side_)
    : TabScan(SCAN_FUNC, targets_, target_count_, filter_, step_, side_), call(call_), objects(objects_), text(text_) {
    reserve_slice(sizeof(Slice));
}

FuncTScan::Slice* FuncTScan::slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }

void FuncTScan::init(char* state) { init_slice(state); }

namespace {

const PlsVarray* as_varray(const ZVVar* coll) {
    const auto* obj = static_cast<const zv::types::PlsObj*>(coll->v.ptr);
    return obj->tag == OBJ_VARRAY ? reinterpret_cast<const PlsVarray*>(obj) : nullptr;
}

void need_collections() {
    if (!g_pl_up.coll_size || !g_pl_up.coll_member) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
}

}  // namespace

bool FuncTScan::begin(char* state) {
    if (begin_blocked(state)) return true;
    Slice* s = slice(state);
    head(state)->eod = 0;
    if (!s->held) {
        var_release(&s->coll);
        s->coll = ZVVar{};
        compute_expr(call, &s->coll, state);
        s->held = true;
        s->size = 0;
        if (!var_is_null(&s->coll)) {
            // The analysis let only collection results through.
            if (!(s->coll.len & VAR_OBJ) || !s->coll.v.ptr) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
            if (const PlsVarray* a = as_varray(&s->coll)) {
                s->size = a->slots;
            } else {
                need_collections();
                s->size = g_pl_up.coll_size(s->coll.v.ptr);
            }
        }
    }
    if (!s->one) s->one = new_record(curr_mem(), 1);
    record_cells(s->one)[0] = ZVVar{};
    s->index = 0;
    s->row = nullptr;
    return s->size > 0;
}

bool FuncTScan::end_rows(char* state) {
    head(state)->eod = 1;
    release_cells(state);
    return false;
}

// The row of member index; null when the member is deleted, or is a NULL
// record.
const Record* FuncTScan::member_row(Slice* s, int32_t index) const {
    const ZVVar* cell;
    if (const PlsVarray* a = as_varray(&s->coll)) cell = &zv::types::varray_cells(const_cast<PlsVarray*>(a))[index - 1];
    else cell = g_pl_up.coll_member(s->coll.v.ptr, index);
    if (!cell) return nullptr;
    if (!objects) {
        // Shown by reference: the collection keeps owning the value.
        var_head_copy(&record_cells(s->one)[0], cell);
        return s->one;
    }
    if (var_is_null(cell)) return nullptr;
    if (!(cell->len & VAR_OBJ) || !cell->v.ptr) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    // A record object is laid out as a row in memory: its cells follow a
    // head of the same size.
    return static_cast<const Record*>(cell->v.ptr);
}

bool FuncTScan::next(char* state) {
    if (next_ended(state)) return end_rows(state);
    Slice* s = slice(state);
    for (;;) {
        if (s->index >= s->size) return end_rows(state);
        const Record* row = member_row(s, ++s->index);
        if (!row) continue;
        EvalRegs& regs = eval_regs();
        s->row = row;
        regs.record = row;
        regs.srow = nullptr;
        regs.stamp = nullptr;
        if (filter && !filter_passes(filter, state)) continue;
        eval_targets(state);
        return true;
    }
}

void FuncTScan::stop(char* state) {
    Slice* s = slice(state);
    // The register must not point into the collection once it is freed.
    if (s->row && eval_regs().record == s->row) eval_regs().record = nullptr;
    s->row = nullptr;
    if (s->one) record_cells(s->one)[0] = ZVVar{};
    var_release(&s->coll);
    s->coll = ZVVar{};
    s->held = false;
    s->size = 0;
    s->index = 0;
}

void FuncTScan::clean(char* state) {
    stop(state);
    free_cells(state);
}

}  // namespace zv::exec
