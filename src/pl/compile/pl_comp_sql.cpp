// Embedded SQL statements: SELECT, INSERT, UPDATE and DELETE written in a
// routine body, their INTO and RETURNING ... INTO lists, and the attributes
// of the last statement (SQL%ROWCOUNT and the like).
//
// A statement is analysed once here, on a copy, while the analysis asks
// the compiler for the names it cannot place (an_proc_vars): each variable
// of the routine that the statement reads (and each request parameter)
// becomes a query parameter, one per variable, numbered in the order they
// are met. The copy, with every such reference turned into ":n" (typed
// ":n :: type" where the type is not a text or binary one, which takes the
// length of what the value brings), is written back to text and stored in
// the pool; the code pushes each variable's value and type id, prepares the
// statement into a slot of the routine (CONST_DML) and runs it (EXE_DML, or
// EXE_DML_INTO with a reference, type id and modifier per target). Errors
// of the analysis are recorded against the statement, which then gets no
// code.
#include <cstring>
#include <string>
#include <vector>

#include "catalog/obj/cata_obj.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/type/cata_type.h"
#include "catalog/type/cata_udt.h"
#include "exec/eval/param.h"
#include "pl/compile/pl_comp.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_dml.h"
#include "sql/analyze/an_func.h"
#include "sql/analyze/an_ident.h"
#include "sql/analyze/an_names.h"
#include "sql/analyze/an_select.h"
#include "sql/plan/pl_stmt.h"
#include "sql/nodes/node_base.h"
#include "sql/nodes/node_ops.h"
#include "sql/nodes/node_text.h"
#include "types/type_table.h"
#include "types/type_udt.h"

namespace zv::pl {

namespace {

// The variables an embedded statement reads, met while it is analysed.
struct StmtVars : AnProcVars {
    Compiler* c = nullptr;
    MemCtx* keep = nullptr;                         // where the copies below live
    std::vector<std::string> texts;                 // per parameter, its reference as written
    std::vector<Ident*> values;                     // per parameter, a copy compiled for its value
    std::vector<std::pair<Node*, int32_t>> uses;    // the statement's references and their ordinals
    std::vector<PlDType> types;                     // per parameter
    const std::vector<SqlFormal>* formals = nullptr;  // a cursor's parameters, numbered first
};

// The type of rec.field where rec is a record variable; false when the
// chain names none.
bool record_field_type(Compiler* c, const Ident* chain, PlDType* out) {
    const VarDef* def = chain->name ? find_var(c, chain->name) : nullptr;
    const CompType* ct = def ? record_type(c, var_dtype(def).type) : nullptr;
    if (!ct) return false;
    for (const CompType::Field& f : ct->fields)
        if (same_name(f.name, chain->next->name)) {
            *out = f.type;
            return true;
        }
    return false;
}

// A package variable of a type a statement can read; false for none.
bool pack_scalar(Compiler* c, const Ident* chain, PlDType* out) {
    PlDType d;
    if (!find_pack_var(c, chain, &d) || comp_type(c, d.type) || d.type->type_id == TypeID::RefCur) return false;
    *out = d;
    return true;
}

// The type a record variable of type t given as the stored function
// argument ref is read as: its table's row, named SCHEMA.TABLE as the
// function's header names it; null for a record of another kind, or one
// used anywhere else.
const TType* sql_row_type(StmtVars* v, const Node* ref, const TType* t) {
    const CompType* ct = comp_type(v->c, t);
    if (!ct || !ct->row_table || ref != zv::sql::an_routine_arg) return nullptr;
    const auto db = static_cast<int32_t>(curr_thd()->db_id);
    const ObjInfo o = get_obj_info(db, ct->row_table);
    const char* schema = o.name ? get_schema_name(db, o.schema_id) : nullptr;
    if (!schema) return nullptr;
    auto* row = static_cast<TType*>(mc_alloc0(v->keep, sizeof(TType)));
    row->name = mc_strdup(v->keep, (std::string(schema) + "." + o.name).c_str());
    row->type_id = static_cast<TypeID>(TABLE_ROW_TYPE);
    row->fix_len = -1;
    return row;
}

int32_t find_stmt_var(AnProcVars* self, const Node* ref, const Ident* chain, const TType** type, int32_t* mod) {
    auto* v = static_cast<StmtVars*>(self);
    PlDType d;
    if (v->formals && !chain->next && chain->kind == IDENT_NAME && chain->name) {
        for (size_t i = 0; i < v->formals->size(); ++i)
            if (same_name((*v->formals)[i].name, chain->name)) {
                const PlDType& f = (*v->formals)[i].type;
                v->uses.emplace_back(const_cast<Node*>(ref), static_cast<int32_t>(i));
                *type = f.type;
                *mod = f.mod;
                return static_cast<int32_t>(i);
            }
    }
    if (chain->next && chain->next->kind == IDENT_CALL) {
        // A member of a collection: v(i), its index compiled with the value.
        const VarDef* def = chain->next->next || !chain->name ? nullptr : find_var(v->c, chain->name);
        const CompType* ct = def ? comp_type(v->c, var_dtype(def).type) : nullptr;
        const int kind = ct ? type_num(ct->t.type_id) : 0;
        if (kind < 1004 || kind > 1006 || length(chain->next->args) != 1 || comp_type(v->c, ct->elem.type)) return -1;
        d = ct->elem;
    } else if (chain->next) {
        // A column of a cursor loop's row, or a field of a record variable
        // (a trigger's NEW and OLD among them).
        // Else a package's variable: package.name, schema.package.name.
        if (chain->next->kind != IDENT_NAME) return -1;
        const bool two = !chain->next->next;
        if (!(two && (row_field_type(v->c, chain, &d) || record_field_type(v->c, chain, &d))) &&
            !pack_scalar(v->c, chain, &d))
            return -1;
    } else if (chain->kind == IDENT_HOST_PARAM) {
        const int32_t i = find_request_param(v->c, chain);
        if (i < 0) return -1;
        d.type = type_of(static_cast<TypeID>(v->c->params[i].type_id));
    } else if ((chain->kind == IDENT_NAME || chain->kind == IDENT_LOCAL_VAR) && chain->name) {
        // A variable of the block, else of the package being compiled.
        if (const VarDef* def = find_var(v->c, chain->name)) d = var_dtype(def);
        else if (!pack_scalar(v->c, chain, &d)) return -1;
    }
    if (!d) return -1;
    // An object or varray variable is read as a value of the stored type.
    if (const int32_t id = sql_udt_id(v->c, d.type)) {
        d.type = &zv::catalog::get_udt_type(static_cast<int32_t>(curr_thd()->db_id), id)->t;
        d.mod = -1;
    } else if (record_type(v->c, d.type) && !chain->next) {
        // A record has no SQL value: a table's row goes whole only to a
        // stored function whose formal is that row.
        d.type = sql_row_type(v, ref, d.type);
        if (!d.type) return -1;
    }
    const std::string text = strof(node_of(chain));
    const size_t first = v->formals ? v->formals->size() : 0;
    int32_t ord = -1;
    for (size_t i = 0; i < v->texts.size(); ++i)
        if (v->texts[i] == text) ord = static_cast<int32_t>(first + i);
    if (ord < 0) {
        ord = static_cast<int32_t>(first + v->texts.size());
        v->texts.push_back(text);
        v->values.push_back(as_a<Ident>(clone_node(v->keep, node_of(chain))));
        v->types.push_back(d);
    }
    v->uses.emplace_back(const_cast<Node*>(ref), ord);
    *type = d.type;
    *mod = d.mod;
    return ord;
}

// Makes vars the analysis's source of variables for its life.
struct VarsScope {
    AnProcVars* saved = an_proc_vars;
    explicit VarsScope(AnProcVars* v) { an_proc_vars = v; }
    ~VarsScope() { an_proc_vars = saved; }
    VarsScope(const VarsScope&) = delete;
    VarsScope& operator=(const VarsScope&) = delete;
};

// The type a parameter is read as in the statement's text; null for one
// whose length the value decides.
char* param_type_text(MemCtx* ctx, const PlDType& d) {
    // A table's row has no name SQL reads: the function it goes to takes
    // it as it is.
    if (type_num(d.type->type_id) == TABLE_ROW_TYPE) return nullptr;
    switch (d.type->type_id) {
    case TypeID::Char:
    case TypeID::Binary:
    case TypeID::Null: return nullptr;
    default: break;
    }
    std::string t = get_type_full_name(d.type);
    if (d.type->type_id == TypeID::Numeric && d.mod > 0)
        t += "(" + std::to_string(d.mod >> 16) + "," + std::to_string(d.mod & 0xFFFF) + ")";
    return mc_strdup(ctx, t.c_str());
}

}  // namespace

AnalysedSql analyse_sql(Compiler* c, Node* stmt, const std::vector<SqlFormal>* formals, bool select) {
    AnalysedSql out;
    StmtVars vars;
    vars.find = find_stmt_var;
    vars.c = c;
    vars.keep = curr_mem();
    vars.formals = formals;
    char failed[ERR_TEXT_SIZE + 1] = "";
    const int level = ex_run(
        [&] {
            MemCtx* scratch = as_ctx(create_bin_mem(curr_mem(), 8192, false));
            struct Drop {
                MemCtx* m;
                ~Drop() { destroy_mem(m); }
            } drop{scratch};
            MemSwitch in(scratch);
            Node* copy = clone_node(scratch, stmt);
            VarsScope scope(&vars);
            Query* q = nullptr;
            switch (tag_of(copy)) {
            case tag_v<SelectStmt>: {
                SelectStmt* s = as_a<SelectStmt>(copy);
                s->into_vars = nullptr;
                q = parse_query_stmt(nullptr, s, ANALYSE_PREPARED, nullptr);
                break;
            }
            case tag_v<InsertStmt>:
                as_a<InsertStmt>(copy)->into_vars = nullptr;
                q = parse_insert(as_a<InsertStmt>(copy), ANALYSE_PREPARED, nullptr);
                break;
            case tag_v<UpdateStmt>:
                as_a<UpdateStmt>(copy)->into_vars = nullptr;
                q = parse_update(as_a<UpdateStmt>(copy), ANALYSE_PREPARED, nullptr);
                break;
            case tag_v<DeleteStmt>:
                as_a<DeleteStmt>(copy)->into_vars = nullptr;
                q = parse_delete(as_a<DeleteStmt>(copy), ANALYSE_PREPARED, nullptr);
                break;
            default: rk_throw(LV_ERROR, ERR_NO_SUPPORT);
            }
            for (List* l = q ? q->targets : nullptr; l; l = lnext(l)) {
                const Expr* e = static_cast<const Expr*>(lfirst(l));
                if (e->flags & EXPR_HIDDEN) continue;
                const char* name = get_expr_name(e);
                out.cols.push_back(SqlCol{name ? mc_strdup(vars.keep, name) : nullptr, e->ttype, e->typmod});
            }
            for (auto& [ref, ord] : vars.uses) {
                const size_t first = vars.formals ? vars.formals->size() : 0;
                const PlDType& t = static_cast<size_t>(ord) < first ? (*vars.formals)[static_cast<size_t>(ord)].type
                                                                    : vars.types[static_cast<size_t>(ord) - first];
                if (is_a<Attr>(ref)) {
                    as_a<Attr>(ref)->param_no = ord + 1;
                    as_a<Attr>(ref)->param_type = param_type_text(scratch, t);
                    continue;
                }
                Ident* id = as_a<Ident>(ref);
                id->kind = IDENT_HOST_PARAM;
                id->name = nullptr;
                id->next = nullptr;
                id->param_no = ord + 1;
                id->param_type = param_type_text(scratch, t);
            }
            out.text = strof(copy);
        },
        [&](int) { std::memcpy(failed, curr_thd()->err.text, ERR_TEXT_SIZE); });
    set_pos(stmt);
    if (level) {
        if (select) add_parse_error(ERR_COMPILE_RAISED, failed);
        else add_parse_error(ERR_COMPILE_DML, failed);
        return out;
    }
    for (const PlDType& t : vars.types) out.passes_rows = out.passes_rows || type_num(t.type->type_id) == TABLE_ROW_TYPE;
    out.values = std::move(vars.values);
    out.ok = true;
    return out;
}

int32_t sql_udt_id(const Compiler* c, const TType* t) {
    const CompType* ct = comp_type(c, t);
    const int kind = ct ? type_num(ct->t.type_id) : 0;
    if (!ct || !ct->stored_id || (kind != zv::types::UDT_KIND_OBJECT && kind != zv::types::UDT_KIND_VARRAY)) return 0;
    // A varray of a stored element type has no packed form.
    return zv::catalog::get_udt_type(static_cast<int32_t>(curr_thd()->db_id), ct->stored_id) ? ct->stored_id : 0;
}

// The INTO list of a statement whose handle is in slot, after its pn
// parameter pairs: per target a reference, its type id and modifier; a
// record takes one target per field, a reference to the field's cell, and
// r.f the one field's; an object variable given a column of its type takes
// it whole.
void compile_into_vars(Compiler* c, int32_t slot, List* into, int32_t pn, const std::vector<SqlCol>* cols) {
    int32_t n = 0;
    for (List* l = into; l; l = lnext(l), ++n) {
        Ident* t = as_a<Ident>(node_of(lfirst(l)));
        set_pos(node_of(t));
        const Ident* field = t->next;
        const bool named = field ? field->kind == IDENT_NAME && field->name && !field->next : true;
        const VarDef* v = named && t->name ? find_var(c, t->name) : nullptr;
        if (!v) return add_parse_error(ERR_VAR_UNDEF, text_of(node_of(t)));
        const PlDType d = var_dtype(v);
        if (!d) return;
        if (d.read_only) return add_parse_error(ERR_VAR_READONLY, t->name);
        if (field) {
            const CompType* rec = record_type(c, d.type);
            size_t i = 0;
            while (rec && i < rec->fields.size() && !same_name(rec->fields[i].name, field->name)) ++i;
            if (!rec || i == rec->fields.size()) return add_parse_error(ERR_VAR_UNDEF, text_of(node_of(t)));
            const PlDType& f = rec->fields[i].type;
            const int32_t fu = sql_udt_id(c, f.type);
            const bool fwhole = cols && static_cast<size_t>(n) < cols->size() && col_is_udt((*cols)[static_cast<size_t>(n)], fu);
            emit(&c->img, OP_LOAD_VAR, d.addr);
            emit(&c->img, OP_GET_OBJ_MEMBER_PTR, static_cast<int32_t>(i));
            emit(&c->img, OP_CONST_I, fwhole ? fu : type_num(f.type->type_id));
            emit(&c->img, OP_CONST_I, f.mod);
            continue;
        }
        const int32_t udt = sql_udt_id(c, d.type);
        const bool whole = udt && cols && static_cast<size_t>(n) < cols->size() && col_is_udt((*cols)[static_cast<size_t>(n)], udt);
        if (const CompType* rec = whole ? nullptr : record_type(c, d.type)) {
            for (size_t i = 0; i < rec->fields.size(); ++i) {
                const PlDType& f = rec->fields[i].type;
                emit(&c->img, OP_LOAD_VAR, d.addr);
                emit(&c->img, OP_GET_OBJ_MEMBER_PTR, static_cast<int32_t>(i));
                emit(&c->img, OP_CONST_I, type_num(f.type->type_id));
                emit(&c->img, OP_CONST_I, f.mod);
            }
            n += static_cast<int32_t>(rec->fields.size()) - 1;
            continue;
        }
        emit(&c->img, OP_L_REF, d.addr);
        emit(&c->img, OP_CONST_I, udt ? udt : type_num(d.type->type_id));
        emit(&c->img, OP_CONST_I, d.mod);
    }
    emit(&c->img, OP_EXE_DML_INTO, slot, n, pn);
}

int32_t push_sql_values(Compiler* c, const std::vector<Ident*>& values) {
    for (Ident* v : values) {
        const PlDType d = compile_ident(c, v);
        if (!d) return -1;
        // An object or varray goes to the statement packed; a table's row
        // (which the analysis let through only to a row formal of a stored
        // function) as the type id the statement reads such a row as.
        const int32_t udt = sql_udt_id(c, d.type);
        const CompType* row = udt ? nullptr : record_type(c, d.type);
        emit(&c->img, OP_CONST_I, udt ? udt : row && row->row_table ? TABLE_ROW_TYPE : type_num(d.type->type_id));
    }
    return static_cast<int32_t>(values.size());
}

namespace {

// The statement stmt (its INTO list apart) analysed, prepared and run;
// with bulk its INTO list is a list of collections that receive every row.
void compile_embedded(Compiler* c, Node* stmt, List* into, bool select, bool bulk) {
    const AnalysedSql a = analyse_sql(c, stmt, nullptr, select);
    if (!a.ok) return;
    const int32_t pn = push_sql_values(c, a.values);
    if (pn < 0) return;
    const int32_t off = pool_add_sql(&c->img, a.text.c_str(), static_cast<int32_t>(a.text.size()));
    const int32_t slot = c->slots++;
    emit(&c->img, OP_CONST_DML, off, slot);
    BulkShape shape;
    if (bulk && into) {
        if (!compile_bulk_targets(c, into, a.cols.data(), static_cast<int32_t>(a.cols.size()), false, &shape)) return;
        emit(&c->img, shape.rec ? OP_EXE_DML_BULK_REC : OP_EXE_DML_BULK, slot, shape.fn, pn);
    } else if (into) {
        compile_into_vars(c, slot, into, pn, &a.cols);
    } else {
        emit(&c->img, OP_EXE_DML, slot, pn);
    }
}

}  // namespace

void compile_select(Compiler* c, SelectStmt* s) {
    // Without FROM, the INTO list is a list of assignments.
    if (s->into_vars && !s->from && !s->larg && !s->bulk) {
        if (length(s->targets) != length(s->into_vars)) return add_parse_error(ERR_INTO_COUNT);
        List* t = s->targets;
        for (List* l = s->into_vars; l; l = lnext(l), t = lnext(t)) {
            VarAssign* a = make_node<VarAssign>();
            a->target = as_a<Ident>(node_of(lfirst(l)));
            a->value = as_a<TargetNode>(node_of(lfirst(t)))->value;
            compile_assign(c, a);
        }
        return;
    }
    compile_embedded(c, node_of(s), s->into_vars, true, s->bulk);
}

void compile_dmlstmt(Compiler* c, Node* stmt) {
    List* into = nullptr;
    uint8_t bulk = 0;
    switch (tag_of(stmt)) {
    case tag_v<InsertStmt>: into = as_a<InsertStmt>(stmt)->into_vars; bulk = as_a<InsertStmt>(stmt)->bulk; break;
    case tag_v<UpdateStmt>: into = as_a<UpdateStmt>(stmt)->into_vars; bulk = as_a<UpdateStmt>(stmt)->bulk; break;
    case tag_v<DeleteStmt>: into = as_a<DeleteStmt>(stmt)->into_vars; bulk = as_a<DeleteStmt>(stmt)->bulk; break;
    default: break;
    }
    compile_embedded(c, stmt, into, false, bulk);
}

namespace {

const char* const attr_names[] = {"FOUND", "NOTFOUND", "ISOPEN", "ROWCOUNT", "NOFOUND"};

// The attribute's code, or -1 when the name is none.
int32_t attr_kind(const Ident* attr) {
    for (int32_t i = 0; i < 5; ++i)
        if (attr->name && !attr->next && same_name(attr->name, attr_names[i])) return i == 4 ? 1 : i;
    return -1;
}

// A copy of the operator chain from e down its right operands, the last
// of them (leaf) replaced by leaf%attr.
Node* rebind_right_end(Node* e, Ident* leaf, Ident* attr) {
    if (node_of(leaf) == e) {
        A_Expr* m = make_node<A_Expr>();
        m->kind = AEXPR_OP;
        m->opname = const_cast<char*>("%");
        m->lexpr = e;
        m->rexpr = node_of(attr);
        m->loc = leaf->loc;
        m->loc.end_off = attr->loc.end_off;
        m->loc.end_pos = attr->loc.end_pos;
        return node_of(m);
    }
    A_Expr* o = make_node<A_Expr>();
    *o = *as_a<A_Expr>(e);
    o->rexpr = rebind_right_end(o->rexpr, leaf, attr);
    return node_of(o);
}

}  // namespace

Node* cursor_attr_operand(Compiler* c, A_Expr* e) {
    if (!e->lexpr || !is_a<Ident>(e->rexpr) || attr_kind(as_a<Ident>(e->rexpr)) < 0) return nullptr;
    Node* n = e->lexpr;
    while (is_a<A_Expr>(n) && as_a<A_Expr>(n)->kind == AEXPR_OP && as_a<A_Expr>(n)->rexpr) n = as_a<A_Expr>(n)->rexpr;
    if (n == e->lexpr || !is_a<Ident>(n)) return nullptr;
    const Ident* leaf = as_a<Ident>(n);
    // name, or a package's cursor: package.cursor.
    std::string dotted;
    for (const Ident* p = leaf; p; p = p->next) {
        if (p->kind != IDENT_NAME || !p->name) return nullptr;
        dotted += (dotted.empty() ? "" : ".") + std::string(p->name);
    }
    if (cursor_slot_of(c, dotted.c_str()) < 0 && !same_name(dotted.c_str(), "SQL")) return nullptr;
    return rebind_right_end(e->lexpr, as_a<Ident>(n), as_a<Ident>(e->rexpr));
}

PlDType compile_cursor_attr(Compiler* c, Ident* name, Ident* attr) {
    const int32_t kind = attr_kind(attr);
    set_pos(node_of(name));
    // A package's cursor is named package.cursor (or schema.package.cursor).
    std::string dotted;
    for (const Ident* p = name; p && p->kind == IDENT_NAME && p->name; p = p->next) {
        dotted += (dotted.empty() ? "" : ".") + std::string(p->name);
        if (!p->next) name = const_cast<Ident*>(p);
    }
    const int32_t cursor = name->next || !name->name || dotted.empty() ? -1 : cursor_slot_of(c, dotted.c_str());
    if (cursor >= 0) {
        if (kind < 0) {
            add_parse_error(EXPR_ERR, text_of(node_of(attr)));
            return {};
        }
        emit(&c->img, OP_GET_CUR_ATTR, cursor, kind);
        PlDType d;
        d.type = kind == 3 ? type_of(TypeID::Integer) : type_of(TypeID::Bool);
        return d;
    }
    if (name->next || !name->name || !same_name(name->name, "SQL")) {
        add_parse_error(ERR_VAR_UNDEF, name->name ? name->name : "");
        return {};
    }
    if (kind < 0) {
        add_parse_error(EXPR_ERR, text_of(node_of(attr)));
        return {};
    }
    emit(&c->img, OP_GET_SQL_ATTR, kind);
    PlDType d;
    d.type = kind == 3 ? type_of(TypeID::Integer) : type_of(TypeID::Bool);
    return d;
}

}  // namespace zv::pl
