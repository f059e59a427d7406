// CREATE SEQUENCE and ALTER SEQUENCE, each run in the DDL frame
// (ddl_frame.h): their option lists read into the values the catalog's
// sequences take (catalog/seq/cata_seq.h). DROP SEQUENCE goes through
// ddl_drop_obj.
#pragma once

namespace zv::runtime { struct Node; }

#include <cstdint>

#include "sql/ns.h"

namespace zv::sql {

// A sequence option's value as CREATE and ALTER SEQUENCE (and IDENTITY)
// read it: an integer as it stands; a numeric literal only when it is an
// integer: ERR_DATA_FORMAT (naming the position, from 1) for a fraction or
// an exponent, ERR_DATA_LEN beyond the 64-bit range; 0 for null.
int64_t seq_option_value(const Node* v);

void ddl_cre_sequence(Node* stmt);
void ddl_alt_sequence(Node* stmt);

}  // namespace zv::sql
