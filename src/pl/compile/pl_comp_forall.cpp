// FORALL: one INSERT, UPDATE, DELETE or EXECUTE IMMEDIATE run once for
// each value of an index variable: every integer of a range, every index
// of a collection (INDICES OF) or every member of one (VALUES OF). The
// statement is analysed and prepared once, before the loop (the index
// variable, declared first, becomes one of its parameters like any other
// variable); each turn pushes the parameters' current values and runs it,
// a complete statement of its own, so an error on one turn leaves the work
// of the turns before it and goes to the handlers like any statement's.
// RETURNING ... BULK COLLECT INTO empties its collections once, before the
// loop, and every turn appends the rows it returned.
//
//   range:      P; lower; STO i; H: upper; LOAD_VAR i; CMPJGEI B, X;
//               B: turn; INC_I i; GOTO H; X:
//   INDICES OF: P; LOAD_VAR c; FIRST; STO i; H: LOAD_VAR i; IF NULL X, B;
//               B: turn; LOAD_VAR c; LOAD_VAR i; NEXT; STO i; GOTO H; X:
//   ... BETWEEN lo AND hi: FIRST_AT lo for FIRST, and at the head
//               LOAD_VAR i; hi; CMPJLEI B, X
//   VALUES OF:  as INDICES OF over a slot j of its own, each turn starting
//               LOAD_VAR c; LOAD_VAR j; GET_MEMBER; STO i
// EXECUTE IMMEDIATE is not prepared: each turn runs the whole statement.
#include "catalog/type/cata_type.h"
#include "pl/compile/pl_comp.h"
#include "runtime/error.h"
#include "sql/nodes/node_base.h"
#include "types/type_table.h"

namespace zv::pl {

namespace {

constexpr int FORALL_VARRAY = 1004, FORALL_TABLE = 1005, FORALL_ITAB = 1006;

// The statement's INTO list and BULK COLLECT flag; false for a statement
// FORALL does not run.
bool forall_dml(Node* stmt, List** into, bool* bulk) {
    switch (tag_of(stmt)) {
    case tag_v<InsertStmt>: *into = as_a<InsertStmt>(stmt)->into_vars; *bulk = as_a<InsertStmt>(stmt)->bulk; return true;
    case tag_v<UpdateStmt>: *into = as_a<UpdateStmt>(stmt)->into_vars; *bulk = as_a<UpdateStmt>(stmt)->bulk; return true;
    case tag_v<DeleteStmt>: *into = as_a<DeleteStmt>(stmt)->into_vars; *bulk = as_a<DeleteStmt>(stmt)->bulk; return true;
    default: return false;
    }
}

// A bound converted to INTEGER; false after a recorded error: for INDICES
// OF (which is 0 for a range) the bound's text with ERR_FORALL_LOWER or
// ERR_FORALL_UPPER, for a range ERR_TYPE_CONVER.
bool int_bound(Compiler* c, Node* e, int which = 0) {
    const PlDType v = compile_expr(c, e);
    PlDType to;
    to.type = type_of(TypeID::Integer);
    if (v && compile_convert(c, v, to)) return true;
    set_pos(e);
    if (which == 1) add_parse_error(ERR_FORALL_LOWER, text_of(e));
    else if (which == 2) add_parse_error(ERR_FORALL_UPPER, text_of(e));
    else if (v) add_parse_error(ERR_TYPE_CONVER, get_type_full_name(v.type), "INTEGER");
    return false;
}

}  // namespace

void compile_forall(Compiler* c, ForallStmt* f) {
    ImageBuf* b = &c->img;
    set_pos(node_of(f));
    List* into = nullptr;
    bool bulk = false;
    // EXECUTE IMMEDIATE runs its text, planned anew, each turn.
    ExecuteStmt* dyn = f->stmt && is_a<ExecuteStmt>(f->stmt) && as_a<ExecuteStmt>(f->stmt)->dyn_text
                           ? as_a<ExecuteStmt>(f->stmt)
                           : nullptr;
    if (!f->stmt || (!dyn && !forall_dml(f->stmt, &into, &bulk))) return add_parse_error(ERR_FORALL_CLAUSE);
    // Its collections could not gather the rows of every turn.
    if (dyn && dyn->bulk) return add_parse_error(ERR_NO_SUPPORT);
    Ident* walked = f->indices_of ? f->indices_of : f->values_of;
    if (!walked && (!f->lower || !f->upper)) return add_parse_error(ERR_FORALL_CLAUSE);
    int kind = 0;
    PlDType coll;
    const CompType* ct = nullptr;
    if (walked) {
        Ident* id = walked;
        if (id->next || !id->name) return add_parse_error(ERR_FORALL_COLL_NAME, text_of(node_of(id)));
        const VarDef* v = find_var(c, id->name);
        if (!v) return add_parse_error(ERR_FORALL_COLL_UNDEF, id->name);
        coll = var_dtype(v);
        ct = coll ? comp_type(c, coll.type) : nullptr;
        kind = ct ? type_num(ct->t.type_id) : 0;
        if (kind < FORALL_VARRAY || kind > FORALL_ITAB) return add_parse_error(ERR_NOT_COLL, id->name);
        if (kind == FORALL_ITAB && ct->key.type->type_id != TypeID::Integer) return add_parse_error(ERR_NO_SUPPORT);
        // VALUES OF: the members are the index values.
        std::vector<uint32_t> none;
        PlDType to;
        to.type = type_of(TypeID::Integer);
        if (f->values_of && !convert_words(ct->elem, to, &none))
            return add_parse_error(ERR_TYPE_CONVER, get_type_full_name(ct->elem.type), "INTEGER");
    }
    ScopeGuard guard(c);
    Scope& s = open_scope(c, node_of(f), nullptr);
    s.var_first = b->count;
    VarDef* v = make_node<VarDef>();
    v->loc = f->loc;
    v->name = f->var;
    v->is_const = 1;
    v->type_name = make_node<Typenam>();
    v->type_name->ttype = const_cast<TType*>(type_of(TypeID::Integer));
    v->type_name->typmod = -1;
    v->slot = static_cast<uint32_t>(c->slots++);
    s.vars.push_back(v);
    const int32_t var = static_cast<int32_t>(v->slot);
    // The index of the collection walked: the index variable itself, or
    // for VALUES OF a slot of its own.
    const int32_t at = f->values_of ? c->slots++ : var;

    // The statement, prepared once.
    AnalysedSql a;
    int32_t slot = -1;
    if (!dyn) {
        a = analyse_sql(c, f->stmt, nullptr, false);
        if (!a.ok) return;
        const int32_t off = pool_add_sql(b, a.text.c_str(), static_cast<int32_t>(a.text.size()));
        slot = c->slots++;
        emit(b, OP_CONST_DML, off, slot);
    }
    if (bulk && into)
        for (List* l = into; l; l = lnext(l)) {
            Ident* t = as_a<Ident>(node_of(lfirst(l)));
            const VarDef* tv = t->next || !t->name ? nullptr : find_var(c, t->name);
            if (!tv) return add_parse_error(ERR_VAR_UNDEF, text_of(node_of(t)));
            emit(b, OP_COLL_EMPTY, var_dtype(tv).addr);
        }

    // The head.
    int32_t head = 0, enter = 0;
    if (walked) {
        static const Op first[] = {OP_VARRAY_FIRST, OP_TAB_FIRST, OP_ITAB_FIRST};
        static const Op first_at[] = {OP_VARRAY_FIRST_AT, OP_TAB_FIRST_AT, OP_ITAB_FIRST_AT};
        emit(b, OP_LOAD_VAR, coll.addr);
        if (f->lower && !int_bound(c, f->lower, 1)) return;
        emit(b, (f->lower ? first_at : first)[kind - FORALL_VARRAY]);
        emit(b, OP_STO, at);
        head = emit(b, OP_LOAD_VAR, at);
        if (f->upper) {
            // BETWEEN: on while the index is at most the upper bound (a NULL
            // index, past the last, takes the exit).
            if (!int_bound(c, f->upper, 2)) return;
            enter = emit(b, OP_CMPJLEI, 0, 0);
            b->words[enter + 1] = static_cast<uint32_t>(b->count);
        } else {
            enter = emit(b, OP_IF_NULL, 0, 0);
            // IF NULL: the exit first, the turn second.
            b->words[enter + 2] = static_cast<uint32_t>(b->count);
        }
    } else {
        if (!int_bound(c, f->lower)) return;
        emit(b, OP_STO, var);
        head = b->count;
        if (!int_bound(c, f->upper)) return;
        emit(b, OP_LOAD_VAR, var);
        enter = emit(b, OP_CMPJGEI, 0, 0);
        b->words[enter + 1] = static_cast<uint32_t>(b->count);
    }
    add_pos(c, head, node_of(f));

    // One turn.
    if (f->values_of) {
        static const Op member[] = {OP_GET_VARRAY_MEMBER, OP_GET_TAB_MEMBER, OP_GET_ITAB_MEMBER};
        PlDType to;
        to.type = type_of(TypeID::Integer);
        emit(b, OP_LOAD_VAR, coll.addr);
        emit(b, OP_LOAD_VAR, at);
        emit(b, member[kind - FORALL_VARRAY]);
        compile_convert(c, ct->elem, to);
        emit(b, OP_STO, var);
    }
    const int32_t pn = dyn ? 0 : push_sql_values(c, a.values);
    if (pn < 0) return;
    if (dyn) {
        compile_dynamic(c, dyn);
    } else if (bulk && into) {
        BulkShape shape;
        if (!compile_bulk_targets(c, into, a.cols.data(), static_cast<int32_t>(a.cols.size()), false, &shape)) return;
        emit(b, shape.rec ? OP_EXE_DML_BULK_REC_ADD : OP_EXE_DML_BULK_ADD, slot, shape.fn, pn);
    } else if (into) {
        compile_into_vars(c, slot, into, pn, &a.cols);
    } else {
        emit(b, OP_EXE_DML, slot, pn);
    }

    // The step.
    if (walked) {
        static const Op next[] = {OP_VARRAY_NEXT, OP_TAB_NEXT, OP_ITAB_NEXT};
        emit(b, OP_LOAD_VAR, coll.addr);
        emit(b, OP_LOAD_VAR, at);
        emit(b, next[kind - FORALL_VARRAY]);
        emit(b, OP_STO, at);
    } else {
        emit(b, OP_INC_I, var);
    }
    emit(b, OP_GOTO, head, 0);
    if (walked && !f->upper) b->words[enter + 1] = static_cast<uint32_t>(b->count);
    else b->words[enter + 2] = static_cast<uint32_t>(b->count);
}

}  // namespace zv::pl
