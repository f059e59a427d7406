// Compiling a trigger: its stored CREATE TRIGGER text parsed again, the
// body wrapped into a routine with the trigger's parameters, compiled as
// the owner in a context of the catalog's memory.
#include "pl/trigger/pl_trig_unit.h"

#include <mutex>

#include "catalog/cache/cata_close.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/table/cata_table.h"
#include "pl/compile/pl_compile.h"
#include "pl/run/pl_sql_plan.h"
#include "pl/stored/pl_stored.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_cata.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_base.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::pl {

using namespace zv::sql;

namespace {

Typenam* named_type(const char* name, int32_t kind) {
    auto* t = make_node<Typenam>();
    t->kind = kind;
    t->name = mc_strdup(curr_mem(), name);
    t->typmod = -1;
    return t;
}

List* add_arg(List* args, const char* name, Typenam* type, uint32_t mode) {
    auto* a = make_node<FuncArg>();
    a->name = mc_strdup(curr_mem(), name);
    a->type_name = type;
    a->mode = mode;
    return lappend(args, a);
}

CreateTrigStmt* parse_trigger(const TrigSource& src) {
    List* stmts = parse_str(src.define, false, src.tsql ? DIALECT_TSQL : DIALECT_DEFAULT);
    Node* first = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    if (!first || !is_a<CreateTrigStmt>(first)) rk_throw(LV_ERROR, ERR_PL_COMPILE);
    return as_a<CreateTrigStmt>(first);
}

// The row type of NEW and OLD: the table's %ROWTYPE, or for a view's shell
// a record of the view's columns (a view has no row type of its own).
Typenam* row_type(const CataTable* t, const char* table_qual) {
    if (t->tab.kind != zv::access::TAB_VIEW) return named_type(table_qual, TYPENAM_ROWTYPE);
    Typenam* r = named_type(t->obj.name, TYPENAM_RECORD);
    for (int32_t c = 0; c < t->tab.field_num; ++c) {
        const AnColumn col = an_table_column(&t->tab, c);
        auto* m = make_node<VarDef>();
        m->name = mc_strdup(curr_mem(), col.name);
        m->type_name = named_type(col.type->name, TYPENAM_NAMED);
        m->type_name->ttype = const_cast<TType*>(col.type);
        m->type_name->typmod = col.mod > 0 ? col.mod : -1;
        r->members = lappend(r->members, m);
    }
    return r;
}

// The routine of a trigger: the parameters, then the body, under IF when
// there is a WHEN condition.
ProcDef* trigger_routine(CreateTrigStmt* s, const CataTable* t, const char* table_qual) {
    const char* table_name = t->obj.name;
    auto* def = make_node<ProcDef>();
    std::string name = std::string("@TRIG_") + table_name + "_" + (s->name ? s->name : "");
    def->name = mc_strdup(curr_mem(), name.c_str());
    List* args = nullptr;
    if (s->level == zv::sql::nodes::TRIG_ROW) {
        args = add_arg(args, s->new_alias ? s->new_alias : "NEW", row_type(t, table_qual), ARG_IN_OUT);
        args = add_arg(args, s->old_alias ? s->old_alias : "OLD", row_type(t, table_qual), ARG_IN);
    }
    for (const char* flag : {"INSERTING", "UPDATING", "DELETING"})
        args = add_arg(args, flag, named_type("BOOLEAN", TYPENAM_NAMED), ARG_IN);
    def->args = args;
    def->decls = s->decls;
    def->handlers = s->handlers;
    def->language = s->language && std::strcmp(s->language, "TSQL") == 0 ? s->language : nullptr;
    if (!s->condition) {
        def->stmts = s->stmts;
        return def;
    }
    auto* when = make_node<IfElseStmt>();
    when->loc = s->loc;
    when->cond = s->condition;
    when->then_stmts = s->stmts;
    def->stmts = lappend(nullptr, when);
    return def;
}

// The UPDATE OF columns as column numbers; an unknown name is refused.
void update_columns(const CataTable* t, const CreateTrigStmt* s, TrigUnit* u) {
    u->col_num = static_cast<int32_t>(length(s->update_columns));
    if (!u->col_num) return;
    u->cols = static_cast<int32_t*>(mc_alloc(curr_mem(), static_cast<uint32_t>(u->col_num) * sizeof(int32_t)));
    int32_t i = 0;
    for (List* l = s->update_columns; l; l = lnext(l), ++i) {
        const char* col = static_cast<const char*>(lfirst(l));
        const int n = get_field_no(t, col);
        if (n < 0) rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, col);
        u->cols[i] = n;
    }
}

// The columns the row record holds, in its field order: those a
// %ROWTYPE of the table has.
void row_fields(const CataTable* t, TrigUnit* u) {
    const int32_t n = t->tab.field_num;
    u->field_cols = static_cast<int32_t*>(mc_alloc(curr_mem(), static_cast<uint32_t>(n > 0 ? n : 1) * sizeof(int32_t)));
    u->field_lob = static_cast<bool*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(n > 0 ? n : 1) * sizeof(bool)));
    u->field_num = 0;
    for (int32_t c = 0; c < n; ++c) {
        const AnColumn col = an_table_column(&t->tab, c);
        if (col.dropped || col.hidden) continue;
        u->field_lob[u->field_num] = t->cols[c].lob;
        u->field_cols[u->field_num++] = c;
    }
}

}  // namespace

TrigUnit* build_trig_unit(int32_t db, const CataTable* t, const TrigSource& src, ProcUses* uses) {
    ProcUses own;
    LinkMem* lm = create_link_mem(as_ctx(&cata_mem), false);
    auto* u = static_cast<TrigUnit*>(mc_alloc0(as_ctx(lm), sizeof(TrigUnit)));
    u->mem = as_ctx(lm);
    mem_set_name(u->mem, "trigger");
    ex_run(
        [&] {
            MemSwitch in(u->mem);
            Thd* thd = curr_thd();
            // The tables the body's statements read and write are noted as
            // uses: a change of one closes the trigger's table, and the
            // trigger is compiled again.
            AsOwner as_owner(db, src.owner, src.schema, uses ? uses : &own);
            CreateTrigStmt* s = parse_trigger(src);
            u->row = s->level == zv::sql::nodes::TRIG_ROW;
            update_columns(t, s, u);
            row_fields(t, u);
            const char* qual = get_obj_name(db, t->obj.obj_id);
            ProcDef* def = trigger_routine(s, t, qual ? qual : t->obj.name);
            clear_parse_errors(thd);
            u->unit = compile_routine(def, nullptr, 0);
            if (thd->err.parse_errors) rk_throw(LV_ERROR, ERR_PL_COMPILE);
            as_owner.note_type_tables(db);
            u->unit->name = def->name;
            u->unit->obj_type = zv::catalog::OBJ_TRIGGER;
            u->unit->obj_id = src.id;
            u->unit->db_id = static_cast<uint32_t>(db);
            u->unit->schema_id = static_cast<uint32_t>(src.schema);
            u->unit->owner_id = static_cast<uint32_t>(src.owner);
            u->unit->tsql = src.tsql;
            u->unit->valid = 1;
        },
        [&](int) {
            // Everything the compile made is in the unit's memory.
            destroy_mem(u->mem);
            rk_raise(LV_RERAISE, NO_ERR);
        });
    return u;
}

TrigUnit* open_trig_unit(TrigRow* r) {
    if (void* u = __atomic_load_n(&r->unit, __ATOMIC_ACQUIRE)) return static_cast<TrigUnit*>(u);
    const CataTable* t = r->table;
    const auto db = static_cast<int32_t>(t->tab.db_id);
    CodeLoadGuard g(db);
    if (void* u = __atomic_load_n(&r->unit, __ATOMIC_ACQUIRE)) return static_cast<TrigUnit*>(u);
    ProcUses uses;
    TrigUnit* u = build_trig_unit(db, t, TrigSource{r->id, r->schema, r->owner, r->name, r->define, r->tsql}, &uses);
    // What it uses now is recorded with the firing statement (a table or
    // routine made again since it last compiled); should that statement
    // roll back, the table is closed with the trigger, which then compiles
    // and records again.
    bool wrote = false;
    for (const ProcUse& use : uses) wrote |= reg_depend(db, use.owner, use.id, r->owner, r->id);
    if (wrote) undo_reg_open_obj(db, static_cast<int32_t>(t->tab.id));
    __atomic_store_n(&r->unit, static_cast<void*>(u), __ATOMIC_RELEASE);
    return u;
}

void free_trig_unit(TrigUnit* u) {
    if (!u) return;
    if (u->unit) release_sql_plans(u->unit);
    destroy_mem(u->mem);
}

}  // namespace zv::pl
