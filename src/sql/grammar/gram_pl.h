// What the procedural grammar actions of both dialects build with: routine
// definitions from their headers, the end-name checks, AUTHID, EXECUTE
// callees, cursor FOR loops and DROP records. Errors go through Report as in
// gram_support.h: the default dialect records them, TSQL raises.
#pragma once

#include "sql/grammar/gram_support.h"

namespace zv::sql {

// A formal argument.
Node* make_func_arg(uint32_t mode, char* name, Node* type_name, Node* def, const SrcLoc& loc);
// A routine definition that takes name, arguments, return type and AUTHID
// from its header (the header itself is not kept).
ProcDef* make_proc_def(Node* header, char* comment, const SrcLoc& loc);
// An anonymous block: its declarations, and the statements and handlers of
// its BEGIN ... END (which is not kept).
Node* make_anon_block(List* decls, Node* block, const SrcLoc& loc);
// Whether end is a tail of name, no longer, compared without regard to
// ASCII case: the end name that may close a routine, package or trigger.
bool ends_name(const char* name, const char* end);
// The end name of a routine or package must end its name (ends_name);
// otherwise row (with both names) is recorded at loc.
void check_end_name(const char* name, const char* end, ErrRow<const char*, const char*> row,
                    const SrcLoc& loc);
// AUTHID name: CURRENT_USER or DEFINER in any case; anything else records
// ERR_AUTHID (the error position is left as it was) and gives AUTHID_NONE.
uint32_t authid_of(const char* name);
// The callee of EXECUTE name: one part named by the dotted text, followed by
// a call part holding args when call is set.
Ident* make_callee(char* name, bool call, List* args);
// FOR var IN cursor[(args)] LOOP: the cursor is the first part of the chain
// and a second part must be a call part (its arguments), the last one; any
// other chain reports ERR_CURSOR_EXPR at the chain's location.
Node* make_cursor_loop(char* var, Node* cursor, List* stmts, Report how, const SrcLoc& loc);
// A DropStmt of the given DropObjKind.
Node* make_drop(int32_t kind, char* name, int32_t cascade, const SrcLoc& loc);
// A statement list with a label: the label, then the statement.
List* labelled(char* label, Node* stmt, const SrcLoc& label_loc);
// TSQL: an actual parameter with its direction; a positional one keeps its
// direction only when it is OUT or IN OUT (wrapped in an unnamed RParam).
Node* make_tsql_param(char* name, Node* value, bool is_default, uint32_t direction);

}  // namespace zv::sql
