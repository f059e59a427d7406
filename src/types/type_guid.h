// The GUID type: 16 bytes by pointer, byte 15 the most significant of every
// text form. Descriptor, wire output, raw compare, operators, functions and
// conversions.
#pragma once

#include <cstdint>

#include "types/type_var.h"

namespace zv::types {

constexpr int GUID_LEN = 16;

TType* make_type_guid();

void guid_output(ZVVar* v, DBC* session);
int guid_cmp(const void* a, int alen, const void* b, int blen);

void guid_e_cmp(ZVVar* args, ZVVar* result);
void guid_ne_cmp(ZVVar* args, ZVVar* result);
void guid_upper(ZVVar* args, ZVVar* result);
void guid_lower(ZVVar* args, ZVVar* result);
// SYS_GUID: a new identifier from the catalog (its alloc_guid upcall);
// raises ERR_NO_SUPPORT while the catalog is not built.
void get_sys_guid(ZVVar* args, ZVVar* result);

// Conversions: GUID to CHAR, CHAR to GUID, BINARY to GUID.
void guid2str(ZVVar* src, int mod, ZVVar* dst);
void str2guid(ZVVar* src, int mod, ZVVar* dst);
void bin_to_guid(ZVVar* src, int mod, ZVVar* dst);

// The registry rows of this file.
TypeRows get_guid_rows();

}  // namespace zv::types
