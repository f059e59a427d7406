// Constraint checks and referential actions: the functions the row
// operations call for each row and constraint (bound into the table
// layer's upcalls by the composition root), the check run later for a
// deferred constraint, and the value-check compiler the catalog loader
// calls.
//
// Every violation raises at level 11 before the row is stored or changed:
// ERR_FK (a child row without its parent, or a key half NULL under MATCH
// FULL), ERR_FK_PARENT_GONE (the parent table is gone), ERR_CHECK_VIOLATED
// (a CHECK that is FALSE or NULL), ERR_FK_REFERENCED (a parent row still
// referenced under NO ACTION or RESTRICT), ERR_DUP_VAL_ON_INDEX (a
// delayed unique check). A foreign-key check waits for a transaction that
// writes the parent key and keeps the parent row locked until the
// transaction ends; a parent's delete or key change waits for the
// transactions writing its child rows.
//
// Each function runs on the statement's thread, in a transaction, and
// takes the table lock of the table at the other end of a foreign key (IS
// for a parent, IX for a child its actions change) before reading it.
#pragma once

#include "sql/ns.h"
#include "access/table/table.h"

namespace zv::catalog { struct CataTable; }
namespace zv::catalog { struct IndexItem; }
namespace zv::exec { struct Eval; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

// Foreign keys from the child side: 'i' and 'u' (an update only when it
// changes a key column) need a parent row holding the key; 'd' passes.
bool check_fkey(const Constraint* c, const Table* t, Record* rec, Record* old, char op);
// Value checks: 'i' and 'u' evaluate the condition on the new row (the old
// values standing for the cells an update leaves); any other op raises.
bool check_val(const Constraint* c, const Table* t, Record* rec, Record* old, char op);
// The referential action of a parent row deleted ('d') or updated ('u').
bool on_fk_chged(const Constraint* c, const Table* t, Record* rec, Record* old, char op);
// A check registered for the commit or the end of the statement (a
// DelayCheck): the row is read again as it now stands; a row gone since
// passes.
void delay_chk_cons(void* check);

// The compiled condition of a CHECK text over t, in ctx; null when it does
// not compile (see compile_check_text).
Eval* parse_check_val(MemCtx* ctx, const Table* t, const char* text);
// The kind-3 record of a CHECK text (condition in t's memory): enabled,
// not deferred. False when the text does not compile.
bool make_check_val(CataTable* t, const char* text, Constraint* out);
// The analysis of an index's function item over t (g_sql_up's
// parse_func_idx_elem): its text, one function call over t's columns,
// analysed and compiled into mem, its result type and the columns it
// reads. Raises the function-key errors (ERR_FUNC_IDX_ITEM,
// ERR_FUNC_IDX_ARG, ERR_FUNC_IDX_NO_COL, ERR_FUNC_IDX_COLS) and those of
// the parser and analyser.
void parse_func_idx_elem(MemCtx* mem, CataTable* t, const char* text, IndexItem* item);
// Evaluates a function key on a table row (g_table_up.eval_idx_key).
void eval_idx_key(const void* expr, const Record* rec, ZVVar* out);

// Loads the tables at the other end of t's foreign keys under the table
// locks a change of t needs: the parents (IS) of its own keys and the
// children (IX) of the keys on it. A table loaded for the first time
// attaches its foreign keys to t, so that the checks and actions of a
// statement about to change t see every key. A statement calls it before
// its first row change of t.
void open_fk_tables(const Table* t);

}  // namespace zv::sql
