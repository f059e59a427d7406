// Serial (IDENTITY) columns: the sequence behind each, made with the
// column and replaced when the column is redefined. A column's values
// stay within its type's range: the seed bounds them on the side they
// move away from, the type on the other.
#pragma once

#include <cstdint>

#include "catalog/seq/cata_seq.h"
#include "sql/ddl/ddl_tabdef.h"

namespace zv::sql {

// Creates the sequence of serial column c, its first value start (the
// seed for a new column); returns its id, 0 when c is not serial.
// ERR_SEQ_START when the seed or start lies outside the type's range,
// ERR_DATA_LEN when the step does.
int32_t make_serial_sequence(int32_t db, const DdlColumn& c, int64_t start);
// The values of that sequence, checked as make_serial_sequence checks
// them.
SeqDef serial_seq_def(const DdlColumn& c, int64_t start);
// The first value of a redefined serial column whose old values would
// have gone on from k: the first seed + n * step (n >= 0) at or beyond k
// in the step's direction; the seed when k is 0 or not beyond it.
int64_t serial_restart(const DdlColumn& c, int64_t k);
// Whether sequence seq_id draws as serial column c asks (its seed and
// step): a redefinition that changes nothing.
bool serial_same(int32_t db, int32_t seq_id, const DdlColumn& c);

}  // namespace zv::sql
