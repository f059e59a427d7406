// The descriptors SQL statements use for stored object and varray types
// (types/type_udt.h UdtType): one per type and database, built from the
// type's SYS_TYPES row on first use and kept until the type is replaced or
// dropped. A descriptor that was forgotten stays readable until the
// process ends, so a plan or a table that still holds one never reads
// freed memory. Thread-safe.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::types { struct TType; }
namespace zv::types { struct UdtType; }
namespace zv::types { struct UdtShape; }

namespace zv::catalog {

using zv::types::TType;
using zv::types::UdtType;
using zv::types::UdtShape;

// The descriptor of stored type id of database db; null when id is no
// object or varray type, a varray's element is a stored type, or a part
// no longer resolves. Raises what reading the catalog raises.
const UdtType* get_udt_type(int32_t db, int32_t id);
// The same by name: "schema.name", or a bare name in schema (below 1: the
// session's current schema).
const UdtType* find_udt_type(int32_t db, int32_t schema, const char* name);
// What unpacking a value of stored type id needs: its kind and, for an
// object type, each attribute's type id. The arrays stay readable until
// the process ends (a forgotten descriptor is kept). False when
// get_udt_type gives no descriptor.
bool get_udt_shape(int32_t db, int32_t id, UdtShape* out);
// Forgets the descriptor of type id: its definition changed or it went.
void forget_udt_type(int32_t db, int32_t id);

// A column's type by the name its SYS_COLUMNS row keeps: a built-in type,
// else a stored type as "SCHEMA.NAME"; null when there is none.
const TType* get_column_type(int32_t db, const char* name);
// Whether a table column holds values of type id, or of a type made of it
// (their column_key rows depend on it): its stored values would not read
// under another definition.
bool udt_in_columns(int32_t db, int32_t id);
// Records that the column (its column_key, of a table of owner) holds
// values of type_name when that is a stored type.
void reg_column_udt(int32_t db, const char* type_name, int32_t owner, int32_t column);

}  // namespace zv::catalog
