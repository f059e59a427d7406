// Pieces the writers of the procedural records share (text_pl_*.cpp).
#pragma once

#include "sql/nodes/node_text.h"

namespace zv::sql {

// A statement list of a body: default dialect statements each closed by a
// semicolon (labels as <<name>>), TSQL statements one after the other.
void put_pl_stmts(SqlOut& o, const List* stmts);
// Declarations, each closed by a semicolon.
void put_decls(SqlOut& o, const List* decls);
// EXCEPTION and the handlers, nothing when there are none.
void put_handlers(SqlOut& o, const List* handlers);
// CREATE [OR REPLACE] [FORCE] and a blank.
void put_create(SqlOut& o, uint32_t options);
// The argument mode after a blank (nothing for IN).
void put_mode(SqlOut& o, uint32_t mode);
// AUTHID and COMMENT clauses after a blank; nothing for none.
void put_authid(SqlOut& o, uint32_t authid);
void put_comment(SqlOut& o, const char* comment);

}  // namespace zv::sql
