// The column rewrites of ALTER TABLE: a changed column's row with its type
// history, a changed default, and the domain link. They run in the
// caller's transaction and leave the cached table alone (the caller closes
// it).
#pragma once

#include <cstdint>

struct ColumnDef;

// Rewrites the row of column col_no from c; with keep_history (the type
// changes) the old type is appended to the column's history, else the
// history is cleared. Nothing without a row. ERR_COL_HIS_FULL when the
// history would pass its 1024 stored bytes; ERR_NO_SUPPORT when the
// history would have to hold the value of the old default, which needs the
// expression compiler.
void cata_alt_attr(int32_t db, int32_t table_id, int32_t col_no, const ColumnDef& c, bool keep_history);
// DEF_VAL of the column (null or empty: none). Replacing a default that
// existed records it in the history (so ERR_NO_SUPPORT until the
// expression compiler exists); a first default records nothing.
void set_field_def_val(int32_t db, int32_t table_id, int32_t col_no, const char* def);
// DOMAIN_ID of the column's rows back to 0.
void clr_attr_domain_id(int32_t db, int32_t table_id, int32_t col_no);
