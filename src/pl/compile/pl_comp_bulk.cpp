// BULK COLLECT INTO: the collections that receive every row of a SELECT,
// a FETCH or a RETURNING list. Each target must be a varray, a nested
// table or an index-by table keyed by INTEGER; several targets take one
// column each, one collection of records takes a whole row per member.
// The instructions that run them empty the collections first and append a
// member per row (pl_sql_exec.cpp).
#include "pl/compile/pl_comp.h"
#include "runtime/error.h"
#include "types/type_conver.h"
#include "types/type_table.h"

namespace zv::pl {

namespace {

constexpr int BULK_OBJECT = 1001, BULK_RECORD = 1003, BULK_VARRAY = 1004, BULK_ITAB = 1006;

// Whether a result column converts to a target's type; an untyped column
// is checked when the row arrives.
bool column_fits(const SqlCol& col, const PlDType& to) {
    return !col.type || col.type->type_id == to.type->type_id ||
           can_convert(col.type->type_id, col.mod, to.type->type_id, to.mod);
}

// A bulk target's collection type, after the checks every bulk target
// gets; null after a recorded error.
const CompType* bulk_collection(Compiler* c, Ident* t, PlDType* var) {
    set_pos(node_of(t));
    const VarDef* v = t->next || !t->name ? nullptr : find_var(c, t->name);
    if (!v) {
        add_parse_error(ERR_VAR_UNDEF, text_of(node_of(t)));
        return nullptr;
    }
    *var = var_dtype(v);
    if (!*var) return nullptr;
    if (var->read_only) {
        add_parse_error(ERR_VAR_READONLY, t->name);
        return nullptr;
    }
    const CompType* ct = comp_type(c, var->type);
    const int kind = ct ? type_num(ct->t.type_id) : 0;
    if (kind < BULK_VARRAY || kind > BULK_ITAB) {
        add_parse_error(ERR_BULK_NOT_COLL, text_of(node_of(t)));
        return nullptr;
    }
    if (kind == BULK_ITAB && ct->key.type->type_id != TypeID::Integer) {
        add_parse_error(ERR_BULK_ITAB_KEY, text_of(node_of(t)));
        return nullptr;
    }
    return ct;
}

}  // namespace

bool compile_bulk_targets(Compiler* c, List* into, const SqlCol* cols, int32_t ncols, bool fetch, BulkShape* out) {
    const int32_t n = length(into);
    Ident* first = as_a<Ident>(node_of(lfirst(into)));
    if (n == 1) {
        PlDType var;
        const CompType* ct = bulk_collection(c, first, &var);
        if (!ct) return false;
        const CompType* rec = comp_type(c, ct->elem.type);
        // Objects of a column of their type come whole; other rows fill
        // their attributes column by column.
        const bool whole = cols && ncols == 1 && col_is_udt(cols[0], sql_udt_id(c, ct->elem.type));
        if (rec && !whole && (type_num(rec->t.type_id) == BULK_RECORD || type_num(rec->t.type_id) == BULK_OBJECT)) {
            const auto fields = static_cast<int32_t>(rec->fields.size());
            if (cols && (ncols > fields || (fetch && ncols != fields)))
                return add_parse_error(ERR_CURSOR_RESULT_TYPE, text_of(node_of(first))), false;
            for (int32_t i = 0; cols && i < ncols; ++i)
                if (!column_fits(cols[i], rec->fields[static_cast<size_t>(i)].type))
                    return add_parse_error(ERR_CURSOR_RESULT_TYPE, text_of(node_of(first))), false;
            emit(&c->img, OP_L_REF, var.addr);
            emit(&c->img, OP_CONST_I, type_num(ct->t.type_id));
            for (const CompType::Field& f : rec->fields) {
                emit(&c->img, OP_CONST_I, type_num(f.type.type->type_id));
                emit(&c->img, OP_CONST_I, f.type.mod);
            }
            *out = BulkShape{fields, true};
            return true;
        }
    }
    if (cols && (n > 1 || fetch) && n != ncols) {
        set_pos(node_of(first));
        return add_parse_error(ERR_FETCH_COUNT), false;
    }
    int32_t i = 0;
    for (List* l = into; l; l = lnext(l), ++i) {
        Ident* t = as_a<Ident>(node_of(lfirst(l)));
        PlDType var;
        const CompType* ct = bulk_collection(c, t, &var);
        if (!ct) return false;
        const int32_t udt = sql_udt_id(c, ct->elem.type);
        const bool whole = cols && i < ncols && col_is_udt(cols[i], udt);
        if (cols && (i >= ncols || (n == 1 && ncols > 1 && !fetch) || (!whole && !column_fits(cols[i], ct->elem))))
            return add_parse_error(ERR_BULK_ELEM_TYPE, text_of(node_of(t))), false;
        emit(&c->img, OP_L_REF, var.addr);
        emit(&c->img, OP_CONST_I, type_num(ct->t.type_id));
        emit(&c->img, OP_CONST_I, whole ? udt : type_num(ct->elem.type->type_id));
        emit(&c->img, OP_CONST_I, ct->elem.mod);
    }
    *out = BulkShape{n, false};
    return true;
}

}  // namespace zv::pl
