// SQL text of the statements of bodies in both dialects. The default dialect
// closes every statement with a semicolon and every compound statement with
// its END word; TSQL writes statements one after the other, a branch or loop
// body being one statement, and EXEC with its parameters unparenthesised.
// SQL statements of a list bring their frame (put_stmt); a sub-query or the
// statement of a FORALL does not have one.
#include "sql/nodes/text_pl.h"

namespace zv::sql {

namespace {

// Brings its own leading blank, so callers write their keyword without a trailing one and a null
// label leaves the keyword alone.
void put_label(SqlOut& o, const char* label) {
    if (!label) return;
    o << " ";
    put_name(o, label);
}

void put_when(SqlOut& o, const Node* cond) {
    if (!cond) return;
    o << " WHEN ";
    put_node(o, cond);
}

// Shared tail of IF, ELSIF and WHEN; the caller has written the keyword. The text ends with the
// last statement, so whatever follows must start with a blank.
void put_then(SqlOut& o, const Node* cond, const List* stmts) {
    put_node(o, cond);
    o << " THEN ";
    put_pl_stmts(o, stmts);
}

// TSQL parameters: after a blank, separated by commas.
void put_tsql_params(SqlOut& o, const List* params) {
    if (!params) return;
    o << " ";
    put_list(o, params, ", ");
}

// TSQL: a variable or a string stands as it is, other texts (a column name
// among them, which bare would name a routine) in parentheses.
bool is_tsql_var(const Node* n) {
    if (!is_a<Ident>(n)) return false;
    const Ident* i = as_a<Ident>(n);
    // An identifier with a next link is a longer name chain, not a plain variable, and so ends up
    // in parentheses.
    return (i->kind == IDENT_LOCAL_VAR || i->kind == IDENT_GLOBAL_VAR) && !i->next;
}

void put_tsql_text(SqlOut& o, const Node* text) {
    // A string constant stays bare only without a type name. A numeric constant, or a string
    // carrying a type, is parenthesised.
    const bool bare = is_tsql_var(text) || (is_a<ConstNode>(text) && tag_of(&as_a<ConstNode>(text)->val) == TAG_STRING &&
                                            !as_a<ConstNode>(text)->type_name);
    if (!bare) o << "(";
    put_node(o, text);
    if (!bare) o << ")";
}

void put_tsql_execute(SqlOut& o, const ExecuteStmt* e) {
    // With an insert target, the EXEC text becomes the row source of an INSERT, so this prefix has
    // to come first.
    if (e->ins_target) {
        o << "INSERT INTO ";
        put_node(o, reinterpret_cast<const Node*>(e->ins_target));
        if (e->ins_cols) {
            o << " (";
            put_list(o, e->ins_cols, ", ");
            o << ")";
        }
        o << " ";
    }
    o << "EXEC ";
    if (e->ret_target) {
        put_node(o, reinterpret_cast<const Node*>(e->ret_target));
        o << " = ";
    }
    // Dynamic text takes precedence over a callee. When it is null, callee must be set, since it
    // is dereferenced below without a test.
    if (e->dyn_text) {
        put_tsql_text(o, e->dyn_text);
        put_tsql_params(o, e->using_args);
        return;
    }
    put_name(o, e->callee->name);
    // The argument list hangs on the second link of the callee chain, not on the link with the
    // name. Without a second link the routine is written with no parameters.
    if (e->callee->next) put_tsql_params(o, e->callee->next->args);
}

}  // namespace

// Bodies nest by recursion: put_stmt reaches the compound writers, which call back here. Blanks go
// between statements only, so two statements a and b give "a; b;" in the default dialect and "a b"
// in TSQL. A label takes no semicolon because it belongs to the statement after it. An empty list
// writes nothing.
void put_pl_stmts(SqlOut& o, const List* stmts) {
    for (const List* c = stmts; c; c = c->next) {
        const Node* s = static_cast<const Node*>(lfirst(c));
        if (c != stmts) o << " ";
        put_stmt(o, s);
        if (!o.tsql() && !is_a<LabelStmt>(s)) o << ";";
    }
}

void print_label_stmt(const Node* n, SqlOut& o) {
    const LabelStmt* l = as_a<LabelStmt>(n);
    if (o.tsql()) {
        put_name(o, l->name);
        o << ":";
        return;
    }
    o << "<<";
    put_name(o, l->name);
    o << ">>";
}

void print_var_assign(const Node* n, SqlOut& o) {
    const VarAssign* a = as_a<VarAssign>(n);
    if (o.tsql()) o << "SET ";
    put_node(o, reinterpret_cast<const Node*>(a->target));
    o << (o.tsql() ? " = " : " := ");
    put_node(o, a->value);
}

void print_if_else(const Node* n, SqlOut& o) {
    const IfElseStmt* s = as_a<IfElseStmt>(n);
    o << "IF ";
    if (o.tsql()) {
        put_node(o, s->cond);
        o << " ";
        put_pl_stmts(o, s->then_stmts);
        if (s->else_stmts) {
            o << " ELSE ";
            put_pl_stmts(o, s->else_stmts);
        }
        // TSQL has no END IF; the text stops with the last branch, and nothing may be appended to
        // close it.
        return;
    }
    put_then(o, s->cond, s->then_stmts);
    // Each item writes its own ELSIF keyword and condition, so only the separating blank is added
    // here.
    for (const List* c = s->elsifs; c; c = c->next) {
        o << " ";
        put_node(o, static_cast<const Node*>(lfirst(c)));
    }
    if (s->else_stmts) {
        o << " ELSE ";
        put_pl_stmts(o, s->else_stmts);
    }
    o << " END IF";
}

void print_elsif(const Node* n, SqlOut& o) {
    const ElsIfItem* e = as_a<ElsIfItem>(n);
    o << "ELSIF ";
    put_then(o, e->cond, e->stmts);
}

void print_case_stmt(const Node* n, SqlOut& o) {
    const CaseStmt* c = as_a<CaseStmt>(n);
    o << "CASE ";
    // No selector is written after CASE; each branch carries a full condition of its own.
    put_list(o, c->whens, " ");
    if (c->else_stmts) {
        o << " ELSE ";
        put_pl_stmts(o, c->else_stmts);
    }
    o << " END CASE";
}

void print_when_item(const Node* n, SqlOut& o) {
    const WhenItem* w = as_a<WhenItem>(n);
    o << "WHEN ";
    put_then(o, w->cond, w->stmts);
}

void print_loop(const Node* n, SqlOut& o) {
    const LoopStmt* l = as_a<LoopStmt>(n);
    // A default-dialect loop without a condition is a bare LOOP, left by EXIT, RETURN or GOTO in
    // its body.
    if (l->cond) {
        o << "WHILE ";
        put_node(o, l->cond);
        o << " ";
    }
    if (o.tsql()) return put_pl_stmts(o, l->stmts);
    o << "LOOP ";
    put_pl_stmts(o, l->stmts);
    o << " END LOOP";
}

void print_for(const Node* n, SqlOut& o) {
    const ForStmt* f = as_a<ForStmt>(n);
    o << "FOR ";
    put_name(o, f->var);
    o << " IN ";
    // The three forms are tested in this order: named cursor, query in parentheses, numeric range.
    // The range form is the fallback, so it needs both lower and upper.
    if (f->cursor_loop) {
        put_name(o, f->cursor);
        if (f->cursor_args) {
            o << "(";
            put_list(o, f->cursor_args, ", ");
            o << ")";
        }
    } else if (f->query) {
        o << "(";
        put_node(o, reinterpret_cast<const Node*>(f->query));
        o << ")";
    } else {
        // REVERSE changes only the direction of the walk; the bounds are still written lower
        // first, as in REVERSE 1 .. 10.
        if (f->reverse) o << "REVERSE ";
        put_node(o, f->lower);
        o << " .. ";
        put_node(o, f->upper);
    }
    o << " LOOP ";
    put_pl_stmts(o, f->stmts);
    o << " END LOOP";
}

void print_forall(const Node* n, SqlOut& o) {
    const ForallStmt* f = as_a<ForallStmt>(n);
    o << "FORALL ";
    put_name(o, f->var);
    o << " IN ";
    // INDICES OF wins if both collections are set. With neither, the statement is a plain range
    // and both bounds are required.
    const Ident* coll = f->indices_of ? f->indices_of : f->values_of;
    if (coll) {
        o << (f->indices_of ? "INDICES OF " : "VALUES OF ");
        put_node(o, reinterpret_cast<const Node*>(coll));
        // Bounds are optional with a collection, but lower alone decides, so upper must be set
        // along with it. Bounds 1 and 5 give BETWEEN 1 AND 5, not 1 .. 5.
        if (f->lower) {
            o << " BETWEEN ";
            put_node(o, f->lower);
            o << " AND ";
            put_node(o, f->upper);
        }
    } else {
        put_node(o, f->lower);
        o << " .. ";
        put_node(o, f->upper);
    }
    o << " ";
    // The inner statement gets no semicolon here; put_pl_stmts closes the FORALL as a whole.
    put_node(o, f->stmt);
}

void print_throw(const Node* n, SqlOut& o) {
    const ThrowStmt* t = as_a<ThrowStmt>(n);
    o << "RAISE";
    // put_label serves for the optional exception name too; a null name gives a bare RAISE, which
    // raises the current exception again.
    put_label(o, t->name);
    if (t->message) {
        o << " ";
        put_node(o, t->message);
    }
}

void print_goto(const Node* n, SqlOut& o) {
    o << "GOTO";
    put_label(o, as_a<GotoStmt>(n)->label);
}

void print_break(const Node* n, SqlOut& o) {
    const BreakStmt* b = as_a<BreakStmt>(n);
    o << (o.tsql() ? "BREAK" : "EXIT");
    // The label precedes the condition, as in EXIT outer WHEN x > 3. Either part may be absent.
    put_label(o, b->label);
    put_when(o, b->cond);
}

void print_return(const Node* n, SqlOut& o) {
    const ReturnStmt* r = as_a<ReturnStmt>(n);
    o << "RETURN";
    if (r->value) {
        o << " ";
        put_node(o, r->value);
    }
}

void print_continue(const Node* n, SqlOut& o) {
    o << "CONTINUE";
    put_label(o, as_a<ContinueStmt>(n)->label);
}

void print_null_stmt(const Node*, SqlOut& o) { o << "NULL"; }

// A routine called by its name chain, EXECUTE name[(...)], or EXECUTE
// IMMEDIATE with its clauses.
void print_execute(const Node* n, SqlOut& o) {
    const ExecuteStmt* e = as_a<ExecuteStmt>(n);
    if (o.tsql()) return put_tsql_execute(o, e);
    // row_limit tells the two callee forms apart: zero means a direct call, written as its name
    // chain, and any other value means EXECUTE name.
    if (e->callee && e->row_limit == 0) return put_node(o, reinterpret_cast<const Node*>(e->callee));
    if (e->callee) {
        o << "EXECUTE ";
        put_name(o, e->callee->name);
        // The second link itself decides on the parentheses, not its argument list; with no such
        // link the name stands alone.
        if (e->callee->next) {
            o << "(";
            put_list(o, e->callee->next->args, ", ");
            o << ")";
        }
        return;
    }
    o << "EXECUTE IMMEDIATE ";
    put_node(o, e->dyn_text);
    if (e->using_args) {
        o << " USING ";
        put_list(o, e->using_args, ", ");
    }
    // The clauses follow in fixed order: USING, BULK COLLECT, INTO, LIMIT. BULK COLLECT is only a
    // prefix of INTO, so it has to come before the targets.
    if (e->bulk) o << " BULK COLLECT";
    if (e->into) {
        o << " INTO ";
        put_list(o, e->into, ", ");
    }
    // In this form row_limit is a real count: 100 gives LIMIT 100, and zero leaves the clause out.
    if (e->row_limit) o << " LIMIT " << e->row_limit;
}

void print_call(const Node* n, SqlOut& o) {
    const ExePrepareStmt* c = as_a<ExePrepareStmt>(n);
    o << "CALL ";
    put_name(o, c->name);
    // A null list drops the parentheses as well.
    if (c->args) {
        o << "(";
        put_list(o, c->args, ", ");
        o << ")";
    }
}

void print_raise(const Node* n, SqlOut& o) {
    o << "RAISERROR(";
    put_list(o, as_a<RaiseStmt>(n)->args, ", ");
    o << ")";
}

}  // namespace zv::sql
