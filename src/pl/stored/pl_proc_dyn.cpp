// Routines reached by text at run time (pl/pl_routine.h): a stored routine
// named by a computed name (DYNA_EXEC), and a TSQL text run with declared
// parameters as a temporary procedure (DYNA_TSQL, SP_EXECUTESQL).
#include "pl/stored/pl_proc_entry.h"

#include <string>
#include <vector>

#include "pl/code/pl_dyn_words.h"
#include "pl/compile/pl_compile.h"
#include "pl/run/pl_cell.h"
#include "pl/run/pl_exec.h"
#include "pl/run/pl_frame.h"
#include "pl/stored/pl_proc_call.h"
#include "pl/stored/pl_stored.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_base.h"
#include "sql/nodes/sql_nodes.h"
#include "types/type_conver.h"
#include "types/type_table.h"

namespace zv::pl {

using namespace zv::sql;

namespace {

// Argument cells made for a call, released on every way out.
struct ArgCells {
    std::vector<ZVVar> cells;
    explicit ArgCells(size_t n) : cells(n) {}
    ~ArgCells() {
        for (ZVVar& c : cells) cell_clear(&c);
    }
    ArgCells(const ArgCells&) = delete;
    ArgCells& operator=(const ArgCells&) = delete;
};

// The pushed arguments of a temporary procedure: the caller's cells
// borrowed onto the value stack above the running activation.
struct Pushed {
    PlArea* area;
    ZVVar* st;
    int32_t top;
    Pushed(Thd* thd, const ZVVar* args, int32_t n) : area(pl_area(thd)), st(pl_stack(thd)), top(area->ex.stack_top) {
        if (top + n >= PL_STACK_CELLS - 1) rk_throw(LV_ERROR, ERR_FUNC_STACK_OV);
        for (int32_t i = 0; i < n; ++i) {
            st[top + i] = ZVVar{};
            if (args[i].len & VAR_REF) st[top + i] = args[i];  // a reference stays one
            else cell_borrow(&st[top + i], &args[i]);
        }
        area->ex.stack_top = top + n;
    }
    ~Pushed() {
        for (int32_t i = top; i < area->ex.stack_top; ++i) cell_clear(&st[i]);
        area->ex.stack_top = top;
    }
    Pushed(const Pushed&) = delete;
    Pushed& operator=(const Pushed&) = delete;
};

}  // namespace

void dyna_exec(const char* name, ZVVar* pairs, int32_t n, ZVVar* result) {
    Thd* thd = curr_thd();
    const StoredProc* p = open_stored_proc(static_cast<int32_t>(thd->db_id), 0, name);
    if (!p) rk_throw(LV_ERROR, ERR_JOB_PROC_OPEN, name);
    // The right first: nothing of the call is made for a caller who may
    // not run it.
    check_execute(p);
    if (has_row_type(p)) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    if (p->arg_count != n) rk_throw(LV_ERROR, ERR_CALL_ARG_COUNT, name);
    ArgCells args(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        ZVVar* v = &pairs[2 * i];
        ZVVar* cell = &args.cells[static_cast<size_t>(i)];
        const auto from = static_cast<TypeID>(static_cast<uint32_t>(pairs[2 * i + 1].v.i32) & DYN_BIND_TYPE);
        const RoutineParam& a = p->args[i];
        if (v->len & VAR_REF) {
            // An OUT bind: the formal reads and writes the variable.
            *cell = *v;
            continue;
        }
        if (from == a.type->type_id || var_is_null(v)) {
            cell_borrow(cell, v);
            continue;
        }
        ZVVar src{};
        var_head_copy(&src, v);
        if (!can_convert(from, -1, a.type->type_id, -1) || !convert_data(&src, from, cell, a.type->type_id, -1))
            rk_throw(LV_ERROR, ERR_INTO_VALUE_TYPE);
    }
    ZVVar value{};
    struct Value {
        ZVVar* v;
        ~Value() { cell_clear(v); }
    } drop{&value};
    run_stored(p, args.cells.data(), n, &value);
    // The status is an INTEGER: a function's value converted, NULL for a
    // procedure.
    if (p->ret_type && !var_is_null(&value) && p->ret_type->type_id != TypeID::Integer) {
        ZVVar src{};
        var_head_copy(&src, &value);
        ZVVar status{};
        if (!convert_data(&src, p->ret_type->type_id, &status, TypeID::Integer, -1))
            rk_throw(LV_ERROR, ERR_INTO_VALUE_TYPE);
        cell_clear(&value);
        value = status;
    }
    *result = value;
    value = ZVVar{};
}

void exec_tsql(const char* sql, const char* decl, ZVVar* args, int32_t n) {
    Thd* thd = curr_thd();
    std::string text = "Create Procedure TempProc ";
    if (decl) text.append(decl).append(" ");
    text.append("AS ").append(sql);
    char* saved_text = thd->request_text;
    struct Text {
        Thd* thd;
        char* saved;
        ~Text() { thd->request_text = saved; }
    } restore{thd, saved_text};
    thd->request_text = text.data();
    // The temporary procedure's text has no bound parameters of its own.
    ParamsBack hidden(thd);
    thd->params = nullptr;
    thd->param_count = 0;
    List* stmts = parse_str(text, false, DIALECT_TSQL);
    Node* first = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    if (!first || !is_a<CreProcedureStmt>(first)) rk_throw(LV_ERROR, ERR_PARSE);
    ProcDef* def = as_a<CreProcedureStmt>(first)->routine;
    const uint32_t user = thd->user_id, schema = thd->schema_id;
    Procedure* p = compile_routine(def, nullptr, 0);
    thd->user_id = user;
    thd->schema_id = schema;
    if (thd->err.parse_errors) {
        clear_parse_errors(thd);
        rk_throw(LV_ERROR, ERR_DYN_TSQL_FAIL);
    }
    if (p->arg_count != n) rk_throw(LV_ERROR, ERR_CALL_ARG_COUNT, "SP_EXECUTESQL");
    int32_t i = 0;
    for (List* l = def->args; l; l = lnext(l), ++i) {
        const FuncArg* a = as_a<FuncArg>(static_cast<Node*>(lfirst(l)));
        const TType* t = a->type_name ? a->type_name->ttype : nullptr;
        if (!t || type_num(t->type_id) != args[n + i].v.i32) rk_throw(LV_ERROR, ERR_CALL_ARG_TYPES, "SP_EXECUTESQL");
    }
    p->name = "TempProc";
    p->tsql = 1;
    Pushed pushed(thd, args, n);
    ZVVar result{};
    call_user_func(p, &result, 0);
    cell_clear(&result);
}

}  // namespace zv::pl
