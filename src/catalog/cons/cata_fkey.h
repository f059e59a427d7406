// Foreign-key records of cached tables. A foreign key is seen from both
// ends: the referencing (child) table carries a CheckFKey (kind CONS_FKEY)
// to find the parent row of a new or changed child row, the referenced
// (parent) table an FkeyCons (kind CONS_REFERENCED) to find the child rows
// of a parent row. Both are built from the child's constraint rows
// (CataTable::cons_rows) and paired by the child's table id and the
// constraint's name, never by the two tables alone: two foreign keys
// between the same tables stay apart.
//
// Either table may be loaded first. The child's load builds its CheckFKey
// records and attaches those whose parent is cached; the parent's load
// attaches the cached children that name it. A CheckFKey whose parent is
// not cached stays unresolved (ref_index null) until the parent loads.
// Freeing either table detaches it first, so no record keeps a pointer to
// a freed table.
//
// A CheckFKey lives in the child's memory, an FkeyCons in the parent's.
// Everything here runs under the database's table loader lock, or with
// the table being freed out of the cache.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::catalog {

struct CataIndex;
struct CataTable;

struct CheckFKey {
    const char* name;
    int32_t ref_table_id;
    int32_t ref_table_kind;  // the parent's kind while attached, else 0
    int32_t key_count;
    int32_t* own_cols;       // child column numbers; in the index's key order once attached
    CataIndex* ref_index;    // the parent's unique index on the referenced columns; null: unresolved
    int32_t* ref_cols;       // parent column numbers, pairwise with own_cols
    char match_type;
    const char* define;      // the stored text, resolved again when the parent loads
    // The cached parent while attached. Another thread's close of the parent
    // clears it: a statement locks the parent by ref_table_id first, then
    // reads it (with acquire), and only then the columns and the index.
    CataTable* ref_table;
};

struct FkeyCons {
    const char* name;
    int32_t child_id;
    int32_t key_count;
    int32_t* own_cols;    // parent column numbers
    // Null once the child was closed (the record stays, disabled, until the
    // parent is freed). A statement locks the child by child_id first, then
    // reads it (with acquire).
    CataTable* child;
    int32_t* child_cols;  // child column numbers, pairwise with own_cols
    char delete_action;
    char update_action;
};

// Builds the CheckFKey records of t (being loaded) from its foreign-key
// rows and attaches those whose parent is cached (or is t itself). A row
// whose columns no longer resolve is skipped with a trace line "CONS_LOAD".
void load_table_fkeys(CataTable* t);
// Attaches the cached children whose foreign keys name t (being loaded).
void attach_referencing_fkeys(CataTable* t);
// Takes t's records out of the other tables: its FkeyCons records from its
// parents, and the parent side of its children's keys (left unresolved).
void detach_table_fkeys(CataTable* t);

// The CheckFKey of t named name, or null.
CheckFKey* find_check_fkey(const CataTable* t, const char* name);
// The FkeyCons of parent t for child child_id's key named name, or null.
FkeyCons* find_fkey_cons(const CataTable* t, int32_t child_id, const char* name);

}  // namespace zv::catalog
