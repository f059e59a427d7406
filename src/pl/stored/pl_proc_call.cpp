// Running stored routines from SQL: EXECUTE name(arguments) as a statement
// (a function's value comes back as 'O', OUT parameters bound to request
// parameters as 'P'), and stored functions inside expressions (the
// analyser binds the call, the executor runs it per row).
#include "pl/stored/pl_proc_call.h"

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cache/cata_name.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/type/cata_udt.h"
#include "exec/eval/expr.h"
#include "exec/eval/param.h"
#include "pl/run/pl_cell.h"
#include "runtime/dbc.h"
#include "pl/run/pl_exec.h"
#include "pl/run/pl_frame.h"
#include "pl/run/pl_result_cursor.h"
#include "pl/stored/pl_stored.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_const.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_names.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_base.h"
#include "sql/nodes/sql_nodes.h"
#include "sql/plan/expr/expr.h"
#include "types/type_conver.h"
#include "types/type_table.h"
#include "types/type_udt.h"

namespace zv::pl {

using namespace zv::sql;

namespace {

// The arguments of one call, moved onto the value stack above the running
// activation; the cells and the top go back when the call is done.
struct PushedArgs {
    PlArea* area;
    ZVVar* st;
    int32_t top;
    int32_t n;
    PushedArgs(Thd* thd, ZVVar* args, int32_t argc) : area(pl_area(thd)), st(pl_stack(thd)), top(area->ex.stack_top), n(0) {
        if (top + argc >= PL_STACK_CELLS - 1) rk_throw(LV_ERROR, ERR_FUNC_STACK_OV);
        for (; n < argc; ++n) {
            st[top + n] = args[n];
            args[n] = ZVVar{};
        }
        area->ex.stack_top = top + argc;
    }
    ~PushedArgs() {
        for (int32_t i = 0; i < n; ++i) cell_clear(&st[top + i]);
        area->ex.stack_top = top;
    }
    PushedArgs(const PushedArgs&) = delete;
    PushedArgs& operator=(const PushedArgs&) = delete;
};

// The expression given for each formal, in declaration order (null: none):
// positional arguments in order, or named ones by name; a formal left out
// takes its default.
std::vector<Expr*> match_args(Query* q, const StoredProc* p, List* given) {
    std::vector<Expr*> out(static_cast<size_t>(p->arg_count), nullptr);
    const bool named = given && is_a<RParam>(static_cast<Node*>(lfirst(given))) &&
                       as_a<RParam>(static_cast<Node*>(lfirst(given)))->name;
    if (!named && length(given) > p->arg_count) rk_throw(LV_ERROR, ERR_CALL_ARG_COUNT, p->obj.name);
    List* next = given;
    for (int32_t i = 0; i < p->arg_count; ++i) {
        const RoutineParam& a = p->args[i];
        Node* raw = nullptr;
        if (named) {
            for (List* l = given; l && !raw; l = lnext(l)) {
                Node* n = static_cast<Node*>(lfirst(l));
                if (is_a<RParam>(n) && as_a<RParam>(n)->name && a.name && cata_name_eq(as_a<RParam>(n)->name, a.name))
                    raw = as_a<RParam>(n)->value;
            }
        } else if (next) {
            raw = static_cast<Node*>(lfirst(next));
            if (is_a<RParam>(raw)) raw = as_a<RParam>(raw)->value;
            next = lnext(next);
        }
        if (!raw) raw = a.def;
        if (!raw) {
            if (named) rk_throw(LV_ERROR, ERR_CALL_ARG_MISSING, p->obj.name, a.name ? a.name : "");
            rk_throw(LV_ERROR, ERR_CALL_ARG_COUNT, p->obj.name);
        }
        out[static_cast<size_t>(i)] = parse_expr(q, raw);
    }
    return out;
}

// The request parameter an OUT formal's host-parameter argument names.
ZVParam* out_param(Thd* thd, const ExprParam* hp) {
    if (hp->name && *hp->name) {
        for (uint32_t i = 0; i < thd->param_count; ++i)
            if (thd->params[i].name && cata_name_eq(thd->params[i].name, hp->name)) return &thd->params[i];
        // Parameters bound by place gave the marker its ordinal.
        if (hp->ordinal < 0 || static_cast<uint32_t>(hp->ordinal) >= thd->param_count)
            rk_throw(LV_ERROR, ERR_CALL_OUT_PARAM, hp->name);
    }
    if (hp->ordinal < 0 || static_cast<uint32_t>(hp->ordinal) >= thd->param_count)
        rk_throw(LV_ERROR, ERR_CALL_OUT_POS, hp->ordinal + 1);
    return &thd->params[hp->ordinal];
}

// A request parameter bound to an OUT formal of another type holds a value
// of the formal's type from the call on (the routine reads and writes it
// as such): an IN OUT one converted, refused when it does not convert; an
// OUT-only one NULL then.
void fit_out_param(ZVParam* rp, const RoutineParam& a) {
    const auto to = a.type->type_id;
    const auto from = static_cast<TypeID>(rp->type_id);
    if (from == to || stored_ref_id(a.type)) return;
    ZVVar out{};
    if (!var_is_null(&rp->value)) {
        ZVVar src{};
        var_head_copy(&src, &rp->value);
        if (!can_convert(from, -1, to, a.mod) || !convert_data(&src, from, &out, to, a.mod)) {
            var_release(&out);
            out = ZVVar{};
            const TType* t = type_by_id(from);
            if (a.mode & ARG_IN) rk_throw(LV_ERROR, ERR_TYPE_CONVER, t ? t->name : "?", a.type->name);
        }
    }
    var_release(&rp->value);
    rp->value = out;
}

// 'O': the function's type id and its value as its type sends it.
void send_return(DBC* s, const TType* t, ZVVar* v) {
    dbc_send(s, "O", 1);
    dbc_send_u32(s, static_cast<uint32_t>(type_num(t->type_id)));
    if (t->out) {
        t->out(v, s);
        return;
    }
    dbc_send_u32(s, var_len(v));
    dbc_send(s, var_data(v), var_len(v));
}

// SQL gives a stored object or varray packed, as a column keeps it: each
// formal of a stored type takes the object its packed value packs.
void unpack_stored_args(const StoredProc* p, ZVVar* args, int32_t argc) {
    for (int32_t i = 0; i < argc && i < p->arg_count; ++i) {
        const int32_t id = stored_ref_id(p->args[i].type);
        if (!id || var_is_null(&args[i])) continue;
        zv::types::PlsObj* obj = args[i].len & VAR_OBJ ? nullptr
                                 : zv::types::unpack_udt_data(false, var_data(&args[i]), var_len(&args[i]), id);
        if (!obj) rk_throw(LV_ERROR, ERR_TYPE_CONVER, "?", p->args[i].type->name);
        cell_clear(&args[i]);
        args[i].len = VAR_NOTNULL | VAR_PTR | VAR_OBJ | 8;
        args[i].cap = CAP_OWNS_OBJ;
        args[i].v.ptr = obj;
    }
}

// An object result goes to SQL packed, as a column keeps it (sql_result
// gave SQL its stored type); a collection's stays for TABLE(...).
void pack_object_result(const StoredProc* p, ZVVar* result) {
    if (!stored_ref_id(p->ret_type) || var_is_null(result) || !(result->len & VAR_OBJ)) return;
    const auto* obj = static_cast<const zv::types::PlsObj*>(result->v.ptr);
    if (obj->tag != zv::types::OBJ_RECORD) return;
    std::string bytes(zv::types::get_udt_len(obj), '\0');
    zv::types::pack_udt_data(obj, bytes.data());
    ZVVar packed{};
    SetStrVar(&packed, bytes.data(), static_cast<uint32_t>(bytes.size()));
    cell_clear(result);
    *result = packed;
}

// Whether EXECUTE and CALL can run p: SQL has no table row to give or
// take, nor a value of a stored type to write back or a collection to hold.
bool sql_executable(const StoredProc* p) {
    int32_t mod = -1;
    if (type_num(p->ret_type ? p->ret_type->type_id : TypeID::Null) == TABLE_ROW_TYPE) return false;
    if (stored_ref_id(p->ret_type) && sql_result(p, &mod) == p->ret_type) return false;
    for (int32_t i = 0; i < p->arg_count; ++i) {
        const RoutineParam& a = p->args[i];
        if (type_num(a.type->type_id) == TABLE_ROW_TYPE) return false;
        if (stored_ref_id(a.type) && (a.mode & ARG_OUT)) return false;
    }
    return true;
}

}  // namespace

bool has_row_type(const StoredProc* p) {
    const auto row = [](const TType* t) {
        return t && (type_num(t->type_id) == TABLE_ROW_TYPE || type_num(t->type_id) == STORED_TYPE_REF);
    };
    if (row(p->ret_type)) return true;
    for (int32_t i = 0; i < p->arg_count; ++i)
        if (row(p->args[i].type)) return true;
    return false;
}

void run_unit(const Procedure* unit, ZVVar* args, int32_t argc, ZVVar* result, int mode) {
    Thd* thd = curr_thd();
    if (!thd->call_frames || !thd->value_stack) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    PushedArgs pushed(thd, args, argc);
    call_user_func(unit, result, mode);
}

void run_stored(const StoredProc* p, ZVVar* args, int32_t argc, ZVVar* result) {
    // A package member whose body is missing or did not compile.
    if (!p->unit) rk_throw(LV_ERROR, ERR_PACK_MEMBER_UNUSABLE, p->obj.name);
    // Definer's rights unless the routine runs with the caller's.
    run_unit(p->unit, args, argc, result, p->current_user ? 0 : 1);
}

void execute_routine(Node* node) {
    const char* name;
    List* given;
    // EXECUTE IMMEDIATE runs text through the dynamic-SQL path, not here.
    if (!exec_callee(node, &name, &given)) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Thd* thd = curr_thd();
    const auto db = static_cast<int32_t>(thd->db_id);
    const StoredProc* p = open_stored_proc(db, 0, name);
    // CALL of a name that is neither statement nor routine: the statement
    // was not prepared.
    if (!p && is_a<ExePrepareStmt>(node)) rk_throw(LV_ERROR, ERR_PREPARE_NO_EXIST, name);
    if (!p) rk_throw(LV_ERROR, ERR_PROC_NO_EXIST, name);
    execute_stored(p, given);
}

void execute_stored(const StoredProc* p, List* given) {
    Thd* thd = curr_thd();
    check_execute(p);
    if (!sql_executable(p)) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Query* q = make_query(QUERY_SELECT, nullptr, ANALYSE_STATEMENT, nullptr, -1, 0);
    std::vector<Expr*> exprs = match_args(q, p, given);
    std::vector<ZVVar> cells(static_cast<size_t>(p->arg_count) + 1);
    struct Cells {
        std::vector<ZVVar>& c;
        ~Cells() {
            for (ZVVar& v : c) cell_clear(&v);
        }
    } release{cells};
    for (int32_t i = 0; i < p->arg_count; ++i) {
        const RoutineParam& a = p->args[i];
        Expr* x = exprs[static_cast<size_t>(i)];
        ZVVar* cell = &cells[static_cast<size_t>(i)];
        if (a.mode & ARG_OUT) {
            // An OUT formal given a request parameter writes it through a
            // reference; any other argument of an OUT-only formal is dropped.
            if (is_a<ExprParam>(x)) {
                ZVParam* rp = out_param(thd, as_a<ExprParam>(x));
                fit_out_param(rp, a);
                rp->flags |= PARAM_OUT;
                rp->type_id = static_cast<int32_t>(type_num(a.type->type_id));
                cell->len = VAR_REF | VAR_PTR | VAR_NOTNULL;
                cell->v.ptr = &rp->value;
                continue;
            }
            if (!(a.mode & ARG_IN)) continue;
        }
        if (stored_ref_id(a.type)) {
            // A value of that stored type as SQL holds it, or NULL.
            const TType* t = x->ttype;
            const bool fits = !t || t->type_id == TypeID::Null ||
                              (zv::types::as_stored_udt(t) && t->name && std::strcmp(t->name, a.type->name) == 0);
            if (!fits) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        } else if (x->ttype && x->ttype != a.type) {
            if (!can_convert(x->ttype, a.type)) rk_throw(LV_ERROR, ERR_TYPE_CONVER, x->ttype->name, a.type->name);
            x = cast_expr(x, a.type, a.mod);
        }
        compute_expr_st(plan_expr(curr_mem(), x), cell);
    }
    unpack_stored_args(p, cells.data(), p->arg_count);
    ZVVar result{};
    struct Result {
        ZVVar* r;
        ~Result() { cell_clear(r); }
    } drop{&result};
    run_stored(p, cells.data(), p->arg_count, &result);
    pack_object_result(p, &result);
    int32_t mod = -1;
    if (p->ret_type && !var_is_null(&result) && thd->session) send_return(thd->session, sql_result(p, &mod), &result);
    send_result_cursors();
}

const void* find_function(const char* name, int32_t argc, const TType** ret, int32_t* mod, const TType** params,
                          int32_t max) {
    Thd* thd = curr_thd();
    const StoredProc* p = open_stored_proc(static_cast<int32_t>(thd->db_id), 0, name);
    if (!p || !p->ret_type || p->arg_count != argc || argc > max) return nullptr;
    // A query has nothing an OUT parameter could write to: refused rather
    // than its writes dropped.
    for (int32_t i = 0; i < argc; ++i)
        if (p->args[i].mode & ARG_OUT) rk_throw(LV_ERROR, ERR_FUNC_OUT_IN_SQL, name);
    // Formals and results of a table's row or a stored type go on to the
    // analyser: it lets only TABLE(...) in FROM read such a result (as
    // rows), and passes a row only as stored code's record of that row.
    check_execute(p);
    *mod = p->ret_mod;
    *ret = sql_result(p, mod);
    for (int32_t i = 0; i < argc; ++i) params[i] = p->args[i].type;
    return p;
}

void call_function(const void* routine, ZVVar* args, int32_t argc, ZVVar* result) {
    const auto* p = static_cast<const StoredProc*>(routine);
    unpack_stored_args(p, args, argc);
    var_release(result);
    *result = ZVVar{};
    run_stored(p, args, argc, result);
    pack_object_result(p, result);
}

const TType* sql_result(const StoredProc* p, int32_t* mod) {
    const int32_t id = stored_ref_id(p->ret_type);
    const zv::types::UdtType* u = id ? zv::catalog::get_udt_type(p->obj.db_id, id) : nullptr;
    if (!u || u->kind != zv::types::UDT_KIND_OBJECT) return p->ret_type;
    *mod = -1;
    return &u->t;
}

const Ident* call_part(const Ident* chain) {
    for (const Ident* p = chain; p; p = p->next)
        if (p->kind == IDENT_CALL) return p;
    return nullptr;
}

bool exec_callee(Node* stmt, const char** name, List** given) {
    if (is_a<ExePrepareStmt>(stmt)) {
        *name = as_a<ExePrepareStmt>(stmt)->name;
        *given = as_a<ExePrepareStmt>(stmt)->args;
        return true;
    }
    auto* e = as_a<ExecuteStmt>(stmt);
    if (!e->callee) return false;
    *name = ident2names(e->callee);
    const Ident* call = call_part(e->callee);
    *given = call ? call->args : nullptr;
    return true;
}

}  // namespace zv::pl
