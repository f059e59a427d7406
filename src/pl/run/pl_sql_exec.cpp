// The instructions that run SQL from stored code. An embedded statement
// runs with the parameter pairs the code pushed (value, type id) as the
// thread's bound parameters, which its ":n" read; an INTO form makes a sink
// current that stores each result row (or RETURNING row) into the target
// variables, converted to their types, in the memory the code's variables
// live in. A SELECT that finds no row raises ERR_NO_DATA_FOUND afterwards,
// one that finds a second row for INTO variables ERR_MORE_DATA_FOUND at
// that row, both for the code's handlers to take.
#include "pl/run/pl_sql_exec.h"

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "exec/eval/param.h"
#include "pl/run/pl_cell.h"
#include "pl/run/pl_coll.h"
#include "pl/run/pl_frame.h"
#include "pl/run/pl_ops.h"
#include "pl/run/pl_sql_plan.h"
#include "pl/run/pl_store.h"
#include "pl/pl_routine.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/grammar/parse_entry.h"
#include "sql/plan/pl_stmt.h"
#include "sql/stmt/stmt_code_cursor.h"
#include "sql/stmt/stmt_into.h"
#include "sql/stmt/stmt_select.h"
#include "types/type_conver.h"
#include "types/type_udt.h"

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

// The code's parameter pairs (value, type id) as a statement's parameters:
// borrowed copies of the values, but an object or varray of a stored type
// packed into packed (one string per pair), as a column keeps it.
void bind_pairs(const ZVVar* pairs, int32_t n, std::vector<ZVParam>* params, std::vector<std::string>* packed) {
    params->assign(static_cast<size_t>(n), ZVParam{});
    packed->assign(static_cast<size_t>(n), std::string());
    for (int32_t i = 0; i < n; ++i) {
        ZVParam& p = (*params)[static_cast<size_t>(i)];
        const ZVVar* v = &pairs[2 * i];
        p.type_id = var_get<int32_t>(&pairs[2 * i + 1]);
        p.flags = PARAM_IN;
        if (p.type_id < zv::types::STORED_UDT_MIN_ID || var_is_null(v) || !(v->len & VAR_OBJ)) {
            cell_borrow(&p.value, v);
            continue;
        }
        const auto* obj = static_cast<const zv::types::PlsObj*>(v->v.ptr);
        std::string& out = (*packed)[static_cast<size_t>(i)];
        out.resize(zv::types::get_udt_len(obj));
        zv::types::pack_udt_data(obj, out.data());
        p.value = ZVVar{};
        p.value.len = VAR_NOTNULL | VAR_PTR | static_cast<uint32_t>(out.size());
        p.value.v.ptr = out.data();
    }
}

// The code's parameter pairs as the thread's bound parameters while a
// statement runs.
struct BoundPairs {
    Thd* thd;
    ZVParam* saved;
    uint32_t saved_count;
    std::vector<ZVParam> params;
    std::vector<std::string> packed;

    BoundPairs(Thd* t, const ZVVar* pairs, int32_t n) : thd(t), saved(t->params), saved_count(t->param_count) {
        bind_pairs(pairs, n, &params, &packed);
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

// v, a packed value of stored type from, stored into the variable cell
// var as the object or varray of stored type to that it packs.
void store_udt(ZVVar* var, const ZVVar* v, int32_t from, int32_t to) {
    ZVVar tmp{};
    if (!var_is_null(v)) {
        if (from != to) rk_throw(LV_ERROR, ERR_INTO_VALUE_TYPE);
        zv::types::PlsObj* obj = zv::types::unpack_udt_data(false, var_data(v), var_len(v), to);
        if (!obj) rk_throw(LV_ERROR, ERR_INTO_VALUE_TYPE);
        tmp.len = VAR_NOTNULL | VAR_PTR | VAR_OBJ | 8;
        tmp.cap = CAP_OWNS_OBJ;
        tmp.v.ptr = obj;
    }
    cell_assign(var, &tmp);
}

// v (a borrowed copy of a row's value, typed from) stored into the
// variable cell var of type to and modifier mod, checked against the
// modifier as an assignment is: a record's field or a collection's member
// takes the value here with no store of its own to check it.
void store_value(ZVVar* var, const ZVVar* v, int32_t from, int32_t from_mod, int32_t to, int32_t mod) {
    if (to >= zv::types::STORED_UDT_MIN_ID) return store_udt(var, v, from, to);
    ZVVar tmp{};
    cell_borrow(&tmp, v);
    if (from != to && !var_is_null(&tmp)) {
        if (!can_convert(static_cast<TypeID>(from), from_mod, static_cast<TypeID>(to), mod))
            rk_throw(LV_ERROR, ERR_INTO_VALUE_TYPE);
        convert_cell(&tmp, from, to, mod);
    }
    if (to == type_num(TypeID::Char)) return store_text(var, &tmp, mod > 0 ? mod : 0);
    if (to == type_num(TypeID::Numeric)) return store_numeric(var, &tmp, mod);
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

// Bulk targets: per target a reference to the collection, its kind, the
// element type id and modifier (rec false); or one reference, its kind, and
// per field of the element record its type id and modifier (rec true).
struct BulkTargets {
    ZVVar* cells;
    int32_t count;  // targets, or the record's fields
    bool rec;
};

int32_t bulk_cells(const BulkTargets& b) { return b.rec ? 2 + 2 * b.count : 4 * b.count; }

void bulk_empty(const BulkTargets& b) {
    for (int32_t i = 0; i < (b.rec ? 1 : b.count); ++i) coll_empty(cell_deref(&b.cells[b.rec ? 0 : 4 * i]));
}

// One row of n values, value i got by col(i, &type, &mod), appended: a
// member per collection, or one record member.
template <class Col>
void bulk_append(const BulkTargets& b, int32_t n, Col col) {
    if (n != b.count) rk_throw(LV_ERROR, ERR_INTO_VALUE_COUNT);
    if (b.rec) {
        ZVVar* m = coll_append(cell_deref(&b.cells[0]), n);
        ZVVar* fields = zv::types::record_cells(static_cast<PlsRecord*>(m->v.ptr));
        for (int32_t i = 0; i < n; ++i) {
            int32_t from = 0, from_mod = -1;
            const ZVVar* v = col(i, &from, &from_mod);
            store_value(&fields[i], v, from, from_mod, var_get<int32_t>(&b.cells[2 + 2 * i]),
                        var_get<int32_t>(&b.cells[3 + 2 * i]));
        }
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        int32_t from = 0, from_mod = -1;
        const ZVVar* v = col(i, &from, &from_mod);
        ZVVar* cell = cell_deref(&b.cells[4 * i]);
        const int32_t type = var_get<int32_t>(&b.cells[4 * i + 2]), mod = var_get<int32_t>(&b.cells[4 * i + 3]);
        if (!coll_packed(cell)) {
            store_value(coll_append(cell, -1), v, from, from_mod, type, mod);
            continue;
        }
        // A packed table takes the converted value, and stays packed
        // while the values fit.
        ZVVar m{};
        struct Clear {
            ZVVar* c;
            ~Clear() { cell_clear(c); }
        } clear{&m};
        store_value(&m, v, from, from_mod, type, mod);
        coll_append_value(cell, &m);
    }
}

struct BulkSink : IntoSink {
    BulkTargets targets;
    MemCtx* mem;
    int32_t limit = 0;  // rows kept at most; 0: all
    int32_t rows = 0;
};

void store_bulk(IntoSink* self, const Target* t, int32_t n, ZVVar* values) {
    auto* s = static_cast<BulkSink*>(self);
    if (s->limit > 0 && s->rows >= s->limit) return;
    ++s->rows;
    MemSwitch in(s->mem);
    bulk_append(s->targets, n, [&](int32_t i, int32_t* type, int32_t* mod) {
        *type = t[i].type_id;
        *mod = t[i].mod;
        return &values[i];
    });
}

void const_dml(SqlRegs& r) {
    const int32_t off = operand(r), slot = operand(r);
    ZVVar* h = &r.st[r.base + slot];
    *h = ZVVar{};
    void* plan = load_const_dml(r.proc, off);
    h->len = VAR_NOTNULL | VAR_PTR;
    h->v.ptr = plan;
}

// How an EXE_DML form binds its targets.
enum class IntoMode { none, vars, bulk, bulk_rec };

// EXE_DML and its INTO forms; a bulk form empties its collections first
// unless it appends (each turn of a FORALL adds to what earlier turns
// returned).
void exe_dml(SqlRegs& r, IntoMode mode, bool append = false) {
    const int32_t slot = operand(r);
    const int32_t fn = mode != IntoMode::none ? operand(r) : 0;
    const int32_t pn = operand(r);
    void* plan = r.st[r.base + slot].v.ptr;
    if (!plan) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Thd* thd = curr_thd();
    BulkTargets bulk{nullptr, fn, mode == IntoMode::bulk_rec};
    const int32_t t = mode == IntoMode::vars ? 3 * fn : mode == IntoMode::none ? 0 : bulk_cells(bulk);
    ZVVar* targets = &r.st[r.top - t];
    bulk.cells = targets;
    ZVVar* pairs = targets - 2 * pn;
    const bool select = *static_cast<const uint32_t*>(plan) == NODE_SELECT;
    VarSink sink;
    sink.row = store_vars;
    sink.targets = targets;
    sink.count = fn;
    sink.mem = curr_mem();
    BulkSink bsink;
    bsink.row = store_bulk;
    bsink.targets = bulk;
    bsink.mem = curr_mem();
    const bool is_bulk = mode == IntoMode::bulk || mode == IntoMode::bulk_rec;
    if (is_bulk && !append) bulk_empty(bulk);
    {
        BoundPairs bound(thd, pairs, pn);
        std::optional<IntoScope> scope;
        if (mode == IntoMode::vars) scope.emplace(&sink);
        if (is_bulk) scope.emplace(&bsink);
        // What a trigger's statements do is the firing statement's: they
        // send the client nothing of their own.
        exec_dml(plan, thd->trig_depth == 0);
    }
    while (r.top > pairs - r.st) cell_clear(&r.st[--r.top]);
    // An empty result is a valid bulk result: the collections stay empty.
    if (select && !is_bulk && thd->session && thd->session->row_count == 0) rk_throw(LV_ERROR, ERR_NO_DATA_FOUND);
}

// COLL_EMPTY variable: the collection it holds loses every member.
void coll_empty_op(SqlRegs& r) {
    const int32_t slot = operand(r);
    if (slot < 0 || slot > 4095) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    coll_empty(cell_deref(&r.st[r.base + slot]));
}

// RUN_AS user, schema: the running routine (a method of an object type
// with its owner's rights) goes on as that user in that schema, and its
// statements are checked with that user's rights. Its call frame keeps the
// ids, so that its handlers and blocks run so too; the caller's frame has
// its own, which its return restores.
void run_as(SqlRegs& r) {
    const auto user = static_cast<uint32_t>(operand(r));
    const auto schema = static_cast<uint32_t>(operand(r));
    Thd* thd = curr_thd();
    PlArea* area = pl_area(thd);
    CallFrame* f = &area->frames[area->ex.frame_level];
    f->user_id = user;
    f->schema_id = schema;
    set_code_ids(thd, user, schema);
}

// A cursor handle's object: the cell that holds it owns it, so clearing
// the cell (CLOSE, a new OPEN, leaving the routine) closes the cursor.
struct CursorObj {
    uint32_t tag;
    int32_t holders;
    zv::sql::Cursor* cursor;
};


// The cell of a cursor operand: a slot of the running routine, or above
// 4095 the session's cell of a package's cursor.
ZVVar* cursor_cell(SqlRegs& r, int32_t slot) {
    if (slot <= 4095) return cell_deref(&r.st[r.base + slot]);
    if (!g_pl_routines.pack_var) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    return g_pl_routines.pack_var(static_cast<uint32_t>(slot));
}

// The cursor of a variable operand, raising when it was closed under the
// code (the transaction ended).
zv::sql::Cursor* live_cursor(SqlRegs& r, int32_t slot) {
    zv::sql::Cursor* c = cursor_in(cursor_cell(r, slot));
    if (c && code_cursor_gone(c)) rk_throw(LV_ERROR, ERR_CUR_NO_OPEN);
    return c;
}

std::atomic<uint32_t> unnamed_cursors{0};

// A cursor of package pack on the query text, planned in its own memory
// with the package's rights: its owner's, for a package with its
// definer's, else those of the code running now.
zv::sql::Cursor* open_own_plan(int32_t pack, const char* name, const char* text, const ZVParam* params, int32_t pn) {
    Thd* thd = curr_thd();
    uint32_t owner = 0, schema = 0;
    if (!g_pl_routines.pack_definer || !g_pl_routines.pack_definer(pack, &owner, &schema))
        return zv::sql::code_cursor_open_text(name, text, DIALECT_DEFAULT, params, static_cast<uint32_t>(pn));
    struct CallerIds {
        Thd* thd;
        uint32_t user, schema;
        ~CallerIds() { set_code_ids(thd, user, schema); }
    } back{thd, thd->user_id, thd->schema_id};
    set_code_ids(thd, owner, schema);
    return zv::sql::code_cursor_open_text(name, text, DIALECT_DEFAULT, params, static_cast<uint32_t>(pn));
}

// CONST_CURSOR name, text, words (the package, PN): PN pairs -> the handle.
void const_cursor(SqlRegs& r) {
    const int32_t name_off = operand(r), off = operand(r), words = operand(r);
    const int32_t pack = words >> CURSOR_PACK_SHIFT;
    const bool own_plan = pack != 0;
    const int32_t pn = words & CURSOR_MAX_PAIRS;
    char unnamed[16];
    const char* name = name_off >= 0 ? pool_bytes_at(r.proc->pool, name_off) : unnamed;
    if (name_off < 0) std::snprintf(unnamed, sizeof unnamed, "CurN%x", unnamed_cursors.fetch_add(1) + 1);
    ZVVar* pairs = &r.st[r.top - 2 * pn];
    std::vector<ZVParam> params;
    std::vector<std::string> packed;
    bind_pairs(pairs, pn, &params, &packed);
    zv::sql::Cursor* c = nullptr;
    if (own_plan) {
        c = open_own_plan(pack, name, pool_sql_text(r.proc->pool, off), params.data(), pn);
    } else {
        // The handle may outlive the routine (handed out, or kept in a
        // package variable while the routine is replaced): the cursor pins
        // the plan it runs.
        void* pin = nullptr;
        void* plan = load_const_query(r.proc, off, &pin);
        if (*static_cast<const uint32_t*>(plan) != NODE_SELECT) {
            unpin_const_plan(pin);
            rk_throw(LV_ERROR, ERR_CURSOR_CREATE, name);
        }
        c = zv::sql::code_cursor_open(name, plan,
                                      zv::sql::PlanKeep{unpin_const_plan, pin, pinned_plan_tables(pin), true},
                                      params.data(), static_cast<uint32_t>(pn));
    }
    ZVVar h{};
    try {
        set_cursor_handle(&h, c);
    } catch (...) {
        zv::sql::code_cursor_release(c);
        throw;
    }
    while (r.top > pairs - r.st) cell_clear(&r.st[--r.top]);
    r.st[r.top++] = h;
}

void cursor_next(SqlRegs& r) {
    const int32_t slot = operand(r);
    r.found = false;
    zv::sql::Cursor* c = live_cursor(r, slot);
    if (!c) {
        if (DBC* s = curr_thd()->session) s->row_found = false;
        return;
    }
    r.found = zv::sql::code_cursor_next(c);
}

// FETCH column, type, modifier: the handle on top -> the column's value.
void fetch(SqlRegs& r) {
    const int32_t col = operand(r), to = operand(r), mod = operand(r);
    ZVVar* top = &r.st[r.top - 1];
    zv::sql::Cursor* c = cursor_in(top);
    if (c && code_cursor_gone(c)) rk_throw(LV_ERROR, ERR_CUR_NO_OPEN);
    cell_clear(top);
    if (!c || !zv::sql::code_cursor_has_row(c)) return;
    int32_t from = 0, from_mod = -1;
    const ZVVar* v = zv::sql::code_cursor_value(c, col, &from, &from_mod);
    if (!v) rk_throw(LV_ERROR, ERR_FETCH_COLUMN);
    store_value(top, v, from, from_mod, to, mod);
}

// FETCH_BULK and FETCH_BULK_REC variable, FN, LIMIT: the targets on top
// are emptied and receive the cursor's next rows, at most LIMIT of them
// (0: all).
void fetch_bulk(SqlRegs& r, bool rec) {
    const int32_t slot = operand(r), fn = operand(r), limit = operand(r);
    const BulkTargets b{nullptr, fn, rec};
    const int32_t t = bulk_cells(b);
    const BulkTargets bulk{&r.st[r.top - t], fn, rec};
    zv::sql::Cursor* c = live_cursor(r, slot);
    if (rec) bulk_empty(bulk);
    if (c) {
        int32_t type = 0, mod = -1;
        if (zv::sql::code_cursor_value(c, fn - 1, &type, &mod) == nullptr || zv::sql::code_cursor_value(c, fn, &type, &mod))
            rk_throw(LV_ERROR, ERR_FETCH_FIELD_COUNT);
        if (!rec) bulk_empty(bulk);
        for (int32_t n = 0; (limit <= 0 || n < limit) && zv::sql::code_cursor_next(c); ++n)
            bulk_append(bulk, fn, [&](int32_t i, int32_t* from, int32_t* from_mod) {
                return zv::sql::code_cursor_value(c, i, from, from_mod);
            });
    }
    while (r.top > bulk.cells - r.st) cell_clear(&r.st[--r.top]);
}

// CLOSE: the cursor closes for every variable that shares its handle;
// this one lets go of the handle.
void close_cursor(SqlRegs& r) {
    const int32_t slot = operand(r);
    ZVVar* cell = cursor_cell(r, slot);
    const uint32_t mark = cell->cap & CAP_GLOBAL;
    if (cursor_in(cell)) {
        auto* o = static_cast<CursorObj*>(cell->v.ptr);
        zv::sql::Cursor* c = o->cursor;
        o->cursor = nullptr;
        zv::sql::code_cursor_release(c);
        if (DBC* s = curr_thd()->session) s->cursor_opened = false;
    }
    cell_clear(cell);
    cell->cap = mark;  // a package's cell stays one
}

void get_cur_attr(SqlRegs& r) {
    const int32_t slot = operand(r), kind = operand(r);
    zv::sql::Cursor* c = cursor_in(cursor_cell(r, slot));
    if (c && code_cursor_gone(c)) c = nullptr;
    if (kind == 2) return push_bool(r, c != nullptr);
    if (kind < 0 || kind > 3) return;
    if (!c) rk_throw(LV_ERROR, ERR_CUR_NO_OPEN);
    switch (kind) {
    case 0: push_bool(r, zv::sql::code_cursor_has_row(c)); break;
    case 1: push_bool(r, !zv::sql::code_cursor_has_row(c)); break;
    default: push_int(r, static_cast<int32_t>(zv::sql::code_cursor_rows(c))); break;
    }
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

void exec_bulk_into(void* plan, ZVVar* targets, int32_t fn, bool rec, int32_t limit, MemCtx* mem) {
    BulkSink sink;
    sink.row = store_bulk;
    sink.targets = BulkTargets{targets, fn, rec};
    sink.mem = mem;
    sink.limit = limit;
    bulk_empty(sink.targets);
    IntoScope scope(&sink);
    exec_dml(plan, false);
}

bool is_sql_op(uint32_t op) {
    switch (op) {
    case OP_CONST_DML:
    case OP_EXE_DML:
    case OP_EXE_DML_INTO:
    case OP_EXE_DML_BULK:
    case OP_EXE_DML_BULK_REC:
    case OP_EXE_DML_BULK_ADD:
    case OP_EXE_DML_BULK_REC_ADD:
    case OP_COLL_EMPTY:
    case OP_RUN_AS:
    case OP_FETCH_BULK:
    case OP_FETCH_BULK_REC:
    case OP_GET_SQL_ATTR:
    case OP_CONST_CURSOR:
    case OP_CURSOR_NEXT:
    case OP_FETCH:
    case OP_CLOSE_CURSOR:
    case OP_GET_CUR_ATTR: return true;
    default: return false;
    }
}

void run_sql_op(uint32_t op, SqlRegs& r) {
    switch (op) {
    case OP_CONST_DML: const_dml(r); break;
    case OP_EXE_DML: exe_dml(r, IntoMode::none); break;
    case OP_EXE_DML_INTO: exe_dml(r, IntoMode::vars); break;
    case OP_EXE_DML_BULK: exe_dml(r, IntoMode::bulk); break;
    case OP_EXE_DML_BULK_REC: exe_dml(r, IntoMode::bulk_rec); break;
    case OP_EXE_DML_BULK_ADD: exe_dml(r, IntoMode::bulk, true); break;
    case OP_EXE_DML_BULK_REC_ADD: exe_dml(r, IntoMode::bulk_rec, true); break;
    case OP_COLL_EMPTY: coll_empty_op(r); break;
    case OP_RUN_AS: run_as(r); break;
    case OP_FETCH_BULK: fetch_bulk(r, false); break;
    case OP_FETCH_BULK_REC: fetch_bulk(r, true); break;
    case OP_GET_SQL_ATTR: get_sql_attr(r); break;
    case OP_CONST_CURSOR: const_cursor(r); break;
    case OP_CURSOR_NEXT: cursor_next(r); break;
    case OP_FETCH: fetch(r); break;
    case OP_CLOSE_CURSOR: close_cursor(r); break;
    case OP_GET_CUR_ATTR: get_cur_attr(r); break;
    default: rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    }
}

zv::sql::Cursor* cursor_in(const ZVVar* cell) {
    if (var_is_null(cell) || !(cell->len & VAR_OBJ) || !cell->v.ptr) return nullptr;
    const auto* o = static_cast<const CursorObj*>(cell->v.ptr);
    return o->tag == OBJ_CURSOR ? o->cursor : nullptr;
}

zv::sql::Cursor* take_cursor(ZVVar* cell) {
    zv::sql::Cursor* c = cursor_in(cell);
    if (c) static_cast<CursorObj*>(cell->v.ptr)->cursor = nullptr;
    return c;
}

void free_cursor_obj(void* obj) {
    auto* o = static_cast<CursorObj*>(obj);
    if (--o->holders > 0) return;
    zv::sql::Cursor* c = o->cursor;
    mc_free_owned(o);
    if (c) zv::sql::code_cursor_release(c);
}

void* share_cursor_obj(void* obj) {
    ++static_cast<CursorObj*>(obj)->holders;
    return obj;
}

void move_cursor_handle(ZVVar* dst, ZVVar* src) {
    auto* o = static_cast<CursorObj*>(src->v.ptr);
    if (o->holders != 1 || !(src->cap & CAP_OWNS_OBJ)) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    set_cursor_handle(dst, nullptr);
    static_cast<CursorObj*>(dst->v.ptr)->cursor = take_cursor(src);
    cell_clear(src);
}

void set_cursor_handle(ZVVar* h, zv::sql::Cursor* c) {
    auto* o = static_cast<CursorObj*>(mc_alloc(curr_mem(), sizeof(CursorObj)));
    o->tag = OBJ_CURSOR;
    o->holders = 1;
    o->cursor = c;
    *h = ZVVar{};
    h->len = VAR_NOTNULL | VAR_PTR | VAR_OBJ | 8;
    h->cap = CAP_OWNS_OBJ;
    h->v.ptr = o;
}

}  // namespace zv::pl
