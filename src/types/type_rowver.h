// The ROWVERSION type: an unsigned 64-bit version stamp held inline.
// Descriptor, wire output and the six comparison operators.
#pragma once

#include "types/type_var.h"

namespace zv::types {

TType* make_type_rowver();

void rowver_output(ZVVar* v, DBC* session);

void rowver_g_cmp(ZVVar* args, ZVVar* result);
void rowver_l_cmp(ZVVar* args, ZVVar* result);
void rowver_ge_cmp(ZVVar* args, ZVVar* result);
void rowver_le_cmp(ZVVar* args, ZVVar* result);
void rowver_e_cmp(ZVVar* args, ZVVar* result);
void rowver_ne_cmp(ZVVar* args, ZVVar* result);

// The registry rows of this file.
TypeRows get_rowver_rows();

}  // namespace zv::types
