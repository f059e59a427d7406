// Temporary tables at the statement level (catalog/table/cata_temp.h):
// CREATE TABLE of either kind once its elements are read, and DROP TABLE,
// TRUNCATE TABLE and CREATE INDEX on the session's temporary tables,
// which the catalog rows do not name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sql/ns.h"

namespace zv::sql {

struct DdlCreate;
struct DdlTable;

// CREATE TABLE of temporary kind kind (the catalog's TEMP_TYPE: 1 the
// session's, 2 global) in the frame c began, which it ends:
// ERR_NO_TEMP_QUOTA when the session's user has no temporary space quota;
// a session temporary table is made in memory, without its foreign keys; a
// global one is written as any table (its foreign keys ERR_TEMP_CONS).
void ddl_create_temp(DdlCreate* c, int32_t kind, bool on_commit_delete, DdlTable& d);

// DROP TABLE name in the DDL frame, when name is a session temporary table
// of the session (ERR_DROP_TAB_IN_CURSOR while a cursor reads it): it is
// gone with its stores. False, doing nothing, for another name.
bool ddl_drop_temp(int32_t db, const char* name);
// TRUNCATE TABLE name in the DDL frame, when name is a temporary table:
// the session's rows go at once (ERR_DROP_CUR_TAB while a cursor reads
// them). False, doing nothing, for another name.
bool ddl_truncate_temp(int32_t db, const char* name);
// CREATE INDEX on a session temporary table of the session: the index is
// made and built in memory (catalog/index/cata_idx_def.h,
// create_temp_index). False, doing nothing, for another table name.
bool ddl_index_temp(int32_t db, const char* name, const char* table, const char* kind,
                    const std::vector<std::string>& cols, const std::vector<bool>& funcs, bool unique);

}  // namespace zv::sql
