// The column rewrites of ALTER TABLE: a changed column's row, its type
// history, a changed default, and the domain link. They run in the
// caller's transaction and leave the cached table alone (the caller closes
// it).
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::types { struct ZVVar; }

namespace zv::catalog {

struct ColumnDef;

// Appends an entry to the column's type history: stamp (rows whose
// writer is below it were stored before the change), the column's type as
// its row now names it, and def, the value of rows stored before the
// column existed (null or NULL: none). ERR_COL_HIS_FULL, naming the
// column, when the history would pass its 1024 stored bytes. Nothing
// without a row.
void append_col_his(int32_t db, int32_t table_id, int32_t col_no, int64_t stamp, const ZVVar* def);
// Rewrites the row of column col_no from c, its history kept as it is
// (the caller appends the entry of a type change first). Nothing without
// a row. The serial sequence the row named goes unless c keeps it.
void cata_alt_attr(int32_t db, int32_t table_id, int32_t col_no, const ColumnDef& c);
// DEF_VAL of the column (null or empty: none). Rows stored before the
// column existed keep the value their history entry gives them.
void set_field_def_val(int32_t db, int32_t table_id, int32_t col_no, const char* def);
// DOMAIN_ID of the column's rows back to 0.
void clr_attr_domain_id(int32_t db, int32_t table_id, int32_t col_no);

}  // namespace zv::catalog
