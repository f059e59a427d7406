// The SQL a statement sends to the peer of a database link, written from
// analysed expressions over one remote table: its columns as quoted names,
// every value the statement computes itself (constants, bound parameters,
// variables of stored code, and expressions of these alone) as a '?' mark
// whose value is bound to the request, never written into the text. Only
// forms whose meaning is the same on both sides are written: comparisons,
// arithmetic, concatenation, LIKE, AND, OR, NOT, IS [NOT] NULL and IN
// lists, with values of the types a request carries as themselves; for
// anything else render_remote answers false, and the caller evaluates it
// here (a scan's filter) or refuses the statement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sql/nodes/sql_nodes.h"

namespace zv::access { struct Table; }
namespace zv::exec { struct RemoteQuery; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

struct RemoteSql {
    const Relation* rel;    // the remote table's relation
    const Table* table;     // its descriptor
    std::string text;
    std::vector<Expr*> binds;  // the values of the '?' marks, in order
};

// "name" with each double quote doubled; a dotted table name part by part.
std::string remote_quote(const char* name);
std::string remote_table_name(const char* dotted);

// Appends the text of e to r; false (r as it was) when e cannot be sent.
bool render_remote(RemoteSql* r, Expr* e);
// Appends a '?' for the value e computes here (a constant, a bound
// parameter, a variable, or an expression of these); false when e reads a
// row or its value's type is not carried as itself. assigned: the value
// is stored into a column, which converts it on the peer, so any type
// that has a text form may go.
bool render_value(RemoteSql* r, Expr* e, bool assigned);

// Fills q (all but its width) in ctx from r: the text, the compiled
// binds with the type id each is sent as, and the link.
void plan_remote_query(MemCtx* ctx, const RemoteSql& r, int32_t db, const char* link, RemoteQuery* q);

}  // namespace zv::sql
