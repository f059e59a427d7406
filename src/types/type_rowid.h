// The ROWID type: the 16 bytes of a stored row's identifier, held by
// pointer; clients see it as base64 text and give it back as text.
#pragma once

#include "types/type_var.h"

namespace zv::types {

constexpr int ROWID_LEN = 16;

TType* make_type_rowid();

void rowid_output(ZVVar* v, DBC* session);
void rowid_e_cmp(ZVVar* args, ZVVar* result);

// CHAR to ROWID: the text must decode to exactly 16 bytes.
void str_to_rowid(ZVVar* src, int mod, ZVVar* dst);

// The registry rows of this file.
TypeRows get_rowid_rows();

}  // namespace zv::types
