// Identifiers: the readings of a raw Ident chain that exist so far, tried
// in their order (a column of the query, a select-list name, ROWNUM and
// LEVEL, a column of an enclosing query; with more parts a schema and a
// relation before the column; a sequence's NEXTVAL and CURRVAL). A host
// parameter (":n", ":name") goes to an_param; a dotted one raises
// ERR_PARAM_VAR, and a TSQL @variable or @@variable EXPR_ERR, unless the
// statement is embedded in stored code being compiled (an_proc_vars). A chain no reading fits gives null, and
// the caller reports it. Calls, cursor parameters and members of
// user-defined values come with their own analysers.
#pragma once

#include <cstdint>
#include <vector>

#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

Expr* parse_ident(Query* q, const Ident* chain);

// While set on a thread, the raw names that resolve to a table or to a
// table's column are reported (the name part that names the column; bare:
// the name is the whole of its chain, a column named without its
// relation): ALTER TABLE ... RENAME rewrites the stored texts of views
// with them.
struct AnNameSink {
    void (*column)(AnNameSink* self, const Ident* part, const ExprAttr* a, bool bare);
    void (*table)(AnNameSink* self, const TabNode* t, uint32_t table_id);
};
extern thread_local AnNameSink* an_name_sink;
// While set on a thread, the id of each sequence a NEXTVAL or CURRVAL
// names is added to it: a view's text depends on those as on its tables.
extern thread_local std::vector<int32_t>* an_seq_uses;
// While set on a thread, the id of each view a statement reads is added to
// it: stored code depends on the views its statements read.
extern thread_local std::vector<int32_t>* an_view_uses;
// While set on a thread, stored code's compiler is analysing one of its
// embedded statements: a host parameter, a TSQL @variable, and a name no
// other reading fits, are asked of it. find gives the ordinal of the query
// parameter that stands for the variable (one ordinal per variable, the
// next unused one for a variable not met before) with its type and
// modifier, or -1 when the chain names no variable of the code.
// ref is the record the statement names it by (the Ident chain itself, or
// the Attr a qualified name was read into, chain then a copy as an Ident
// chain), which the code marks for the statement's text.
struct AnProcVars {
    int32_t (*find)(AnProcVars* self, const Node* ref, const Ident* chain, const TType** type, int32_t* mod);
};
extern thread_local AnProcVars* an_proc_vars;
// parse_ident in the enclosing query; a column found there is recorded on
// q's outer-reference list.
Expr* parse_pqry_ident(Query* q, const Ident* chain);
// A qualified column reference (the Attr record).
Expr* parse_qualified_attr(Query* q, const Attr* a);

}  // namespace zv::sql
