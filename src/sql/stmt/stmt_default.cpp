// Column defaults: the stored text compiled (parse_default_val,
// plan_own_default), then the value a column takes when an INSERT gives
// none (get_default_val).
#include "sql/stmt/stmt_default.h"

#include <string>

#include "access/table/table_up.h"
#include "catalog/seq/cata_seq.h"
#include "catalog/table/cata_table.h"
#include "exec/eval/expr.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/node_list.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "sql/analyze/an_const.h"
#include "sql/analyze/an_select.h"
#include "sql/analyze/an_tree.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/pl_regs.h"

namespace zv::sql {

namespace {

// Stores a 64-bit value the column makes itself. The old content is released before it is
// overwritten, and the flag is or-ed in, so other bits of cap stay.
void set_i8(ZVVar* c, int64_t v) {
    var_release(c);
    var_set<int64_t>(c, v);
    c->cap |= CAP_ASSIGNED;
}

}  // namespace

Eval* parse_default_val(MemCtx* ctx, const char* text, const TType* type, int32_t mod) {
    if (!text || !*text) return nullptr;
    // The prefix lets the ordinary grammar read a bare expression: 5 is parsed as SELECT 5; and
    // comes back as one statement with one target.
    const std::string sql = std::string("SELECT ") + text + ";";
    List* stmts = parse_str(sql, false, DIALECT_DEFAULT);
    if (!stmts) return nullptr;
    Node* n = static_cast<Node*>(lfirst(stmts));
    // A text such as 1; SELECT 2 parses cleanly but leaves a second list cell, which is refused
    // here before anything is analysed.
    if (lnext(stmts) || !is_a<SelectStmt>(n)) rk_throw(LV_ERROR, ERR_PARSE);
    SelectStmt* s = as_a<SelectStmt>(n);
    // These clauses could follow the expression and still make a single statement. The last test
    // refuses 1, 2, which gives two targets.
    if (s->from || s->where || s->group_by || s->having || s->order_by || s->larg || s->into_table || s->into_vars ||
        s->limit || s->offset || s->level || s->for_update || !s->targets || lnext(s->targets))
        rk_throw(LV_ERROR, ERR_PARSE);
    Query* q = parse_select(nullptr, s, ANALYSE_STATEMENT, nullptr);
    if (!q->targets) rk_throw(LV_ERROR, ERR_PARSE);
    Expr* e = as_expr(lfirst(q->targets));
    // The cast goes in before planning, so evaluation yields the column's type directly. Without a
    // type the expression keeps its own.
    if (type) e = cast_expr(e, type, mod);
    return plan_expr(ctx, e);
}

OwnDefault plan_own_default(MemCtx* ctx, const char* text, const TType* type, int32_t mod) {
    List* scans = nullptr;
    // Opened before the compile, so that the slices the sub-queries take are counted here;
    // state_size() is complete only after parse_default_val returns.
    PlanRegsScope regs(&scans);
    OwnDefault d{};
    d.expr = parse_default_val(ctx, text, type, mod);
    // Never empty, so that the state is a buffer even without sub-queries.
    if (d.expr) d.state = static_cast<char*>(mc_alloc0(ctx, regs.state_size() + 16));
    return d;
}

// The same col indexes the table's fields, the catalog's columns and the record's cells, and is
// not range-checked. Branch order matters: a label wins over a stored default, and a stored
// default over the clock or sequence.
void get_default_val(const Table* t, Record* r, int32_t col, const Eval* def, char* state) {
    const Field& f = t->fields[col];
    const CataField& cf = cata_table(t)->cols[col];
    ZVVar* c = &record_cells(r)[col];
    if (f.deleted) {
        c->cap |= CAP_ASSIGNED;
    } else if (f.policy_id) {
        set_i8(c, static_cast<int64_t>(table_up(g_table_up.get_user_policy)(t->db_id, f.policy_id)));
    } else if (def) {
        var_release(c);
        compute_expr(def, c, state);
        c->cap |= CAP_ASSIGNED;
    } else if (cf.ts_kind != TS_NONE && cf.ts_kind != 0) {
        set_i8(c, sys_time_us.load());
    } else if (f.serial) {
        const int64_t v = serial_next_val(static_cast<int32_t>(t->db_id), cf.serial_id);
        // The session remembers the full 64-bit number, before any narrowing for the column; a
        // thread may have no session.
        if (DBC* s = curr_thd()->session) s->identity = v;
        var_release(c);
        if (f.type_id == type_num(TypeID::BigInt)) var_set<int64_t>(c, v);
        else var_set<int32_t>(c, static_cast<int32_t>(v));
        c->cap |= CAP_ASSIGNED;
    } else if (f.type_id == type_num(TypeID::RowVersion)) {
        set_i8(c, static_cast<int64_t>(trans_id_of(curr_thd()->curr_trans)));
    } else if (!f.not_null) {
        // Marking the NULL as assigned tells it apart from a cell nobody filled.
        var_release(c);
        var_set_null(c);
        c->cap |= CAP_ASSIGNED;
    }
}

}  // namespace zv::sql
