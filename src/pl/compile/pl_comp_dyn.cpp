// The dynamic forms of EXECUTE: a statement text computed at run time
// (EXECUTE IMMEDIATE, the TSQL EXEC of a text), a routine whose name is
// computed (EXEC @v = (text)) and SP_EXECUTESQL. Each pushes the text, its
// arguments and its targets and writes one dynamic-SQL instruction, which
// parses and runs the text when the statement runs (pl/run/pl_dyn_exec.cpp).
//
// Stack shapes, lowest first (pl/code/pl_dyn_words.h for the pairs):
//   EXECUTE IMMEDIATE text USING a1 .. an    text; n pairs; DYNA_SQL n
//   ... INTO t1 .. tk                        text; n pairs; k triples
//                                            (reference, type id, modifier);
//                                            DYNSQL_INTO k, n
//   EXEC @v = (text) a1 .. an                text; n pairs; DYNA_EXEC n;
//                                            the INTEGER status stored in v
//   EXEC SP_EXECUTESQL s, d, a1 .. an        s; d (or NULL); the n values (a
//                                            reference for OUTPUT); their n
//                                            type ids; DYNA_TSQL n
//   INSERT INTO t (c) EXEC name a1 .. an     the arguments; the target text
//                                            (UTF-8); CALL_INTO routine
//   INSERT INTO t (c) EXEC (text) a1 .. an   text; the target text; n
//                                            pairs; DYNSQL_INSERT n
#include <cstring>
#include <string>

#include "exec/eval/param.h"
#include "pl/code/pl_dyn_words.h"
#include "pl/compile/pl_comp.h"
#include "runtime/error.h"
#include "sql/nodes/node_base.h"
#include "types/type_conver.h"
#include "types/type_table.h"

namespace zv::pl {

namespace {

bool is_char(const PlDType& d) { return d.type && d.type->type_id == TypeID::Char; }

int32_t type_id_of(const PlDType& d) { return type_num(d.type->type_id); }

// A reference to what an assignment to t writes, with its type; none, with
// the error recorded, when t is not assignable.
PlDType push_target_ref(Compiler* c, Ident* t) {
    const PlDType d = assign_target(c, t);
    if (!d) return d;
    // A global variable has no cell to refer to.
    if (d.store == STORE_GVAR) {
        add_parse_error(EXPR_ERR, text_of(node_of(t)));
        return {};
    }
    emit(&c->img, d.store == STORE_PARAM ? OP_PARA_REF : OP_L_REF, d.addr);
    return d;
}

// The statement text: false, with the error recorded, when it is no text.
bool compile_text(Compiler* c, Node* text) {
    const PlDType t = compile_expr(c, text);
    if (!t) return false;
    if (!is_char(t)) {
        set_pos(text);
        add_parse_error(ERR_DYN_TEXT_TYPE);
        return false;
    }
    return true;
}

// The USING pairs; false, with the error recorded, when one fails.
bool compile_using(Compiler* c, List* args, int32_t* count) {
    int32_t n = 0;
    for (List* l = args; l; l = lnext(l)) {
        ++n;
        Node* a = node_of(lfirst(l));
        uint32_t flags = 0;
        PlDType d;
        if (is_a<RParam>(a)) {
            // OUT and IN OUT: a reference to the variable that receives the
            // value the statement leaves in the parameter.
            const RParam* r = as_a<RParam>(a);
            if (!is_a<Ident>(r->value)) {
                set_pos(r->value);
                add_parse_error(EXPR_ERR, text_of(r->value));
                return false;
            }
            d = push_target_ref(c, as_a<Ident>(r->value));
            if (!d) return false;
            flags = DYN_BIND_OUT | (r->direction == ARG_OUT ? DYN_BIND_NO_IN : 0);
        } else {
            d = compile_expr(c, a);
            if (!d) {
                set_pos(a);
                add_parse_error(ERR_DYN_ARG_TYPE, n);
                return false;
            }
        }
        emit(&c->img, OP_CONST_I, static_cast<uint32_t>(type_id_of(d)) | flags);
    }
    *count = n;
    return true;
}

}  // namespace

// The variable receiving a status (EXEC @v = ...): where it is and its
// type; none, with the error recorded, when unknown or not convertible
// with INTEGER.
PlDType status_target(Compiler* c, Ident* v) {
    const PlDType d = v->next ? PlDType{} : assign_target(c, v);
    if (!d) {
        set_pos(node_of(v));
        add_parse_error(EXPR_ERR, text_of(node_of(v)));
        return d;
    }
    if (!can_convert(SysTypeI4, d.type)) {
        set_pos(node_of(v));
        add_parse_error(ERR_ASSIGN_TYPE);
        return {};
    }
    return d;
}

namespace {

void store_status(Compiler* c, const PlDType& v) {
    PlDType status;
    status.type = SysTypeI4;
    compile_convert(c, status, v);
    emit_store(c, v);
}

void compile_immediate(Compiler* c, ExecuteStmt* e) {
    if (!compile_text(c, e->dyn_text)) return;
    int32_t pn = 0;
    if (!compile_using(c, e->using_args, &pn)) return;
    if (e->bulk) {
        // The text's columns are known only when it runs.
        BulkShape shape;
        if (!e->into || !compile_bulk_targets(c, e->into, nullptr, 0, false, &shape)) return;
        emit(&c->img, shape.rec ? OP_DYNSQL_BULK_REC : OP_DYNSQL_BULK, shape.fn, e->row_limit > 0 ? e->row_limit : 0,
             pn);
        return;
    }
    if (e->into) {
        int32_t fn = 0;
        for (List* l = e->into; l; l = lnext(l), ++fn) {
            const PlDType d = push_target_ref(c, as_a<Ident>(node_of(lfirst(l))));
            if (!d) return;
            emit(&c->img, OP_CONST_I, type_id_of(d));
            emit(&c->img, OP_CONST_I, d.mod);
        }
        emit(&c->img, OP_DYNSQL_INTO, fn, pn);
        return;
    }
    if (!e->ret_target) {
        emit(&c->img, OP_DYNA_SQL, pn);
        return;
    }
    const PlDType v = status_target(c, e->ret_target);
    if (!v) return;
    emit(&c->img, OP_DYNA_EXEC, pn);
    store_status(c, v);
}

// The arguments of SP_EXECUTESQL; errors name the routine's text.
void compile_sp_exec(Compiler* c, ExecuteStmt* e) {
    const Ident* call = e->callee->next;
    const char* shown = text_of(node_of(e->callee));
    const auto fail = [&] {
        set_pos(node_of(e));
        add_parse_error(EXPR_ERR, shown);
    };
    List* args = call ? call->args : nullptr;
    if (!args) return fail();
    const auto value_of = [](Node* a) { return is_a<RParam>(a) ? as_a<RParam>(a)->value : a; };
    if (!is_char(compile_expr(c, value_of(node_of(lfirst(args)))))) return fail();
    List* rest = lnext(args);
    if (!rest) {
        emit(&c->img, OP_CONST_NULL);
        emit(&c->img, OP_DYNA_TSQL, 0);
        return;
    }
    if (!is_char(compile_expr(c, value_of(node_of(lfirst(rest)))))) return fail();
    std::vector<int32_t> types;
    for (List* l = lnext(rest); l; l = lnext(l)) {
        Node* a = node_of(lfirst(l));
        PlDType d;
        if (is_a<RParam>(a) && (as_a<RParam>(a)->direction & ARG_OUT)) {
            Node* v = as_a<RParam>(a)->value;
            if (!v || !is_a<Ident>(v)) return fail();
            const Ident* id = as_a<Ident>(v);
            const VarDef* var = id->next ? nullptr : find_var(c, id->name);
            if (!var) {
                set_pos(v);
                return add_parse_error(EXPR_ERR, text_of(v));
            }
            d = var_dtype(var);
            if (!d) return;
            emit(&c->img, OP_L_REF, d.addr);
        } else {
            if (is_a<RParam>(a) && as_a<RParam>(a)->is_default) return fail();
            d = compile_expr(c, value_of(a));
            if (!d) return fail();
        }
        types.push_back(type_id_of(d));
    }
    for (int32_t t : types) emit(&c->img, OP_CONST_I, t);
    emit(&c->img, OP_DYNA_TSQL, static_cast<int32_t>(types.size()));
}

// A name part in double quotes, embedded quotes doubled; a dot the name
// itself holds comes back from the lexer's mark.
void put_quoted(std::string* out, const char* name, size_t n) {
    out->push_back('"');
    for (size_t i = 0; i < n; ++i) {
        const char ch = name[i] == '\x01' ? '.' : name[i];
        if (ch == '"') out->push_back('"');
        out->push_back(ch);
    }
    out->push_back('"');
}

// The receiving table and columns of INSERT ... EXEC as SQL text: each
// name quoted, so that no name can change the statement the rows are
// inserted by. Empty, with the error recorded, for a table over a link.
std::string insert_target_text(const ExecuteStmt* e) {
    const TabNode* t = e->ins_target;
    if (t->link || t->func || !t->relname) {
        set_pos(node_of(e));
        add_parse_error(ERR_NO_SUPPORT);
        return {};
    }
    std::string out;
    const char* part = t->relname;
    for (const char* dot; (dot = std::strchr(part, '.')); part = dot + 1) {
        put_quoted(&out, part, static_cast<size_t>(dot - part));
        out.push_back('.');
    }
    put_quoted(&out, part, std::strlen(part));
    if (e->ins_cols) {
        out.push_back('(');
        for (List* l = e->ins_cols; l; l = lnext(l)) {
            const char* col = as_a<Ident>(node_of(lfirst(l)))->name;
            if (l != e->ins_cols) out.push_back(',');
            put_quoted(&out, col, std::strlen(col));
        }
        out.push_back(')');
    }
    return out;
}

// INSERT INTO t (columns) EXEC ...: the rows the routine or the text
// returns go into t. A routine: its arguments, the target text, CALL_INTO.
// A text: the text, the target text, the USING pairs, DYNSQL_INSERT.
void compile_exec_into(Compiler* c, ExecuteStmt* e) {
    const std::string target = insert_target_text(e);
    if (target.empty()) return;
    const int32_t off = pool_add_str(&c->img, target.c_str(), static_cast<int32_t>(target.size()));
    if (!e->dyn_text) {
        if (e->callee && compile_call_into(c, e->callee, off)) return;
        set_pos(node_of(e));
        add_parse_error(ERR_PROC_NO_EXIST, e->callee ? text_of(node_of(e->callee)) : "");
        return;
    }
    if (!compile_text(c, e->dyn_text)) return;
    emit(&c->img, OP_CONST_UTFSTR, off);
    int32_t pn = 0;
    if (!compile_using(c, e->using_args, &pn)) return;
    emit(&c->img, OP_DYNSQL_INSERT, pn);
}

bool is_sp_executesql(const Ident* id) {
    return id && id->kind == IDENT_NAME && id->name && same_name(id->name, "SP_EXECUTESQL") &&
           (!id->next || id->next->kind == IDENT_CALL);
}

}  // namespace

bool compile_dynamic(Compiler* c, ExecuteStmt* e) {
    if (e->ins_target) {
        compile_exec_into(c, e);
        return true;
    }
    if (e->dyn_text) {
        compile_immediate(c, e);
        return true;
    }
    if (is_sp_executesql(e->callee)) {
        // A status variable is not written: the text returns none.
        compile_sp_exec(c, e);
        return true;
    }
    return false;
}

}  // namespace zv::pl
