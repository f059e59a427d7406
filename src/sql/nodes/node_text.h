// Records written back as SQL text. The text of a raw tree parses again, in
// the dialect it was written for, to an equal tree: names are quoted (so
// that case, keywords and dots survive), literals re-quoted, every compound
// expression put in parentheses, and forms the grammars rewrite (BETWEEN,
// comparisons with NULL or with geometric predicates, row comparisons)
// written so that they come back unchanged. Analysed records have a text for
// messages only. Each record's writer is named by its definition
// (print=...); a record without one raises ERR_NODE_TEXT.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"
#include "sql/nodes/xstring.h"

namespace zv::sql {

// The state of one writing: the text so far, the dialect the text is for
// (0 default, 1 TSQL), the nesting depth (runtime/stack_check.h), and the SELECT
// block whose CREATE TABLE ... AS has been written (a parenthesised left
// operand of a set operation is written by the query's own writer again).
struct SqlOut {
    XString& out;
    int dialect;
    int depth;
    const SelectStmt* created = nullptr;

    bool tsql() const { return dialect == 1; }
    SqlOut& operator<<(const char* s) {
        out += s;
        return *this;
    }
    SqlOut& operator<<(int v) {
        out += v;
        return *this;
    }
};

// Appends the text of n (nothing for null).
void node2str(const Node* n, XString& out, int dialect = 0);
// The text of n as one NUL-terminated string in the current context.
char* strof(const Node* n, int dialect = 0);
// The text of a statement of a parse result: the statement and, for the
// DML kinds, the degree of parallelism and the lock wait of its frame.
char* stmt_text(const Node* stmt, int dialect = 0);

// Writes name into buf quoted: a double quote first, each double quote
// doubled, each dot as a closing quote, the dot and an opening quote, and a
// closing quote and a zero at the end. buf holds 3 * strlen(name) + 3 bytes.
char* std_name(const char* name, char* buf);

// For the writers: a record (its writer, or a value node's literal), the
// items of a list joined by sep, a dotted name quoted part by part (the byte
// 0x01 of a quoted dot written as a dot inside its part), and a text as a
// string literal.
void put_node(SqlOut& o, const Node* n);
void put_list(SqlOut& o, const List* l, const char* sep);
// The items in parentheses, separated by commas.
void put_row(SqlOut& o, const List* items);
void put_name(SqlOut& o, const char* dotted);
void put_names(SqlOut& o, const List* names, const char* sep);
void put_string(SqlOut& o, const char* text);
// A statement with the frame of its kind (see stmt_text).
void put_stmt(SqlOut& o, const Node* stmt);

}  // namespace zv::sql
