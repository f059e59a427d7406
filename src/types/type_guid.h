// The GUID type: 16 bytes by pointer, byte 15 the most significant of every
// text form. Descriptor, wire output, raw compare, operators, functions and
// conversions.
#pragma once

#include <cstdint>

#include "types/type_var.h"

constexpr int GUID_LEN = 16;

TType* make_type_guid();

void guid_output(ZVVar* v, DBC* session);
int guid_cmp(const void* a, int alen, const void* b, int blen);

void guid_e_cmp(ZVVar* args, ZVVar* result);
void guid_ne_cmp(ZVVar* args, ZVVar* result);
void guid_upper(ZVVar* args, ZVVar* result);
void guid_lower(ZVVar* args, ZVVar* result);
void get_sys_guid(ZVVar* args, ZVVar* result);

// Conversions: GUID to CHAR, CHAR to GUID, BINARY to GUID.
void guid2str(ZVVar* src, int mod, ZVVar* dst);
void str2guid(ZVVar* src, int mod, ZVVar* dst);
void bin_to_guid(ZVVar* src, int mod, ZVVar* dst);

// Writes a new identifier unique within the server into 16 bytes; set by
// the catalog's identifier manager at start-up. SYS_GUID raises while it is
// unset.
extern void (*g_alloc_guid)(uint8_t* out);

// The registry rows of this file.
TypeRows get_guid_rows();
