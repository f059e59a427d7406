// SQL text of routines, blocks and declarations in both dialects. A routine
// is written with CREATE (a routine written without it parses to the same
// record); the header comes from the routine's own fields, and the member
// word of a type's routine is written by the type's writer. Statement lists
// come from text_pl_stmt.cpp (put_pl_stmts).
#include "sql/nodes/text_pl.h"

namespace zv::sql {

namespace {

// FUNCTION or PROCEDURE with name, arguments, result and AUTHID. A function
// without a result type is a constructor: RETURN SELF AS RESULT.
void put_header(SqlOut& o, const char* name, const List* args, const Typenam* ret, uint32_t member, uint32_t authid) {
    const bool self = !ret && member == MEMBER_CONSTRUCTOR;
    o << (ret || self ? "FUNCTION " : "PROCEDURE ");
    put_name(o, name);
    if (args) {
        o << "(";
        put_list(o, args, ", ");
        o << ")";
    }
    if (ret) {
        o << (o.tsql() ? " RETURNS " : " RETURN ");
        put_node(o, reinterpret_cast<const Node*>(ret));
    } else if (self) {
        o << " RETURN SELF AS RESULT";
    }
    if (!o.tsql()) put_authid(o, authid);
}

void put_external(SqlOut& o, const ProcDef* d) {
    o << " LANGUAGE ";
    put_name(o, d->language);
    o << " NAME ";
    put_name(o, d->ext_name);
    if (!d->library) return;
    o << " LIBRARY ";
    put_name(o, d->library);
    if (d->with_context) o << " WITH CONTEXT";
    o << " PARAMETERS (";
    put_list(o, d->ext_params, ", ");
    o << ")";
}

}  // namespace

void put_authid(SqlOut& o, uint32_t authid) {
    if (authid == AUTHID_DEFINER) o << " AUTHID DEFINER";
    else if (authid == AUTHID_CURRENT_USER) o << " AUTHID CURRENT_USER";
}

void put_comment(SqlOut& o, const char* comment) {
    if (!comment) return;
    o << " COMMENT ";
    put_string(o, comment);
}

namespace {

// A cursor is declared as CURSOR name [(args)] [RETURN type] [IS query]
// (a package header's may have its row type and no query); its record's
// own writer gives the DECLARE statement.
void put_cursor_decl(SqlOut& o, const CursorDef* c) {
    o << "CURSOR ";
    put_name(o, c->name);
    if (c->params) {
        o << "(";
        put_list(o, c->params, ", ");
        o << ")";
    }
    if (c->return_type) {
        o << " RETURN ";
        put_node(o, reinterpret_cast<const Node*>(c->return_type));
    }
    if (!c->query) return;
    o << " IS ";
    put_stmt(o, reinterpret_cast<const Node*>(c->query));
}

}  // namespace

void put_decls(SqlOut& o, const List* decls) {
    for (const List* c = decls; c; c = c->next) {
        const Node* d = static_cast<const Node*>(lfirst(c));
        if (is_a<CursorDef>(d)) put_cursor_decl(o, as_a<CursorDef>(d));
        else put_node(o, d);
        o << "; ";
    }
}

// An item with neither name nor code is FINALLY when it closes a list of
// handlers; alone it can only have been WHEN 0, which builds the same item.
void put_handlers(SqlOut& o, const List* handlers) {
    if (!handlers) return;
    o << " EXCEPTION";
    for (const List* c = handlers; c; c = c->next) {
        const ExceptionItem* e = as_a<ExceptionItem>(static_cast<const Node*>(lfirst(c)));
        if (!e->name && !e->code && c != handlers && !c->next) {
            o << " FINALLY ";
            put_pl_stmts(o, e->stmts);
        } else {
            o << " ";
            put_node(o, reinterpret_cast<const Node*>(e));
        }
    }
}

void put_create(SqlOut& o, uint32_t options) {
    o << "CREATE ";
    if (options & CREATE_REPLACE) o << "OR REPLACE ";
    if (options & CREATE_FORCE) o << "FORCE ";
}

void print_cre_procedure(const Node* n, SqlOut& o) {
    const CreProcedureStmt* c = as_a<CreProcedureStmt>(n);
    put_create(o, c->options);
    put_node(o, reinterpret_cast<const Node*>(c->routine));
}

void print_proc_decl(const Node* n, SqlOut& o) {
    const ProcDecl* d = as_a<ProcDecl>(n);
    put_header(o, d->name, d->args, d->return_type, d->member_kind, d->authid);
}

// A named routine (header, IS, body) or an anonymous block.
void print_proc_def(const Node* n, SqlOut& o) {
    const ProcDef* d = as_a<ProcDef>(n);
    if (o.tsql()) {
        put_header(o, d->name, d->args, d->return_type, d->member_kind, d->authid);
        o << " AS ";
        put_pl_stmts(o, d->stmts);
        return;
    }
    if (d->name) {
        put_header(o, d->name, d->args, d->return_type, d->member_kind, d->authid);
        put_comment(o, d->comment);
        o << " IS";
        if (d->ext_name) return put_external(o, d);
        o << " ";
    } else if (d->decls) {
        o << "DECLARE ";
    }
    put_decls(o, d->decls);
    o << "BEGIN ";
    put_pl_stmts(o, d->stmts);
    put_handlers(o, d->handlers);
    o << " END";
}

void print_func_arg(const Node* n, SqlOut& o) {
    const FuncArg* a = as_a<FuncArg>(n);
    if (o.tsql()) o << "@";
    put_name(o, a->name);
    if (!o.tsql()) put_mode(o, a->mode);
    o << " ";
    put_node(o, reinterpret_cast<const Node*>(a->type_name));
    if (a->def) {
        o << (o.tsql() ? " = " : " DEFAULT ");
        put_node(o, a->def);
    }
    if (o.tsql()) put_mode(o, a->mode);
}

void put_mode(SqlOut& o, uint32_t mode) {
    if (mode == ARG_OUT) o << (o.tsql() ? " OUTPUT" : " OUT");
    else if (mode == ARG_IN_OUT) o << " IN OUT";
}

void print_oci_param(const Node* n, SqlOut& o) {
    const OciParam* p = as_a<OciParam>(n);
    if (p->kind == OCI_CONTEXT) {
        o << "CONTEXT";
        return;
    }
    put_name(o, p->name);
    if (p->kind == OCI_INDICATOR) o << " INDICATOR";
    else if (p->kind == OCI_LENGTH) o << " LENGTH";
    o << " ";
    put_node(o, reinterpret_cast<const Node*>(p->type_name));
}

void print_stmt_block(const Node* n, SqlOut& o) {
    const StmtBlock* b = as_a<StmtBlock>(n);
    if (b->catch_stmts) {
        o << "BEGIN TRY ";
        put_pl_stmts(o, b->stmts);
        o << " END TRY BEGIN CATCH ";
        put_pl_stmts(o, b->catch_stmts);
        o << " END CATCH";
        return;
    }
    o << "BEGIN ";
    put_pl_stmts(o, b->stmts);
    put_handlers(o, b->handlers);
    o << " END";
}

void print_exception_item(const Node* n, SqlOut& o) {
    const ExceptionItem* e = as_a<ExceptionItem>(n);
    o << "WHEN ";
    if (e->name) put_name(o, e->name);
    else o << static_cast<int>(e->code);
    o << " THEN ";
    put_pl_stmts(o, e->stmts);
}

// name [CONSTANT] type [NOT NULL] [DEFAULT value]; TSQL @name ... = value.
void print_var_def(const Node* n, SqlOut& o) {
    const VarDef* v = as_a<VarDef>(n);
    if (o.tsql()) o << "@";
    put_name(o, v->name);
    o << (v->is_const ? " CONSTANT " : " ");
    put_node(o, reinterpret_cast<const Node*>(v->type_name));
    if (v->not_null) o << " NOT NULL";
    if (v->init) {
        o << (o.tsql() ? " = " : " DEFAULT ");
        put_node(o, v->init);
    }
}

void print_pragma_def(const Node* n, SqlOut& o) {
    const PragmaDef* p = as_a<PragmaDef>(n);
    o << "PRAGMA ";
    put_name(o, p->name);
    if (p->args) {
        o << "(";
        put_names(o, p->args, ", ");
        o << ")";
    }
}

void print_type_def(const Node* n, SqlOut& o) {
    const TypeDef* t = as_a<TypeDef>(n);
    o << "TYPE ";
    put_name(o, t->name);
    o << " IS ";
    put_node(o, reinterpret_cast<const Node*>(t->type_name));
    if (t->not_null) o << " NOT NULL";
}

// The declaration form; the query brings its parallelism and lock wait.
void print_exception_def(const Node* n, SqlOut& o) {
    const ExceptionDef* e = as_a<ExceptionDef>(n);
    put_name(o, e->name);
    o << " EXCEPTION";
    if (e->code != -1) o << " " << e->code;
}

void print_var_def_stmt(const Node* n, SqlOut& o) {
    o << "DECLARE ";
    put_list(o, as_a<VarDefStmt>(n)->vars, ", ");
}

}  // namespace zv::sql
