// Temporary tables. A session temporary table (TEMP_TYPE 1) lives in its
// session alone: it is built in memory from its definition, has no catalog
// row and a negative id (alloc_temp_oid). A global temporary table
// (TEMP_TYPE 2) is catalogued like any table but owns no store: each
// session that opens it gets a copy of its own, loaded from the rows under
// the table's id, whose indexes have negative ids. Either kind keeps its
// rows in stores of its own in a temporary tablespace, which count against
// the session's temporary space (access/store/store.h), and a serial
// column takes its values from a sequence in memory. The session's list
// (DBC::temp_tables) holds both kinds; open_table looks there first. A
// table that deletes its rows on commit is emptied at the end of each
// transaction of its session, committed or rolled back; every table of the
// list is dropped, stores and all, when the session ends. The stores a
// crash leaves are freed by the next start (access/gstore/gstore.h).
//
// Memory: a table comes from cata_mem like a cached one; the list and the
// sequences are the catalog's, freed when the session ends.
//
// Threads: only the threads serving a session use its list and its
// tables (one at a time), so nothing here locks them; the count of the
// sessions holding a copy of each global temporary table is thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "catalog/ns.h"

namespace zv::runtime { struct DBC; }

namespace zv::catalog {

struct CataTable;
struct IndexDef;
struct Sequence;
struct TableDef;

// A serial column of a session temporary table: its number, the first
// value, the step and the bounds of its sequence.
struct TempSerial {
    int32_t col;
    int64_t seed;
    int64_t step;
    int64_t min;
    int64_t max;
};

// --- The session's list (cata_temp.cpp) ------------------------------------
// All of these work on the session the calling thread serves: without one,
// nothing is found and nothing is made.

// The table of the list with that database and id (a global temporary
// table's copy goes by the table's id), or null.
CataTable* find_temp_table(int32_t db, int32_t id);
// The table of the list named name (catalog case rule): a bare name in any
// schema, "schema.name" in that schema; null when none.
CataTable* find_temp_table(int32_t db, const char* name);
// The in-memory sequence of a serial column of a table of the list, by
// its negative id; null when none.
Sequence* find_temp_sequence(int32_t db, int32_t id);

// Drops the table's stores, takes it off the list and frees it, with its
// sequences and temporary ids.
void close_temp_table(CataTable* t);
// The session's copy of global temporary table (db, id), when it has one:
// closed, its rows gone.
void close_temp_copy(int32_t db, int32_t id);
// Empties the table at once, whatever the transaction does later: its
// data and index stores keep their first member, emptied; a large-object
// store is replaced by a new one.
void empty_temp_table(CataTable* t);

// The end of a transaction of session s, on a thread serving it: each
// table of its list that deletes its rows on commit and holds any is
// emptied.
void end_trans_temp_tables(DBC* s);
// The end of session s: every table of its list is closed. The caller
// serves s with a transaction attached (its locks guard the store changes).
void close_session_temp_tables(DBC* s);

// ERR_GTEMP_IN_USE naming name when a session other than the calling one
// holds a copy of global temporary table (db, id): its definition cannot
// change under that copy.
void check_gtemp_unused(int32_t db, int32_t id, const char* name);
// The TEMP_TYPE of table (db, id) from its row; 0 when it has none.
int32_t table_temp_type(int32_t db, int32_t id);

// --- Making them (cata_temp_make.cpp) ----------------------------------

// A store of temporary table t (of its rows, or of an index's entries,
// store type 1; of its large objects, type 3) seeded with obj_id: one copy
// in units of t's size; the session's temporary space is charged
// (ERR_TEMP_SPACE_LIMIT).
uint32_t new_temp_gstore(const CataTable* t, int32_t obj_id, int type);

// CREATE TABLE of a session temporary table in schema d.schema_id (its
// keys make unique indexes, its checks value checks; its foreign keys are
// not kept; its storage clause is checked, and one copy in units of its
// size kept), on the list when it returns. ERR_TAB_EXIST when the session
// has one of that name in the schema, ERR_OBJ_NAME_USED when an object of
// the schema (or a system table) has the name, and the column, key and
// type errors of create_table. An external table (d.file.kind set) is a
// FileTable with the file's properties, read like a catalogued one
// (cata_tab_file.h), without stores, sequences, keys or checks, and never
// emptied at commit.
CataTable* create_temp_table(int32_t db, const TableDef& d, const std::vector<TempSerial>& serials,
                             bool del_on_commit);

// The loader's last step for a global temporary table: t, loaded from its
// rows without stores, gets the session's stores (its indexes new ids),
// sequences for its serial columns and a place on the list. t is freed
// when this raises, and ERR_NO_SUPPORT is raised without a session.
CataTable* bind_temp_copy(CataTable* t);

}  // namespace zv::catalog
