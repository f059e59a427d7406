// get_default_val (stmt_default.h), on the catalog's table record.
#include "access/table/table_up.h"
#include "catalog/seq/cata_seq.h"
#include "catalog/table/cata_table.h"
#include "exec/eval/expr.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "sql/stmt/stmt_default.h"

namespace zv::sql {

namespace {

// Shared by the branches whose value is a 64-bit integer: label, clock and transaction id. It
// releases the cell first, so callers need not.
void set_i8(ZVVar* c, int64_t v) {
    var_release(c);
    var_set<int64_t>(c, v);
    c->cap |= CAP_ASSIGNED;
}

}  // namespace

void get_default_val(const Table* t, Record* r, int32_t col, const Eval* def, char* state) {
    const Field& f = t->fields[col];
    const CataField& cf = cata_table(t)->cols[col];
    ZVVar* c = &record_cells(r)[col];
    if (f.deleted) {
        // The cell's content is left untouched; only the flag changes.
        c->cap |= CAP_ASSIGNED;
    } else if (f.policy_id) {
        set_i8(c, static_cast<int64_t>(table_up(g_table_up.get_user_policy)(t->db_id, f.policy_id)));
    } else if (def) {
        // The cell may still hold an earlier value, so it is released before the expression writes
        // its result there.
        var_release(c);
        compute_expr(def, c, state);
        c->cap |= CAP_ASSIGNED;
    } else if (cf.ts_kind != TS_NONE && cf.ts_kind != 0) {
        set_i8(c, sys_time_us.load());
    } else if (f.serial) {
        const int64_t v = serial_next_val(static_cast<int32_t>(t->db_id), cf.serial_id);
        var_release(c);
        // The stored width must match the column's type: 4294967297 stays whole in a BigInt
        // column, while the cast keeps 1 for the narrower one.
        if (f.type_id == type_num(TypeID::BigInt)) var_set<int64_t>(c, v);
        else var_set<int32_t>(c, static_cast<int32_t>(v));
        c->cap |= CAP_ASSIGNED;
    } else if (f.type_id == type_num(TypeID::RowVersion)) {
        // Rows filled within one transaction get the same number.
        set_i8(c, static_cast<int64_t>(trans_id_of(curr_thd()->curr_trans)));
    } else if (!f.not_null) {
        var_release(c);
        var_set_null(c);
        c->cap |= CAP_ASSIGNED;
    }
}

}  // namespace zv::sql
