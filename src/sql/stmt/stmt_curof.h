// WHERE CURRENT OF: what UPDATE and DELETE ask of a declared cursor. The
// analysis checks the cursor, the planner binds the statement's relations
// to it by their tables, and each execution finds the cursor again by its
// name and reads the row it stands on.
#pragma once

#include "sql/ns.h"

namespace zv::access { struct Table; }

namespace zv::sql {

struct CurOfRows;
struct Cursor;

// Whether the cursor keeps the ROWID of the row it stands on in t (it is
// FOR UPDATE and t is a base table of its FROM list).
bool cursor_updates_table(const Cursor* c, const Table* t);
// Whether the cursor reads t with a plain table scan at its root (SAME),
// another table that way (OTHER), or reads no one table so (NONE: a join,
// a sort, a grouping).
enum class CursorScan { SAME, OTHER, NONE };
CursorScan cursor_scan_of(const Cursor* c, const Table* t);
// The cursor's name as declared.
const char* cursor_name(const Cursor* c);

// Sets each relation's ROWID constant to the row the named cursor stands
// on. False, and nothing is to change, when the cursor stands on no row,
// keeps no row of a relation's table, or that row is gone from the
// transaction's sight. ERR_CURSOR_NO_EXIST when no cursor has the name (it
// was closed since the statement was planned).
bool curof_bind(const CurOfRows* r);

}  // namespace zv::sql
