// SQL text of INSERT, UPDATE, DELETE, LOCK TABLE, EXPLAIN, PREPARE,
// DEALLOCATE and the cursor statements. The statement frame of INSERT,
// UPDATE and DELETE is written by put_stmt.
#include "sql/nodes/node_text.h"

namespace zv::sql {

namespace {

// [RETURNING ...] [BULK COLLECT] [INTO ...] of the default dialect; UPDATE
// and DELETE take each part without the others.
void put_returning(SqlOut& o, const List* returning, uint8_t bulk, const List* into) {
    if (returning) {
        o << " RETURNING ";
        put_list(o, returning, ", ");
    }
    if (bulk) o << " BULK COLLECT";
    if (into) {
        o << " INTO ";
        put_list(o, into, ", ");
    }
}

void put_where(SqlOut& o, const Node* where, const char* cursor) {
    if (cursor) {
        o << " WHERE CURRENT OF ";
        put_name(o, cursor);
    } else if (where) {
        o << " WHERE ";
        put_node(o, where);
    }
}

void put_from(SqlOut& o, const List* from) {
    if (!from) return;
    o << " FROM ";
    put_list(o, from, ", ");
}

// TSQL: the variables of an UPDATE's SET list, each with the value it
// receives; they follow the column assignments, which builds the same record.
void put_set_variables(SqlOut& o, const UpdateStmt* u) {
    const List* r = u->returning;
    for (const List* v = u->into_vars; v && r; v = v->next, r = r->next) {
        if (v != u->into_vars || u->set_list) o << ", ";
        put_node(o, static_cast<const Node*>(lfirst(v)));
        o << " = ";
        put_node(o, as_a<TargetNode>(static_cast<const Node*>(lfirst(r)))->value);
    }
}

// The TSQL attribute words of a cursor's kind word. Without attributes on
// one side of CURSOR that side brings the default bits, so a kind holding
// them is written with its other attributes before CURSOR only; any other
// kind has attributes on both sides (GLOBAL and LOCAL add no bits).
void put_attr_words(SqlOut& o, uint32_t bits) {
    if (bits & CURSOR_INSENSITIVE) o << " INSENSITIVE";
    if (bits & 2) o << " KEYSET DRIVEN";
    else if (bits & CURSOR_SCROLL) o << " SCROLL";
    if (bits & CURSOR_READ_ONLY) o << " READ_ONLY";
}

void put_cursor_attrs(SqlOut& o, uint32_t kind) {
    if ((kind & CURSOR_DEFAULT_ATTRS) == CURSOR_DEFAULT_ATTRS) {
        put_attr_words(o, kind & ~static_cast<uint32_t>(CURSOR_DEFAULT_ATTRS));
        o << " CURSOR";
        return;
    }
    if (kind & (CURSOR_INSENSITIVE | 2 | CURSOR_SCROLL | CURSOR_READ_ONLY)) put_attr_words(o, kind);
    else o << " GLOBAL";
    o << " CURSOR LOCAL";
}

// A VALUES row of targets. One of bare literals alone would read back as
// a row of literals (ConstRows): its first literal goes in parentheses,
// which keep it a row of targets.
void put_values_row(SqlOut& o, const List* items) {
    bool literals = true;
    for (const List* c = items; c && literals; c = c->next) {
        const TargetNode* t = as_a<TargetNode>(static_cast<const Node*>(lfirst(c)));
        literals = !t->label && !t->assign && is_a<ConstNode>(t->value);
    }
    if (!literals) return put_row(o, items);
    o << "((";
    put_node(o, as_a<TargetNode>(static_cast<const Node*>(lfirst(items)))->value);
    o << ")";
    for (const List* c = items->next; c; c = c->next) {
        o << ", ";
        put_node(o, static_cast<const Node*>(lfirst(c)));
    }
    o << ")";
}

}  // namespace

void print_insert(const Node* n, SqlOut& o) {
    const InsertStmt* s = as_a<InsertStmt>(n);
    o << "INSERT INTO ";
    put_node(o, reinterpret_cast<const Node*>(s->relation));
    if (s->columns) {
        o << " ";
        put_row(o, s->columns);
    }
    if (s->rows) {
        o << " VALUES ";
        for (const List* r = s->rows; r; r = r->next) {
            if (r != s->rows) o << ", ";
            const Node* row = static_cast<const Node*>(lfirst(r));
            if (is_a<ConstRows>(row)) put_node(o, row);
            else put_values_row(o, reinterpret_cast<const List*>(row));
        }
    } else if (s->query) {
        o << " ";
        put_node(o, reinterpret_cast<const Node*>(s->query));
    } else {
        o << " DEFAULT VALUES";
    }
    put_returning(o, s->returning, s->bulk, s->into_vars);
}

// Each row in parentheses, the rows separated by commas: the text reads back
// as the same rows of literals.
void print_const_rows(const Node* n, SqlOut& o) {
    const ConstRows* r = as_a<ConstRows>(n);
    const uint32_t count = r->items ? r->items->count : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const RowConst& c = r->items->items()[i];
        const bool first = r->width <= 0 || i % static_cast<uint32_t>(r->width) == 0;
        if (first) o << (i ? "), (" : "(");
        else o << ", ";
        if (c.negated) o << "-";
        put_node(o, reinterpret_cast<const Node*>(&c.val));
    }
    if (count) o << ")";
}

void print_delete(const Node* n, SqlOut& o) {
    const DeleteStmt* s = as_a<DeleteStmt>(n);
    o << "DELETE FROM ";
    put_node(o, reinterpret_cast<const Node*>(s->target));
    put_from(o, s->from);
    put_where(o, s->where, s->cursor);
    put_returning(o, s->returning, s->bulk, s->into_vars);
}

void print_update(const Node* n, SqlOut& o) {
    const UpdateStmt* s = as_a<UpdateStmt>(n);
    o << "UPDATE ";
    put_list(o, s->relations, ", ");
    o << " SET ";
    put_list(o, s->set_list, ", ");
    if (o.tsql()) put_set_variables(o, s);
    put_from(o, s->from);
    put_where(o, s->where, s->cursor);
    if (!o.tsql()) put_returning(o, s->returning, s->bulk, s->into_vars);
}

void print_lock(const Node* n, SqlOut& o) {
    const LockStmt* s = as_a<LockStmt>(n);
    o << "LOCK TABLE ";
    put_names(o, s->relations, ", ");
    switch (s->mode) {
    case LOCK_SHARE: o << " IN SHARE MODE"; break;
    case LOCK_ROW_SHARE: o << " IN ROW SHARE MODE"; break;
    case LOCK_ROW_EXCLUSIVE: o << " IN ROW EXCLUSIVE MODE"; break;
    default: break;
    }
    if (s->wait == 0) o << " NOWAIT";
    else if (s->wait == -1) o << " WAIT";
    else if (s->wait != -2) o << " WAIT " << s->wait;
}

void print_explain(const Node* n, SqlOut& o) {
    const ExplainStmt* s = as_a<ExplainStmt>(n);
    o << (s->verbose ? "EXPLAIN VERBOSE " : "EXPLAIN ");
    put_stmt(o, s->stmt);
}

void print_prepare(const Node* n, SqlOut& o) {
    const PrepareStmt* s = as_a<PrepareStmt>(n);
    o << "PREPARE ";
    put_name(o, s->name);
    o << " AS ";
    put_stmt(o, s->stmt);
}

void print_deallocate(const Node* n, SqlOut& o) {
    o << "DEALLOCATE ";
    put_name(o, as_a<DeallocateStmt>(n)->name);
}

// DECLARE name CURSOR FOR ...: the statement form of a cursor declaration
// (the declaration sections of blocks write their own form).
void print_cursor_def(const Node* n, SqlOut& o) {
    const CursorDef* c = as_a<CursorDef>(n);
    o << "DECLARE ";
    put_name(o, c->name);
    if (c->params) {
        o << " ";
        put_row(o, c->params);
    }
    if (o.tsql()) put_cursor_attrs(o, c->kind);
    else o << " CURSOR";
    o << " FOR ";
    if (c->stmt_name) put_name(o, c->stmt_name);
    else if (o.tsql()) put_node(o, reinterpret_cast<const Node*>(c->query));
    else put_stmt(o, reinterpret_cast<const Node*>(c->query));
}

void print_open(const Node* n, SqlOut& o) {
    const OpenCursorStmt* s = as_a<OpenCursorStmt>(n);
    o << "OPEN ";
    put_name(o, s->name);
    if (s->args && !s->text) put_row(o, s->args);
    if (s->text || s->query) o << " FOR ";
    put_node(o, s->text);
    put_node(o, reinterpret_cast<const Node*>(s->query));
    if (s->args && s->text) {
        o << " USING ";
        put_list(o, s->args, ", ");
    }
}

void print_close(const Node* n, SqlOut& o) {
    const CloseCursorStmt* s = as_a<CloseCursorStmt>(n);
    o << "CLOSE";
    if (!s->name) return;
    o << " ";
    put_name(o, s->name);
}

void print_fetch(const Node* n, SqlOut& o) {
    const FetchStmt* s = as_a<FetchStmt>(n);
    o << "FETCH ";
    if (s->count) {
        o << s->count << " FROM ";
        put_name(o, s->name);
        return;
    }
    put_name(o, s->name);
    if (s->bulk) o << " BULK COLLECT";
    if (s->into_vars) {
        o << " INTO ";
        put_list(o, s->into_vars, ", ");
    }
    if (s->limit) o << " LIMIT " << s->limit;
}

}  // namespace zv::sql
