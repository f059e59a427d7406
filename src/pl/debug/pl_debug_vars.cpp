// TRACE GET at a stop: watch expressions evaluated in the debugging
// session, where a name reads the variable the stopped routine would read
// by it. The names resolve as in the stopped routine: its innermost
// variable or parameter of that name whose scope holds the stopped
// instruction (outer blocks included), then a variable of its own package;
// package.name (or schema.package.name) a public variable of another
// package; in a row trigger NEW.column and OLD.column (or their REFERENCING
// names) a field of the row records. Each value is copied out of the traced session under the
// debugger's mutex, while that session still waits at the same stop, and
// reaches the expression as a query parameter of the variable's type.
// Values without a text form of their own (whole records, collections,
// objects, large objects, cursors) are not read: their names stay unknown.
#include <cstring>
#include <vector>

#include "catalog/cache/cata_name.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/schema/cata_schema.h"
#include "exec/eval/expr.h"
#include "exec/eval/param.h"
#include "pl/debug/pl_debug_int.h"
#include "pl/package/pl_pack.h"
#include "pl/package/pl_pack_state.h"
#include "pl/run/pl_cell.h"
#include "pl/trigger/pl_trig.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_const.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_ident.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_info.h"
#include "sql/plan/expr/expr.h"
#include "types/type_conver.h"
#include "types/type_obj.h"
#include "types/type_table.h"

namespace zv::pl {

using zv::exec::ZVParam;
using zv::sql::Ident;

namespace {

// Where a name's value lies: a slot of the stopped frame, or a cell of the
// traced session's instance of a package.
struct NamedVar {
    bool in_package;
    int32_t slot;
    int32_t field;  // of the record in the slot (a row trigger's NEW or OLD); -1: the slot's own value
    int32_t pack_db;
    int32_t pack_id;
    int32_t pack_index;
    const TType* type;
    int32_t mod;
};

// The types whose values are plain bytes in their cells.
const TType* plain_type(int32_t id) {
    const bool plain = (id >= type_num(TypeID::Bool) && id <= type_num(TypeID::Char)) || id == type_num(TypeID::Binary);
    return plain ? type_by_id(static_cast<TypeID>(id)) : nullptr;
}

// The innermost variable of p named name whose scope holds instruction pc.
const VarInfo* local_var(const Procedure* p, int32_t pc, const char* name) {
    const VarInfo* best = nullptr;
    for (int32_t i = 0; i < p->var_count; ++i) {
        const VarInfo& v = p->vars[i];
        if (v.first > pc || v.last < pc || !v.name || !zv::catalog::cata_name_eq(v.name, name)) continue;
        if (!best || v.first > best->first) best = &v;
    }
    return best;
}

// Variable name of package pk; a private one only for the package's own
// code.
bool package_var(const StoredPack* pk, const char* name, bool own, NamedVar* out) {
    for (size_t i = 0; i < pk->vars.size(); ++i) {
        const PackVar& v = pk->vars[i];
        if (v.is_cursor || (v.is_private && !own) || !zv::catalog::cata_name_eq(v.name, name)) continue;
        const TType* t = v.type ? plain_type(type_num(v.type->type_id)) : nullptr;
        if (!t) return false;
        *out = NamedVar{true, 0, -1, static_cast<int32_t>(pk->obj.db_id), pk->obj.obj_id, static_cast<int32_t>(i), t, v.mod};
        return true;
    }
    return false;
}

// Whether the traced session still waits at the stop; g_trace_mutex held.
bool stop_stands(const StopView& at) {
    const Tracer* t = at.t;
    return t->traced && t->stop_pending && t->stop_serial == at.serial && t->stop_locals && t->stop_routine;
}

// The variable of the stopped routine named name, while it still waits
// there: its slot, and its type when it is plain (else null).
bool stop_local(const StopView& at, const char* name, NamedVar* out) {
    MutexGuard g(&g_trace_mutex);
    if (!stop_stands(at)) return false;
    const VarInfo* v = local_var(at.routine, at.pc, name);
    if (!v) return false;
    *out = NamedVar{false, v->slot, -1, 0, 0, 0, plain_type(v->type_id), v->type_mod};
    return true;
}

// record.column of a row trigger's NEW or OLD (its first two parameters,
// by whatever names REFERENCING gives them).
bool trigger_field(const StopView& at, const char* record, const char* column, NamedVar* out) {
    if (at.obj_type != zv::catalog::OBJ_TRIGGER || !stop_local(at, record, out) || out->slot > 1) return false;
    TrigField f{};
    if (!trig_row_field(at.db, at.obj_id, column, &f)) return false;
    out->field = f.index;
    out->type = f.type ? plain_type(type_num(f.type->type_id)) : nullptr;
    out->mod = f.mod;
    return out->type != nullptr;
}

// The package the stopped code names by name (its own schema's first,
// then as the debugging session resolves names), or by schema and name.
const StoredPack* named_package(const StopView& at, const char* schema, const char* name) {
    if (schema) {
        const int32_t id = get_schema_id(at.db, schema);
        return id > 0 ? open_package(at.db, id, name) : nullptr;
    }
    if (const StoredPack* pk = open_package(at.db, at.schema, name)) return pk;
    return open_package(at.db, 0, name);
}

bool resolve(const StopView& at, const Ident* chain, NamedVar* out) {
    if (!at.routine) return false;
    const char* parts[3];
    int n = 0;
    for (const Ident* i = chain; i; i = i->next) {
        // A head marked by mark_names reads as a TSQL @variable does.
        const bool name = i->kind == zv::sql::IDENT_NAME || (i == chain && i->kind == zv::sql::IDENT_LOCAL_VAR);
        if (n == 3 || !name || !i->name) return false;
        parts[n++] = i->name;
    }
    const bool in_package = at.obj_type == zv::catalog::OBJ_PACKAGE;
    if (n == 1) {
        if (stop_local(at, parts[0], out)) return out->type != nullptr;
        if (!in_package) return false;
        const StoredPack* own = open_package(at.db, at.obj_id);
        return own && package_var(own, parts[0], true, out);
    }
    if (n == 2 && trigger_field(at, parts[0], parts[1], out)) return true;
    const StoredPack* pk = named_package(at, n == 3 ? parts[0] : nullptr, parts[n - 2]);
    return pk && package_var(pk, parts[n - 1], in_package && pk->obj.obj_id == at.obj_id, out);
}

// A copy of a plain cell's value in the current context.
void copy_value(const ZVVar* c, ZVVar* out) {
    *out = ZVVar{};
    if (var_is_null(c)) return;
    if (c->len & VAR_PTR) return SetStrVar(out, var_data(c), var_len(c));
    out->len = c->len & (VAR_NOTNULL | VAR_LEN_MASK);
    out->v = c->v;
}

// Reads v's value at the stop into *out; false when the traced session
// left that stop or holds no such value (a package it has not used yet).
bool read_value(const StopView& at, const NamedVar& v, ZVVar* out) {
    MutexGuard g(&g_trace_mutex);
    if (!stop_stands(at)) return false;
    const Tracer* t = at.t;
    const ZVVar* c = v.in_package ? peek_pack_var(t->traced, v.pack_db, v.pack_id, v.pack_index)
                                  : cell_deref(&t->stop_locals[v.slot]);
    if (c && v.field >= 0) {
        // A field of the record object the cell owns.
        if (var_is_null(c) || !(c->len & VAR_OBJ)) return false;
        auto* r = static_cast<PlsRecord*>(c->v.ptr);
        if (r->tag != zv::types::OBJ_RECORD || v.field >= r->count) return false;
        c = &record_cells(r)[v.field];
    }
    if (!c || (c->len & VAR_OBJ)) return false;
    copy_value(c, out);
    return true;
}

// The analyser's questions about names while one watch expression is
// analysed, and the values its answers stand for.
struct WatchVars : zv::sql::AnProcVars {
    StopView at;
    std::vector<ZVParam> values;
};

int32_t find_var(zv::sql::AnProcVars* self, const Node*, const Ident* chain, const TType** type, int32_t* mod) {
    auto* w = static_cast<WatchVars*>(self);
    NamedVar v{};
    ZVParam value{};
    if (!resolve(w->at, chain, &v) || !read_value(w->at, v, &value.value)) return -1;
    value.type_id = type_num(v.type->type_id);
    w->values.push_back(value);
    *type = v.type;
    *mod = v.mod;
    return static_cast<int32_t>(w->values.size() - 1);
}

// Gives the names of raw that are variables at the stop the variable's
// reading before any other (a built-in or stored function, a package's
// public variable as the debugging session sees it), outside sub-queries,
// where columns come first.
void mark_names(const StopView& at, Node* raw, int depth) {
    if (!raw || depth > 64) return;
    const uint32_t tag = zv::sql::tag_of(raw);
    if (tag == zv::sql::TAG_LIST) {
        for (List* l = reinterpret_cast<List*>(raw); l; l = lnext(l)) mark_names(at, node_of(lfirst(l)), depth + 1);
        return;
    }
    if (is_a<zv::sql::nodes::SubLinkNode>(raw) || is_a<zv::sql::nodes::SubqryNode>(raw)) return;
    if (is_a<Ident>(raw)) {
        Ident* head = as_a<Ident>(raw);
        NamedVar v{};
        if (resolve(at, head, &v)) {
            head->kind = zv::sql::IDENT_LOCAL_VAR;
            return;
        }
        for (Ident* i = head; i; i = i->next) mark_names(at, reinterpret_cast<Node*>(i->args), depth + 1);
        return;
    }
    const zv::sql::NodeInfo* info = zv::sql::node_info(tag);
    if (!info) return;
    for (int i = 0; i < info->field_count; ++i) {
        const zv::sql::FieldInfo& f = info->fields[i];
        if (f.kind != zv::sql::FK_NODE && f.kind != zv::sql::FK_NODES) continue;
        mark_names(at, *reinterpret_cast<Node**>(reinterpret_cast<char*>(raw) + f.offset), depth + 1);
    }
}

}  // namespace

bool eval_watch(const StopView& at, Node* raw, const char** type, ZVVar* value) {
    WatchVars w;
    w.find = find_var;
    w.at = at;
    // The thread's parameters and name hook come back on every way out,
    // and the values read go.
    struct Bound {
        Thd* thd;
        WatchVars* w;
        zv::sql::AnProcVars* vars;
        ZVParam* params;
        uint32_t count;
        ~Bound() {
            zv::sql::an_proc_vars = vars;
            thd->params = params;
            thd->param_count = count;
            for (ZVParam& p : w->values) var_release(&p.value);
        }
    } bound{curr_thd(), &w, zv::sql::an_proc_vars, curr_thd()->params, curr_thd()->param_count};
    bool ok = false;
    ex_run([&] {
        mark_names(at, raw, 0);
        zv::sql::an_proc_vars = &w;
        Query* q = zv::sql::make_query(QUERY_SELECT, nullptr, ANALYSE_STATEMENT, nullptr, -1, 0);
        Expr* x = zv::sql::parse_expr(q, raw);
        zv::sql::an_proc_vars = bound.vars;
        if (!x) return;
        bound.thd->params = w.values.data();
        bound.thd->param_count = static_cast<uint32_t>(w.values.size());
        *type = x->ttype ? x->ttype->name : "";
        const TType* text = type_by_id(TypeID::Char);
        // A value with no text form keeps its type's name and no value.
        const bool as_text = x->ttype == text || (x->ttype && can_convert(x->ttype, text));
        if (as_text && x->ttype != text) x = zv::sql::cast_expr(x, text, -1);
        Eval* e = zv::sql::plan_expr(curr_mem(), x);
        if (!e) return;
        if (as_text) {
            compute_expr_st(e, value);
            // The value may share the bytes of a value read, which go.
            if (!var_is_null(value) && (value->len & VAR_PTR) && value->v.ptr != value->buf)
                SetStrVar(value, var_data(value), var_len(value));
        }
        ok = true;
    });
    if (!ok) var_release(value);
    return ok;
}

}  // namespace zv::pl
