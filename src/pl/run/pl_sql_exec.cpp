// The instructions that run SQL from stored code. An embedded statement
// runs with the parameter pairs the code pushed (value, type id) as the
// thread's bound parameters, which its ":n" read; an INTO form makes a sink
// current that stores each result row (or RETURNING row) into the target
// variables, converted to their types, in the memory the code's variables
// live in. A SELECT that finds no row raises ERR_NO_DATA_FOUND afterwards,
// one that finds a second row for INTO variables ERR_MORE_DATA_FOUND at
// that row, both for the code's handlers to take.
#include "pl/run/pl_sql_exec.h"

#include <optional>
#include <vector>

#include "exec/eval/param.h"
#include "pl/run/pl_cell.h"
#include "pl/run/pl_ops.h"
#include "pl/run/pl_sql_plan.h"
#include "pl/run/pl_store.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/plan/pl_stmt.h"
#include "sql/stmt/stmt_into.h"
#include "sql/stmt/stmt_select.h"
#include "types/type_conver.h"

namespace zv::pl {

namespace {

int32_t operand(SqlRegs& r) { return static_cast<int32_t>(r.code[r.pc++]); }

void push_int(SqlRegs& r, int32_t v) {
    ZVVar* c = &r.st[r.top];
    *c = ZVVar{};
    c->len = VAR_NOTNULL | 4;
    c->v.i32 = v;
    ++r.top;
}

void push_bool(SqlRegs& r, bool v) {
    cell_set_bool(&r.st[r.top], v ? BOOL_TRUE : BOOL_FALSE);
    ++r.top;
}

// The code's parameter pairs as the thread's bound parameters while a
// statement runs: borrowed copies of the values.
struct BoundPairs {
    Thd* thd;
    ZVParam* saved;
    uint32_t saved_count;
    std::vector<ZVParam> params;

    BoundPairs(Thd* t, const ZVVar* pairs, int32_t n) : thd(t), saved(t->params), saved_count(t->param_count), params(n) {
        for (int32_t i = 0; i < n; ++i) {
            params[i].type_id = var_get<int32_t>(&pairs[2 * i + 1]);
            params[i].flags = PARAM_IN;
            cell_borrow(&params[i].value, &pairs[2 * i]);
        }
        if (n > 0) {
            thd->params = params.data();
            thd->param_count = static_cast<uint32_t>(n);
        }
    }
    ~BoundPairs() {
        thd->params = saved;
        thd->param_count = saved_count;
    }
    BoundPairs(const BoundPairs&) = delete;
    BoundPairs& operator=(const BoundPairs&) = delete;
};

// v (a borrowed copy of a row's value, typed from) stored into the
// variable cell var of type to and modifier mod.
void store_value(ZVVar* var, const ZVVar* v, int32_t from, int32_t from_mod, int32_t to, int32_t mod) {
    ZVVar tmp{};
    cell_borrow(&tmp, v);
    if (from != to && !var_is_null(&tmp)) {
        if (!can_convert(static_cast<TypeID>(from), from_mod, static_cast<TypeID>(to), mod))
            rk_throw(LV_ERROR, ERR_INTO_VALUE_TYPE);
        convert_cell(&tmp, from, to, mod);
    }
    cell_assign(var, &tmp);
}

// INTO variables: per target a reference, its type id and modifier.
struct VarSink : IntoSink {
    ZVVar* targets;
    int32_t count;
    MemCtx* mem;
    int64_t rows = 0;
};

void store_vars(IntoSink* self, const Target* t, int32_t n, ZVVar* values) {
    auto* s = static_cast<VarSink*>(self);
    if (n != s->count) rk_throw(LV_ERROR, ERR_INTO_VALUE_COUNT);
    if (++s->rows > 1) rk_throw(LV_ERROR, ERR_MORE_DATA_FOUND);
    MemSwitch in(s->mem);
    for (int32_t i = 0; i < n; ++i) {
        ZVVar* var = cell_deref(&s->targets[3 * i]);
        store_value(var, &values[i], t[i].type_id, t[i].mod, var_get<int32_t>(&s->targets[3 * i + 1]),
                    var_get<int32_t>(&s->targets[3 * i + 2]));
    }
}

void const_dml(SqlRegs& r) {
    const int32_t off = operand(r), slot = operand(r);
    ZVVar* h = &r.st[r.base + slot];
    *h = ZVVar{};
    void* plan = load_const_dml(r.proc, off);
    h->len = VAR_NOTNULL | VAR_PTR;
    h->v.ptr = plan;
}

// EXE_DML (fn < 0) and EXE_DML_INTO.
void exe_dml(SqlRegs& r, bool into) {
    const int32_t slot = operand(r);
    const int32_t fn = into ? operand(r) : 0;
    const int32_t pn = operand(r);
    void* plan = r.st[r.base + slot].v.ptr;
    if (!plan) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Thd* thd = curr_thd();
    ZVVar* targets = &r.st[r.top - 3 * fn];
    ZVVar* pairs = targets - 2 * pn;
    const bool select = *static_cast<const uint32_t*>(plan) == NODE_SELECT;
    VarSink sink;
    sink.row = store_vars;
    sink.targets = targets;
    sink.count = fn;
    sink.mem = curr_mem();
    {
        BoundPairs bound(thd, pairs, pn);
        std::optional<IntoScope> scope;
        if (into) scope.emplace(&sink);
        exec_dml(plan, true);
    }
    while (r.top > pairs - r.st) cell_clear(&r.st[--r.top]);
    if (select && thd->session && thd->session->row_count == 0) rk_throw(LV_ERROR, ERR_NO_DATA_FOUND);
}

void get_sql_attr(SqlRegs& r) {
    const int32_t kind = operand(r);
    const DBC* s = curr_thd()->session;
    const int64_t rows = s ? s->row_count : 0;
    const bool found = s && s->row_found;
    switch (kind) {
    case 0: push_bool(r, found); break;
    case 1: push_bool(r, !found); break;
    case 2: push_bool(r, false); break;  // the statement's own cursor is closed once it ran
    case 3: push_int(r, static_cast<int32_t>(rows)); break;
    default: break;
    }
}

}  // namespace

bool is_sql_op(uint32_t op) {
    switch (op) {
    case OP_CONST_DML:
    case OP_EXE_DML:
    case OP_EXE_DML_INTO:
    case OP_GET_SQL_ATTR: return true;
    default: return false;
    }
}

void run_sql_op(uint32_t op, SqlRegs& r) {
    switch (op) {
    case OP_CONST_DML: const_dml(r); break;
    case OP_EXE_DML: exe_dml(r, false); break;
    case OP_EXE_DML_INTO: exe_dml(r, true); break;
    case OP_GET_SQL_ATTR: get_sql_attr(r); break;
    default: rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    }
}

}  // namespace zv::pl
