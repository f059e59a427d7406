// Internal to pl/trigger: a trigger compiled from its stored CREATE
// TRIGGER text against its table. The body becomes a routine whose
// parameters are NEW and OLD (row triggers only; records of the table's
// row type, NEW in and out) and INSERTING, UPDATING and DELETING; a WHEN
// condition becomes an IF around the body, so a NULL condition runs
// nothing.
#pragma once

#include <cstdint>

#include "catalog/table/cata_table.h"
#include "pl/code/pl_code.h"
#include "pl/stored/pl_proc_load.h"

namespace zv::pl {

struct TrigUnit {
    MemCtx* mem;          // everything below lives here
    Procedure* unit;
    bool row;             // FOR EACH ROW: NEW and OLD are parameters
    int32_t col_num;      // UPDATE OF columns (table column numbers); 0: none
    int32_t* cols;
    int32_t field_num;    // the row record's fields and their table columns
    int32_t* field_cols;
    bool* field_lob;      // per field: a large-object column
};

// What a compile needs of the trigger besides its table.
struct TrigSource {
    int32_t id;
    int32_t schema;
    int32_t owner;
    const char* name;
    const char* define;   // the stored CREATE TRIGGER text
    bool tsql;
};

// Compiles src against table t (the catalog's cached table, of database
// db) as the trigger's owner in its schema; uses (when given) receives
// what the body uses. Raises the compile's error (ERR_PL_COMPILE with its
// parse errors pending, ERR_FIELD_NO_EXIST for an UPDATE OF column that is
// none) with nothing left allocated. The thread's ids are as they were.
TrigUnit* build_trig_unit(int32_t db, const CataTable* t, const TrigSource& src, ProcUses* uses);
// The compiled trigger of a row of a cached table's list, compiled now
// when this is its first use since the table was loaded (once: the
// compiles of stored code take turns); raises as build_trig_unit.
TrigUnit* open_trig_unit(TrigRow* r);
// Frees a unit that no table holds any more.
void free_trig_unit(TrigUnit* u);

}  // namespace zv::pl
