// Firing triggers: the row layer asks whether a trigger applies to a row
// (its UPDATE OF columns) and runs it; the statement drivers run the
// statement triggers. A trigger is compiled on its first firing and kept
// with its cached table.
//
// A row trigger's NEW and OLD are records copied from the row; NEW is
// passed by reference, and after a BEFORE trigger every field the body
// changed goes back into the row about to be written, marked assigned.
#include <cstring>

#include "catalog/table/cata_table.h"
#include "pl/run/pl_cell.h"
#include "pl/run/pl_coll.h"
#include "pl/stored/pl_proc_call.h"
#include "pl/trigger/pl_trig.h"
#include "pl/trigger/pl_trig_unit.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "types/type_lob.h"
#include "types/type_udt.h"

namespace zv::pl {

namespace {

// At most this many triggers run nested on one thread.
constexpr uint32_t MAX_TRIG_DEPTH = 10;

// The triggers running on this thread, outermost first (thd->trig_depth
// of them).
thread_local const TrigRow* t_active[MAX_TRIG_DEPTH];

// The cell a record field takes from: the row's own, or for an UPDATE's
// column it does not assign, the old row's. Null: the field is NULL.
const ZVVar* source_cell(const Record* row, const Record* fallback, int32_t col) {
    if (!row || col >= row->count) return nullptr;
    const ZVVar* c = &record_cells(row)[col];
    if (fallback && !(c->cap & CAP_ASSIGNED)) return col < fallback->count ? &record_cells(fallback)[col] : nullptr;
    return c;
}

// A copy of a row's value for a record field, or back: a large-object
// value (lob) as a handle of its own, its content copied when in memory.
void copy_row_cell(ZVVar* dst, const ZVVar* src, bool lob) {
    if (lob && !var_is_null(src) && (src->len & VAR_OBJ)) return zv::types::lob_copy_to(curr_mem(), src, dst);
    copy_pl_cell(curr_mem(), dst, src);
}

// A record object of the unit's row type holding copies of the row's
// values, owned by the cell out.
void make_row(const TrigUnit* u, const Record* row, const Record* fallback, ZVVar* out) {
    PlsRecord* r = zv::types::new_udt_record(curr_mem(), u->field_num);
    *out = ZVVar{};
    out->len = VAR_NOTNULL | VAR_PTR | VAR_OBJ | 8;
    out->cap = CAP_OWNS_OBJ;
    out->v.ptr = r;
    ZVVar* cells = record_cells(r);
    for (int32_t i = 0; i < u->field_num; ++i)
        if (const ZVVar* src = source_cell(row, fallback, u->field_cols[i])) copy_row_cell(&cells[i], src, u->field_lob[i]);
}

bool same_value(const ZVVar* a, const ZVVar* b) {
    const bool an = !b || var_is_null(b);
    if (var_is_null(a) || an) return var_is_null(a) && an;
    return var_len(a) == var_len(b) && std::memcmp(var_data(a), var_data(b), var_len(a)) == 0;
}

// What a BEFORE trigger did to NEW goes into the row: each changed field,
// marked assigned.
void write_back(const TrigUnit* u, const ZVVar* holder, Record* rec, const Record* old) {
    auto* r = static_cast<PlsRecord*>(holder->v.ptr);
    const ZVVar* cells = record_cells(r);
    for (int32_t i = 0; i < u->field_num; ++i) {
        const int32_t col = u->field_cols[i];
        if (col >= rec->count || same_value(&cells[i], source_cell(rec, old, col))) continue;
        ZVVar* dst = &record_cells(rec)[col];
        var_release(dst);
        copy_row_cell(dst, &cells[i], u->field_lob[i]);
        dst->cap |= CAP_ASSIGNED;
    }
}

// The trigger on the thread's active list while it lives.
struct Active {
    Thd* thd;
    Active(Thd* t, const TrigRow* r) : thd(t) { t_active[thd->trig_depth++] = r; }
    ~Active() { --thd->trig_depth; }
    Active(const Active&) = delete;
    Active& operator=(const Active&) = delete;
};

// Cells of one call, released whatever happens to it.
struct CallCells {
    ZVVar args[5] = {};
    ZVVar new_row = {};
    ~CallCells() {
        for (ZVVar& c : args) cell_clear(&c);
        cell_clear(&new_row);
    }
};

}  // namespace

int run_trigger(const Trigger* trig, Record* rec, Record* old, int event, int) {
    auto* r = static_cast<TrigRow*>(trig->obj);
    Thd* thd = curr_thd();
    // A trigger never fires again inside its own run, directly or through
    // other triggers.
    for (uint32_t i = 0; i < thd->trig_depth && i < MAX_TRIG_DEPTH; ++i)
        if (t_active[i] == r) return 0;
    if (thd->trig_depth >= MAX_TRIG_DEPTH) rk_throw(LV_ERROR, TANTO_NEST_LEVEL, static_cast<int32_t>(MAX_TRIG_DEPTH));
    TrigUnit* u = open_trig_unit(r);
    Active active(thd, r);
    CallCells c;
    int32_t n = 0;
    if (u->row) {
        make_row(u, rec, old ? old : nullptr, &c.new_row);
        c.args[n].len = VAR_REF | VAR_PTR | VAR_NOTNULL;
        c.args[n++].v.ptr = &c.new_row;
        make_row(u, old, nullptr, &c.args[n++]);
    }
    for (int bit : {zv::access::TRIG_INSERT, zv::access::TRIG_UPDATE, zv::access::TRIG_DELETE})
        cell_set_bool(&c.args[n++], (event & bit) ? 1 : 0);
    run_unit(u->unit, c.args, n, nullptr, 1);
    if (u->row && rec && trig->time == zv::access::TRIG_BEFORE) write_back(u, &c.new_row, rec, old);
    return 1;
}

bool check_trig_cond(const Trigger* trig, Record* rec, Record* old) {
    const TrigUnit* u = open_trig_unit(static_cast<TrigRow*>(trig->obj));
    // The WHEN condition is tested inside the body; here the UPDATE OF
    // columns, of which an UPDATE must assign one.
    if (!u->col_num || !rec || !old) return true;
    for (int32_t k = 0; k < u->col_num; ++k)
        if (u->cols[k] < rec->count && (record_cells(rec)[u->cols[k]].cap & CAP_ASSIGNED)) return true;
    return false;
}

void fire_stmt_triggers(const void* table, int32_t event, int32_t time) {
    const auto* t = static_cast<const Table*>(table);
    // INSTEAD OF statement triggers run with the BEFORE ones, before the
    // first row.
    const int32_t times = time == zv::access::TRIG_BEFORE ? time | zv::access::TRIG_INSTEAD : time;
    for (int32_t i = 0; i < t->trig_num; ++i) {
        const Trigger& tr = t->trigs[i];
        if (!tr.enable || tr.type == zv::access::TRIG_ROW || !(tr.event & event) || !(tr.time & times)) continue;
        run_trigger(&tr, nullptr, nullptr, event, time);
    }
}

void free_trigger(void* unit) { free_trig_unit(static_cast<TrigUnit*>(unit)); }

}  // namespace zv::pl
