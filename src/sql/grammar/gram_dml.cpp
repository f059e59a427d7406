// Builders of the DML, lock, explain, prepared-statement and cursor records.
#include "sql/grammar/gram_dml.h"

namespace zv::sql {

// The three records have no common base for these fields, so the type is tested first. Whatever is
// neither INSERT nor UPDATE is taken as a DELETE; a new DML statement needs its own branch before
// the last one.
Node* dml_frame(Node* stmt, int32_t parallel, int32_t lock_wait) {
    if (is_a<InsertStmt>(stmt)) {
        as_a<InsertStmt>(stmt)->parallel = parallel;
        as_a<InsertStmt>(stmt)->lock_wait = lock_wait;
    } else if (is_a<UpdateStmt>(stmt)) {
        as_a<UpdateStmt>(stmt)->parallel = parallel;
        as_a<UpdateStmt>(stmt)->lock_wait = lock_wait;
    } else {
        DeleteStmt* d = as_a<DeleteStmt>(stmt);
        d->parallel = parallel;
        d->lock_wait = lock_wait;
    }
    return stmt;
}

// A null query is kept away from as_a and stored as null, which is how a VALUES list or DEFAULT
// VALUES is told from INSERT ... SELECT.
Node* make_insert(List* columns, List* rows, Node* query) {
    InsertStmt* s = make_node<InsertStmt>();
    s->columns = columns;
    s->rows = rows;
    s->query = query ? as_a<SelectStmt>(query) : nullptr;
    return as_node(s);
}

// Compares node addresses, not contents. The head cell's tail gives the last cell without a walk,
// and a head without a tail is itself the last. With rows [a] and run r the first call gives [a,
// r]; the next call finds r at the end and returns the list unchanged. rows must not be null.
List* add_const_run(List* rows, Node* run) {
    return lfirst(rows->tail ? rows->tail : rows) == run ? rows : lappend(rows, run);
}

Node* make_delete(Node* target, List* from, Node* where, char* cursor, List* returning, int32_t bulk,
                  List* into) {
    DeleteStmt* s = make_node<DeleteStmt>();
    s->target = as_a<TabNode>(target);
    s->from = from;
    s->where = where;
    s->cursor = cursor;
    s->returning = returning;
    s->bulk = static_cast<uint8_t>(bulk);
    s->into_vars = into;
    return as_node(s);
}

Node* make_update(List* relations, List* set_list, List* from, Node* where, char* cursor, List* returning,
                  int32_t bulk, List* into) {
    UpdateStmt* s = make_node<UpdateStmt>();
    s->relations = relations;
    s->set_list = set_list;
    s->from = from;
    s->where = where;
    s->cursor = cursor;
    s->returning = returning;
    s->bulk = static_cast<uint8_t>(bulk);
    s->into_vars = into;
    return as_node(s);
}

// Builds a plain UPDATE and then splits its SET list. SET a = 1, @v = b = 2, @w = 3 ends with the
// set list [a = 1, b = 2], the returned values [b, 3] and the INTO variables [@v, @w].
Node* tsql_update(List* relations, List* set_list, List* from, Node* where, char* cursor) {
    UpdateStmt* u = as_a<UpdateStmt>(make_update(relations, set_list, from, where, cursor, nullptr, 0, nullptr));
    List* kept = nullptr;
    for (List* c = u->set_list; c; c = lnext(c)) {
        SetTargetNode* t = static_cast<SetTargetNode*>(lfirst(c));
        // An entry without a variable is an ordinary assignment and is kept as it is.
        if (!t->target) {
            kept = lappend(kept, t);
            continue;
        }
        // With a column present, the column is returned and not the expression assigned to it.
        Node* returned = t->column ? t->column : t->value;
        // Both lists grow by one in the same pass, so the nth returned value belongs to the nth
        // variable. Appending to one without the other would shift the later pairs.
        u->returning = lappend(u->returning, make_target(nullptr, returned, SrcLoc{}));
        u->into_vars = lappend(u->into_vars, t->target);
        // With the variable removed, a kept entry looks like any other column assignment.
        t->target = nullptr;
        if (t->column) kept = lappend(kept, t);
    }
    // Replaced after the loop, which still walks the old list. It becomes null when the SET list
    // assigns variables alone.
    u->set_list = kept;
    return as_node(u);
}

Node* make_lock(List* relations, int32_t mode, int32_t wait) {
    LockStmt* s = make_node<LockStmt>();
    s->relations = relations;
    s->mode = mode;
    s->wait = wait;
    return as_node(s);
}

// A cursor may come with a query or without one; a null query is stored as null, and stmt_name is
// stored beside it whichever case holds.
Node* make_cursor(char* name, uint32_t kind, List* params, Node* query, char* stmt_name) {
    CursorDef* c = make_node<CursorDef>();
    c->name = name;
    c->kind = kind;
    c->params = params;
    c->query = query ? as_a<SelectStmt>(query) : nullptr;
    c->stmt_name = stmt_name;
    return as_node(c);
}

// text and query are separate ways to supply what is opened, and both may be null here; nothing in
// this builder checks the combination.
Node* make_open(char* name, Node* text, Node* query, List* args) {
    OpenCursorStmt* s = make_node<OpenCursorStmt>();
    s->name = name;
    s->text = text;
    s->query = query ? as_a<SelectStmt>(query) : nullptr;
    s->args = args;
    return as_node(s);
}

Node* make_close(char* name) {
    CloseCursorStmt* s = make_node<CloseCursorStmt>();
    s->name = name;
    return as_node(s);
}

Node* make_fetch(char* name, int32_t count, int32_t bulk, List* into, int32_t limit) {
    FetchStmt* s = make_node<FetchStmt>();
    s->name = name;
    s->count = count;
    s->bulk = static_cast<uint8_t>(bulk);
    s->into_vars = into;
    s->limit = limit;
    return as_node(s);
}

// Wraps the finished statement node without copying or changing it.
Node* make_explain(Node* stmt, int32_t verbose) {
    ExplainStmt* s = make_node<ExplainStmt>();
    s->stmt = stmt;
    s->verbose = static_cast<uint8_t>(verbose);
    return as_node(s);
}

Node* make_prepare(char* name, Node* stmt) {
    PrepareStmt* s = make_node<PrepareStmt>();
    s->name = name;
    s->stmt = stmt;
    return as_node(s);
}

Node* make_deallocate(char* name) {
    DeallocateStmt* s = make_node<DeallocateStmt>();
    s->name = name;
    return as_node(s);
}

}  // namespace zv::sql
