// REF CURSOR variables, and the TSQL global variables that tell how the
// last fetch went. A variable (or parameter) of type REFCUR holds a
// cursor handle like a declared cursor's slot does, so FETCH, CLOSE and the
// attributes read it the same way. OPEN v FOR a query analyses the query
// here (the variables it reads become its ":n") and makes the cursor with
// CONST_CURSOR; OPEN v FOR a text pushes the text and its USING values and
// makes the cursor with DYNA_CURSOR, which plans the text when it runs.
// Either first closes what the variable held, then stores the new handle.
//
// The FETCHes written after an OPEN ... FOR query are checked against that
// query's columns; after an OPEN on a text nothing is known until the rows
// arrive, where each value is converted to its target's type.
#include <algorithm>
#include <string>

#include "pl/compile/pl_comp.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/nodes/node_base.h"
#include "types/type_table.h"

namespace zv::pl {

namespace {

bool is_refcur(const PlDType& d) { return d.type && d.type->type_id == TypeID::RefCur; }

// The columns last compiled for v: replaced, or dropped (cols null).
void set_row(Compiler* c, const VarDef* v, const std::vector<SqlCol>* cols) {
    auto& rows = c->refcur_rows;
    const auto at = std::find_if(rows.begin(), rows.end(), [v](const auto& r) { return r.first == v; });
    if (at != rows.end()) rows.erase(at);
    if (cols) rows.emplace_back(v, *cols);
}

// The USING values of an OPEN on a text, each with its type id; -1 when
// one did not compile. A cursor only reads its binds: OUT has no meaning.
int32_t push_using(Compiler* c, List* args) {
    int32_t n = 0;
    for (List* l = args; l; l = lnext(l)) {
        ++n;
        Node* a = node_of(lfirst(l));
        if (is_a<RParam>(a)) {
            set_pos(a);
            add_parse_error(EXPR_ERR, text_of(a));
            return -1;
        }
        const PlDType d = compile_expr(c, a);
        if (!d) {
            set_pos(a);
            add_parse_error(ERR_DYN_ARG_TYPE, n);
            return -1;
        }
        emit(&c->img, OP_CONST_I, type_num(d.type->type_id));
    }
    return n;
}

}  // namespace

bool refcur_var(Compiler* c, const char* name, RefCurVar* out) {
    if (!name) return false;
    if (const VarDef* v = find_var(c, name)) {
        if (!is_refcur(var_dtype(v))) return false;
        *out = RefCurVar{v, var_dtype(v)};
        return true;
    }
    // A package's: package.variable, or the package's own by its name.
    Ident* first = nullptr;
    Ident** at = &first;
    std::string part;
    for (const char* p = name;; ++p) {
        if (*p && *p != '.') {
            part += *p;
            continue;
        }
        auto* id = make_node<Ident>();
        id->kind = IDENT_NAME;
        id->name = mc_strdup(curr_mem(), part.c_str());
        *at = id;
        at = &id->next;
        part.clear();
        if (!*p) break;
    }
    PlDType d;
    if (!find_pack_var(c, first, &d) || !is_refcur(d)) return false;
    *out = RefCurVar{nullptr, d};
    return true;
}

bool refcur_source(Compiler* c, const char* name, int32_t* slot, const SqlCol** cols, int32_t* ncols) {
    RefCurVar v;
    if (!refcur_var(c, name, &v)) return false;
    *slot = v.d.addr;
    *cols = nullptr;
    *ncols = 0;
    // A package's variable may have been opened by any code: its rows are
    // checked when they arrive.
    for (const auto& r : c->refcur_rows)
        if (v.local && r.first == v.local) {
            *cols = r.second.data();
            *ncols = static_cast<int32_t>(r.second.size());
        }
    return true;
}

void compile_open_refcur(Compiler* c, OpenCursorStmt* o, const RefCurVar& v) {
    const PlDType target = v.d;
    if (target.read_only) return add_parse_error(ERR_VAR_READONLY, o->name);
    if (!o->query && !o->text) return add_parse_error(ERR_REFCUR_NO_SQL);
    const int32_t name_off = pool_add_str(&c->img, o->name, -1);
    if (o->query) {
        const AnalysedSql a = analyse_sql(c, node_of(o->query), nullptr, true);
        if (!a.ok) return add_parse_error(ERR_CURSOR_CREATE, o->name);
        // The open cursor keeps copies of its values: a record is none.
        if (a.passes_rows) return add_parse_error(ERR_NO_SUPPORT);
        if (v.local) set_row(c, v.local, &a.cols);
        emit(&c->img, OP_CLOSE_CURSOR, target.addr);
        const int32_t pn = push_sql_values(c, a.values);
        if (pn < 0) return;
        const int32_t off = pool_add_sql(&c->img, a.text.c_str(), static_cast<int32_t>(a.text.size()));
        emit(&c->img, OP_CONST_CURSOR, name_off, off, pn);
    } else {
        if (v.local) set_row(c, v.local, nullptr);
        emit(&c->img, OP_CLOSE_CURSOR, target.addr);
        const PlDType t = compile_expr(c, o->text);
        if (!t) return;
        if (t.type->type_id != TypeID::Char) {
            set_pos(o->text);
            return add_parse_error(ERR_DYN_CURSOR_TEXT);
        }
        const int32_t pn = push_using(c, o->args);
        if (pn < 0) return;
        emit(&c->img, OP_DYNA_CURSOR, name_off, pn);
    }
    emit_store(c, target);
}

PlDType compile_global_var(Compiler* c, Ident* id) {
    static const struct {
        const char* name;
        uint32_t id;
        TypeID type;
    } globals[] = {{"ROWCOUNT", GVAR_ROWCOUNT, TypeID::Integer},
                   {"FETCH_STATUS", GVAR_FETCH_STATUS, TypeID::Integer},
                   {"IDENTITY", GVAR_IDENTITY, TypeID::BigInt},
                   {"TRANCOUNT", GVAR_TRANCOUNT, TypeID::BigInt}};
    for (const auto& g : globals)
        if (!id->next && id->name && same_name(id->name, g.name)) {
            emit(&c->img, OP_LOAD_GVAR, g.id);
            PlDType d;
            d.type = type_of(g.type);
            return d;
        }
    add_parse_error(ERR_PARAM_VAR, text_of(node_of(id)));
    return {};
}

}  // namespace zv::pl
