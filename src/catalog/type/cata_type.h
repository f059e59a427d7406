// Looking up, comparing, copying and sizing type descriptors. The table of
// built-in descriptors itself (sys_dtypes, the named SysType* pointers and
// REFCUR) is the types layer's (types/type_table.h), filled once at
// start-up and read without locks afterwards; every function here is
// thread-safe.
//
// User-defined types (ids above 1000: object, record, collection and cursor
// types) come with the catalog of user-defined types and the procedural
// compiler; until they exist, the lookups below know only the built-in
// types, and a descriptor of another id is compared and copied by identity.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::runtime { struct MemCtx; }
namespace zv::types { struct TType; }

namespace zv::catalog {

// The built-in descriptor of that name under the catalog case rule (ASCII
// letters fold unless cata_case_sensitive), or null; null for a null name.
// REFCUR is not in the table and is not found.
const TType* get_sys_type(const char* name);
// The type of that name: the built-in one, else null (a thread without a
// session has no user-defined types to look in).
const TType* get_type(const char* name);

// Both present, of one type id, and for ids above the built-in ones the
// very same descriptor.
bool is_same_type(const TType* a, const TType* b);

// The name a type is shown under: the descriptor's own name text (not a
// copy).
const char* get_type_full_name(const TType* t);

// The stored width in bytes of a value of type t with modifier mod: CHAR
// (30) the length (at least 1) times the widest character of the thread's
// character set (4 without one); NUMERIC (7) prec_byte_num_tab[precision]
// (types/numeric.h)
// + 1 for a precision (mod >> 16) of 0 to 38, else 17; any other type its
// fixed length, 0 when variable.
uint32_t get_preset_dlen(const TType* t, int32_t mod);

// A copy of a built-in descriptor in ctx, with its own copy of the name;
// any other descriptor is returned itself.
TType* clone_type(MemCtx* ctx, const TType* t);

}  // namespace zv::catalog
