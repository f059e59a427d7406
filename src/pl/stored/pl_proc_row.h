// The SYS_PROCEDURES row of a stored routine: written by CREATE, rewritten
// by CREATE OR REPLACE, read by the loader, marked by recompiles, deleted
// by DROP. Every change runs in the caller's transaction.
#pragma once

#include <cstdint>

#include "pl/ns.h"

namespace zv::pl {

struct ProcRow {
    int32_t id = 0;
    int32_t schema = 0;
    int32_t owner = 0;
    char* name = nullptr;      // in the caller's current context
    char* define = nullptr;    // the CREATE statement's text, UTF-8
    bool tsql = false;         // LANGUAGE "TSQL" (any case)
    bool valid = false;
    bool is_sys = false;
};

// The row of id; false when there is none.
bool read_proc_row(int32_t db, int32_t id, ProcRow* out);
// Inserts the row of a new routine (VALID true) and registers its name.
void register_proc(int32_t db, const ProcRow& r, const char* ret_type, const char* comments);
// Rewrites an existing routine's row with a new definition (VALID true);
// PROC_ID and IS_SYS are kept, COMMENTS too when none is given.
void replace_proc(int32_t db, const ProcRow& r, const char* ret_type, const char* comments);
// Writes VALID of the row.
void set_proc_valid(int32_t db, int32_t id, bool valid);
// Deletes the row; false when there was none.
bool delete_proc_row(int32_t db, int32_t id);

}  // namespace zv::pl
