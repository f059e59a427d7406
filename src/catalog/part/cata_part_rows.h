// What the files keeping partition rows share: the system tables by name,
// integer keys, changing one integer of one row, and bound keys.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalog/table/cata_table.h"

namespace zv::catalog {

class CScan;

const CataTable* part_sys_table(const char* name);
ZVVar part_int_key(int32_t v);

// A new row of the partition table t (SYS_PARTIS, SYS_SUBPARTIS,
// SYS_IDX_PARTIS) of database db, owned by owner (in owner_col): its
// number and, when given, its name and bound text, in the columns
// <prefix>_NO, <prefix>_NAME and <prefix>_VAL. The caller sets the rest.
Record* new_piece_row(const CataTable* t, const char* owner_col, const char* prefix, int32_t db, int32_t owner,
                      int32_t no, const std::string* name, const std::string* val);

// Reads the rows of the partition table t of database db owned by owner (in
// owner_col), which must number 0 to count - 1 once each: row(c, no, name,
// val) for each, from <prefix>_NO, <prefix>_NAME and <prefix>_VAL (name and
// val null when unset), false when the rest of the row is wrong. A wrong
// number or row, or a missing one, is damage of what: "<noun> row does not
// match the <counted> count" or "<noun> row is missing".
void read_piece_rows(int32_t db, const CataTable* t, const char* owner_col, int32_t owner, const char* prefix,
                     int32_t count, const char* what, const char* noun, const char* counted,
                     const std::function<bool(CScan* c, int32_t no, const char* name, const char* val)>& row);

// Sets the integer column field to v in the one row of the system table
// name whose id_col holds id and, with no >= 0, whose PARTI_NO holds no;
// catalog damage (what) when there is no such row.
void set_part_row_i4(int32_t db, const char* name, const char* id_col, int32_t id, int32_t no, const char* field,
                     int32_t v, const char* what);

// The bound key of a bound text (PARTI_VAL) over the n key columns cols of
// t, in m: flagged fields for MAXVALUES, OTHERVALUES and MINVALUES, else the
// values g_sql_up.eval_parti_bound evaluates, converted to the columns' types.
Key* make_parti_bound(MemCtx* m, const CataTable* t, const int32_t* cols, int n, const char* text);

// GSTO_NOS of a partition row (LOB_GSTOS of a large-object row): its
// chains, one 4-byte number each in subpartition order (one without
// subpartitions). The setter refers to chains, which must outlive the write.
std::vector<uint32_t> get_part_chains(CScan* c, const char* column = "GSTO_NOS");
void set_part_chains(Record* r, const CataTable* t, const std::vector<uint32_t>& chains,
                     const char* column = "GSTO_NOS");

}  // namespace zv::catalog
