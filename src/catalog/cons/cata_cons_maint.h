// Keeping the constraint rows in step with column and key changes: the
// rows that name a dropped or changed column, the foreign keys resting on
// a key about to be dropped, and the texts after a column rename. All work
// on the stored rows in the caller's transaction; cached tables whose
// records change are closed, so their next open loads the new rows.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/ns.h"

namespace zv::catalog {

// Deletes the table's CHECK rows whose condition refers to the column and
// its NOT NULL, PRIMARY KEY and UNIQUE rows that name it; NOT NULL and
// PRIMARY KEY rows also clear NOT_NULL of the column's row. Foreign keys
// are the caller's (del_fk_constraint).
void check_invalid_cons(int32_t db, int32_t table_id, const char* column);
// Whether a foreign key of any table references table_id through one of
// the columns of key (a PRIMARY KEY or UNIQUE text).
bool have_fk_depend(int32_t db, int32_t table_id, const char* key);
// Deletes those foreign keys, closing their cached tables.
void drop_fk_constraints(int32_t db, int32_t table_id, const char* key);
// Rewrites the texts of the table's constraints and of the foreign keys
// that reference it after its column old was renamed to new: every CHECK
// that refers to it, NOT NULL, PRIMARY KEY and UNIQUE lists, the
// referencing list of its own foreign keys and the referenced list of
// those on it.
void update_cons_col_name(int32_t db, int32_t table_id, const char* old_name, const char* new_name);

// A key text (optionally one parenthesised list with text after it) with
// the name old replaced by new; a foreign-key text with its referenced
// (second) list rewritten so. Every name is written back quoted.
std::string replace_pk_str(const char* text, const char* old_name, const char* new_name);
std::string replace_fk_str(const char* text, const char* old_name, const char* new_name);
// Whether a condition text refers to the column (as a quoted or plain
// identifier outside string literals, not as a function's or a
// qualifier's name), and the text with every such reference renamed
// (written quoted).
bool check_refers(const char* text, const char* column);
std::string rename_in_check(const char* text, const char* old_name, const char* new_name);

}  // namespace zv::catalog
