// Values of stored object and varray types in expressions (types/type_udt.h
// UdtType): a constructor packs its evaluated arguments into the type's
// packed form, and an attribute or an element is read out of a packed
// value. A value that is still an object of the procedural runtime (a
// variable of stored code) is packed first.
#pragma once

#include <cstdint>

#include "exec/ns.h"
#include "types/type_var.h"

namespace zv::types { struct UdtType; }

namespace zv::exec {

// The packed value of type t from its n evaluated arguments (one per
// attribute, or the elements of a varray, at most its limit) into r.
void build_udt_value(const zv::types::UdtType* t, ZVVar* args, int32_t n, ZVVar* r);
// Attribute n (from 0) of an object value, or element n (from 1) of a
// varray value, into r: NULL for a NULL value or a member it does not
// have. Bytes longer than 8 are copied into r's buffer when they lie in
// value's own buffer, else referenced where they are.
void read_udt_member(const ZVVar* value, int32_t n, bool varray, ZVVar* r);

}  // namespace zv::exec
