// The dynamic-SQL rows: a statement text parsed once into a prepared
// statement of the session, its parameters bound by position or by name,
// run, its rows fetched one by one and their columns read converted to the
// type the caller asks for, and closed.
//
// A statement is named by a handle, 16 upper-case hexadecimal digits of
// its identity. Identities come from one process-wide counter and are
// looked up only in the calling session's own list, so a handle is a key,
// never an address: a closed, foreign or made-up handle finds nothing and
// is treated as the zero handle. Each statement's record, bound values and
// plan live in contexts under the session memory, so the session's end
// frees whatever was not closed (its query's cursor goes with the
// session's cursors).
//
// A statement remembers who planned it (a routine of definer's rights
// plans as its definer); run by anyone else it is planned again under the
// runner's rights, so a handle passed out of such a routine carries no
// rights with it.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "exec/eval/param.h"
#include "catalog/cache/cata_name.h"
#include "pl/builtin/pl_bldin.h"
#include "pl/pl_routine.h"
#include "pl/run/pl_cell.h"
#include "pl/run/pl_frame.h"
#include "pl/run/pl_ops.h"
#include "pl/run/pl_store.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_param.h"
#include "sql/grammar/parse_entry.h"
#include "sql/plan/pl_stmt.h"
#include "sql/stmt/stmt_code_cursor.h"
#include "sql/stmt/stmt_dispatch.h"
#include "sql/stmt/stmt_prep.h"
#include "sql/stmt/stmt_prep_cata.h"
#include "sql/stmt/stmt_select.h"
#include "types/charset/cs_convert.h"
#include "types/type_conver.h"

namespace zv::pl {

namespace {

using zv::exec::ZVParam;
using zv::sql::PrepStmt;

struct DynStmt {
    DynStmt* next;
    uint64_t id;
    MemCtx* ctx;  // this record, its text, names and bound values
    char* text;
    PrepStmt* prep;
    uint32_t user;
    uint32_t schema;
    uint32_t tag;  // NODE_SELECT, NODE_INSERT, ...
    uint32_t param_count;
    ZVParam* params;
    zv::sql::Cursor* cursor;  // the query's rows once it ran
};

std::atomic<uint64_t> dyn_next_id{1};

DynStmt*& dyn_list(DBC* s) { return reinterpret_cast<DynStmt*&>(s->dyn_stmts); }

DBC* dyn_session() {
    DBC* s = curr_thd()->session;
    if (!s || !s->mem) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    return s;
}

std::string dyn_text(const ZVVar* c) {
    const zv::types::ConvText u = zv::types::dbs2nutf(var_data(c), static_cast<int>(var_len(c)), nullptr, 0);
    return std::string(u.text, static_cast<size_t>(u.len));
}

// The identity a handle's first 16 characters spell, digit by digit as
// upper-case hexadecimal; 0 for NULL or a shorter text.
uint64_t decode_handle(const ZVVar* h) {
    if (var_is_null(h) || var_len(h) < 16) return 0;
    const char* t = var_data(h);
    uint64_t id = 0;
    for (int i = 0; i < 16; ++i) {
        const auto c = static_cast<unsigned char>(t[i]);
        const uint64_t d = c > '9' ? static_cast<uint64_t>(c - 'A' + 10) : static_cast<uint64_t>(c - '0');
        id = (id << 4) + d;
    }
    return id;
}

// The session's statement a handle names, or null.
DynStmt* find_stmt(const ZVVar* h) {
    const uint64_t id = decode_handle(h);
    if (id == 0) return nullptr;
    DBC* s = curr_thd()->session;
    for (DynStmt* d = s ? dyn_list(s) : nullptr; d; d = d->next)
        if (d->id == id) return d;
    return nullptr;
}

void set_int_result(ZVVar* result, int32_t v) {
    *result = ZVVar{};
    var_set<int32_t>(result, v);
}

// v stored into the variable an OUT parameter refers to, in the memory
// that variable's values live in.
void write_out(ZVVar* arg, ZVVar* v) {
    if (!(arg->len & VAR_REF)) return cell_clear(v);
    ZVVar* target = cell_deref(arg);
    MemSwitch in((target->cap & CAP_GLOBAL) && g_pl_routines.pack_mem ? g_pl_routines.pack_mem() : curr_mem());
    cell_assign(target, v);
}

void write_out_int(ZVVar* arg, int32_t n) {
    ZVVar v{};
    var_set<int32_t>(&v, n);
    write_out(arg, &v);
}

void close_query(DynStmt* d) {
    if (!d->cursor) return;
    zv::sql::Cursor* c = d->cursor;
    d->cursor = nullptr;
    zv::sql::code_cursor_release(c);
}

void free_stmt(DBC* s, DynStmt* d) {
    close_query(d);
    for (DynStmt** at = &dyn_list(s); *at; at = &(*at)->next) {
        if (*at == d) {
            *at = d->next;
            break;
        }
    }
    if (d->prep) zv::sql::free_text_prepare(d->prep);
    destroy_mem(d->ctx);
}

// The plan to run d with: planned again under the running user when
// someone else planned it; the tables it reads locked and checked.
void* current_plan(DynStmt* d) {
    const Thd* thd = curr_thd();
    if (thd->user_id != d->user || thd->schema_id != d->schema) {
        PrepStmt* p = zv::sql::prepare_text(dyn_session(), d->text);
        if (!p) rk_throw(LV_ERROR, ERR_DML_OBJ_MISSING);
        zv::sql::free_text_prepare(d->prep);
        d->prep = p;
        d->user = thd->user_id;
        d->schema = thd->schema_id;
    }
    void* plan = zv::sql::current_prepared_plan(d->prep);
    zv::sql::begin_kept_command(plan);
    return plan;
}

const zv::sql::SelectNode* select_of(const DynStmt* d) {
    return d->tag == zv::sql::NODE_SELECT ? static_cast<const zv::sql::SelectNode*>(d->prep->plan) : nullptr;
}

// Whether a value of type from (modifier from_mod) reads as type to.
bool column_converts(int32_t from, int32_t from_mod, int32_t to, int32_t to_mod) {
    return from == to || can_convert(static_cast<TypeID>(from), from_mod, static_cast<TypeID>(to), to_mod);
}

// v (borrowed, of type from) into result as type to under mod.
void store_as(ZVVar* result, const ZVVar* v, int32_t from, int32_t from_mod, int32_t to, int32_t mod) {
    ZVVar tmp{};
    cell_borrow(&tmp, v);
    if (!var_is_null(&tmp) && from != to) {
        if (!can_convert(static_cast<TypeID>(from), from_mod, static_cast<TypeID>(to), mod))
            rk_throw(LV_ERROR, ERR_TYPE_ID, to);
        convert_cell(&tmp, from, to, mod);
    }
    *result = ZVVar{};
    switch (to) {
    case type_num(TypeID::Numeric): store_numeric(result, &tmp, mod); break;
    case type_num(TypeID::Char): store_text(result, &tmp, mod > 0 ? mod : 0); break;
    default: cell_assign(result, &tmp); break;
    }
}

// The parameter a bind names (position or name), or null.
ZVParam* param_at(DynStmt* d, int32_t pos) {
    return pos >= 1 && static_cast<uint32_t>(pos) <= d->param_count ? &d->params[pos - 1] : nullptr;
}

ZVParam* param_named(DynStmt* d, const ZVVar* name) {
    if (var_is_null(name)) return nullptr;
    std::string n = dyn_text(name);
    if (!n.empty() && n[0] == ':') n.erase(0, 1);
    for (uint32_t i = 0; i < d->param_count; ++i)
        if (d->params[i].name && cata_name_eq(d->params[i].name, n.c_str())) return &d->params[i];
    return nullptr;
}

// The value at args[3] (of type id args[2]) bound to p, copied into the
// statement's memory; 0, or -1 when there is no such parameter.
void bind_value(DynStmt* d, ZVParam* p, ZVVar* args, ZVVar* result) {
    if (!p || var_is_null(&args[2])) return set_int_result(result, -1);
    const ZVVar* v = &args[3];
    if (!var_is_null(v) && (v->len & VAR_OBJ)) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    MemSwitch in(d->ctx);
    p->flags = zv::exec::PARAM_IN;
    p->type_id = var_get<int32_t>(&args[2]);
    if (var_is_null(v)) {
        var_set_null(&p->value);
    } else if (v->len & VAR_PTR) {
        SetStrVar(&p->value, var_data(v), var_len(v));
    } else {
        p->value.len = v->len;
        p->value.v = v->v;
    }
    set_int_result(result, 0);
}

// The statement's bound values as the thread's request parameters while
// it runs.
struct Bound {
    ParamsBack back;
    Bound(Thd* thd, DynStmt* d) : back(thd) {
        if (d->param_count == 0) return;
        thd->params = d->params;
        thd->param_count = d->param_count;
    }
};

// The statement's parameters in order, one per distinct parameter: a
// "?" at the slot its ordinal names, each named parameter at the slot its
// first appearance took (the slots "?" leave free, in order). A "?" is
// known by its position in decimal.
void describe_params(DynStmt* d, const PrepStmt* prep) {
    const auto* q = prep->query;
    uint32_t n = q->param_count;
    for (const List* l = q->params; l; l = lnext(l)) {
        const auto* e = static_cast<const zv::sql::ExprParam*>(lfirst(l));
        if (!e->name && e->ordinal >= 0 && static_cast<uint32_t>(e->ordinal) >= n) n = static_cast<uint32_t>(e->ordinal) + 1;
    }
    d->param_count = n;
    if (n == 0) return;
    d->params = static_cast<ZVParam*>(mc_alloc0(d->ctx, n * sizeof(ZVParam)));
    for (const List* l = q->params; l; l = lnext(l)) {
        const auto* e = static_cast<const zv::sql::ExprParam*>(lfirst(l));
        if (!e->name && e->ordinal >= 0) d->params[e->ordinal].flags = zv::exec::PARAM_IN;
    }
    uint32_t free_slot = 0;
    for (const List* l = q->params; l; l = lnext(l)) {
        const auto* e = static_cast<const zv::sql::ExprParam*>(lfirst(l));
        if (!e->name) continue;
        while (free_slot < n && d->params[free_slot].flags) ++free_slot;
        if (free_slot == n) break;
        d->params[free_slot].name = mc_strdup(d->ctx, e->name);
        d->params[free_slot].flags = zv::exec::PARAM_IN;
    }
    for (uint32_t i = 0; i < n; ++i) {
        ZVParam& p = d->params[i];
        if (!p.name) {
            char own[16];
            std::snprintf(own, sizeof own, "%u", i + 1);
            p.name = mc_strdup(d->ctx, own);
        }
        p.type_id = type_num(TypeID::Null);
        p.flags = zv::exec::PARAM_IN;
    }
}

int32_t stmt_kind(uint32_t tag) {
    switch (tag) {
    case zv::sql::NODE_SELECT: return 1;
    case zv::sql::NODE_UPDATE: return 2;
    case zv::sql::NODE_INSERT: return 3;
    case zv::sql::NODE_DELETE: return 4;
    default: return 0;
    }
}

}  // namespace

// Parameters: the text, the OUT handle, the OUT number of parameters and
// the OUT number of result columns. The kind of statement, 0 for one that
// is no SELECT, INSERT, UPDATE or DELETE (nothing is then kept or run).
void dbms_parse(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0])) return;
    DBC* s = dyn_session();
    const std::string text = dyn_text(&args[0]);
    PrepStmt* p = zv::sql::prepare_text(s, text.c_str());
    if (!p) return set_int_result(result, 0);
    MemCtx* ctx = as_ctx(create_bin_mem(s->mem, 1024, false));
    DynStmt* d = nullptr;
    {
        ExFrame fr;
        try {
            d = static_cast<DynStmt*>(mc_alloc0(ctx, sizeof(DynStmt)));
            d->ctx = ctx;
            d->prep = p;
            d->text = mc_strdup(ctx, text.c_str());
            d->user = curr_thd()->user_id;
            d->schema = curr_thd()->schema_id;
            d->tag = *static_cast<const uint32_t*>(p->plan);
            describe_params(d, p);
        } catch (const RkError& e) {
            fr.caught(e);
            zv::sql::free_text_prepare(p);
            destroy_mem(ctx);
            throw;
        }
    }
    d->id = dyn_next_id.fetch_add(1, std::memory_order_relaxed);
    d->next = dyn_list(s);
    dyn_list(s) = d;
    char handle[17];
    std::snprintf(handle, sizeof handle, "%016llX", static_cast<unsigned long long>(d->id));
    ZVVar h{};
    SetStrVar(&h, handle, 16);
    write_out(&args[1], &h);
    write_out_int(&args[2], static_cast<int32_t>(d->param_count));
    const zv::sql::SelectNode* sel = select_of(d);
    write_out_int(&args[3], sel ? sel->target_count : 0);
    set_int_result(result, stmt_kind(d->tag));
}

// Parameters: handle, position, type id, value.
void dbms_bind(ZVVar* args, ZVVar* result) {
    DynStmt* d = find_stmt(&args[0]);
    if (!d || var_is_null(&args[1])) return set_int_result(result, -1);
    bind_value(d, param_at(d, var_get<int32_t>(&args[1])), args, result);
}

// Parameters: handle, name (with or without its ':'), type id, value.
void dbms_bind_by_name(ZVVar* args, ZVVar* result) {
    DynStmt* d = find_stmt(&args[0]);
    if (!d) return set_int_result(result, -1);
    bind_value(d, param_named(d, &args[1]), args, result);
}

// Runs the statement: a query starts again from its first row (0), a
// change gives the rows it changed.
void dbms_execute(ZVVar* args, ZVVar* result) {
    DynStmt* d = find_stmt(&args[0]);
    if (!d) rk_throw(LV_ERROR, ERR_DML_OBJ_MISSING);
    close_query(d);
    Thd* thd = curr_thd();
    void* plan = current_plan(d);
    if (d->tag == zv::sql::NODE_SELECT) {
        char name[24];
        std::snprintf(name, sizeof name, "ZV_SQL_%016llX", static_cast<unsigned long long>(d->id));
        // The statement's plan lives until the statement goes, which closes
        // its cursor first.
        d->cursor = zv::sql::code_cursor_open(name, plan, zv::sql::PlanKeep{}, d->params, d->param_count);
        return set_int_result(result, 0);
    }
    {
        Bound bound(thd, d);
        zv::sql::exec_dml(plan, false);
    }
    set_int_result(result, static_cast<int32_t>(thd->session->row_count));
}

// Runs the text's first statement at once, as a client's statement.
void dbms_exec_sql(ZVVar* args, ZVVar* result) {
    set_int_result(result, 0);
    if (var_is_null(&args[0])) return;
    const std::string text = dyn_text(&args[0]);
    DBC* s = dyn_session();
    zv::sql::exec_sql(s, text.c_str(), zv::sql::DIALECT_TSQL);
}

// Parameters: handle, column position, type id, modifier. 1 when the
// column reads as that type; checks only.
void dbms_define_column(ZVVar* args, ZVVar* result) {
    DynStmt* d = find_stmt(&args[0]);
    if (!d) rk_throw(LV_ERROR, ERR_DEFCOL_NO_STMT);
    const zv::sql::SelectNode* sel = select_of(d);
    if (!sel) rk_throw(LV_ERROR, ERR_DEFCOL_NOT_SELECT);
    const int32_t pos = var_is_null(&args[1]) ? 0 : var_get<int32_t>(&args[1]);
    if (pos < 1 || pos > sel->target_count) rk_throw(LV_ERROR, ERR_DYN_COLUMN, pos);
    const int32_t to = var_is_null(&args[2]) ? 0 : var_get<int32_t>(&args[2]);
    const int32_t mod = var_is_null(&args[3]) ? -1 : var_get<int32_t>(&args[3]);
    const zv::sql::Target& t = sel->targets[pos - 1];
    if (!column_converts(t.type_id, t.mod, to, mod)) rk_throw(LV_ERROR, ERR_TYPE_ID, to);
    set_int_result(result, 1);
}

// 1 when a row was fetched; 0 past the last row, before the query ran, or
// once the transaction it ran in ended.
void dbms_fetch(ZVVar* args, ZVVar* result) {
    DynStmt* d = find_stmt(&args[0]);
    if (!d || !select_of(d)) rk_throw(LV_ERROR, ERR_DYN_FETCH);
    if (!d->cursor || zv::sql::code_cursor_gone(d->cursor)) {
        close_query(d);
        return set_int_result(result, 0);
    }
    set_int_result(result, zv::sql::code_cursor_next(d->cursor) ? 1 : 0);
}

// Parameters: handle, column position, type id, modifier. The column of
// the fetched row as that type; NULL when no row is fetched.
void dbms_get(ZVVar* args, ZVVar* result) {
    DynStmt* d = find_stmt(&args[0]);
    const zv::sql::SelectNode* sel = d ? select_of(d) : nullptr;
    if (!sel) rk_throw(LV_ERROR, ERR_DYN_FETCH);
    const int32_t pos = var_is_null(&args[1]) ? 0 : var_get<int32_t>(&args[1]);
    if (pos < 1 || pos > sel->target_count) rk_throw(LV_ERROR, ERR_DYN_COLUMN, pos);
    const int32_t to = var_get<int32_t>(&args[2]);
    const int32_t mod = var_is_null(&args[3]) ? -1 : var_get<int32_t>(&args[3]);
    zv::sql::Cursor* c = d->cursor;
    if (!c || zv::sql::code_cursor_gone(c) || !zv::sql::code_cursor_has_row(c)) return;
    int32_t from = 0, from_mod = -1;
    const ZVVar* v = zv::sql::code_cursor_value(c, pos - 1, &from, &from_mod);
    if (!v) rk_throw(LV_ERROR, ERR_DYN_COLUMN, pos);
    store_as(result, v, from, from_mod, to, mod);
}

// 1 when the handle named a statement of the session, now released; -1
// otherwise.
void dbms_close_stmt(ZVVar* args, ZVVar* result) {
    DynStmt* d = find_stmt(&args[0]);
    if (!d) return set_int_result(result, -1);
    free_stmt(dyn_session(), d);
    set_int_result(result, 1);
}

void end_dyn_stmts(DBC* s) {
    while (DynStmt* d = dyn_list(s)) {
        dyn_list(s) = d->next;
        // Closed with the session's cursors, a query's cursor is only freed
        // here; one still open is left to the session's memory.
        if (d->cursor && zv::sql::code_cursor_gone(d->cursor)) zv::sql::code_cursor_release(d->cursor);
        if (d->prep) zv::sql::free_text_prepare(d->prep);
        destroy_mem(d->ctx);
    }
}

}  // namespace zv::pl
