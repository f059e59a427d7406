// Stored object and varray types in SQL statements: a column's type, a
// constructor call (the type's name with one argument per attribute, or a
// varray's elements), an attribute of an object value (t.c.attr) and an
// element of a varray value (t.v(i)); and, for the catalog, the attributes
// an object type's declaration gives (g_sql_up.object_attrs).
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::types { struct UdtAttr; }

namespace zv::sql {

// The object or varray type a column's type name stands for ("schema.name"
// or a name of the session's current schema), or null; a thread without a
// session knows no stored types.
const TType* column_udt_type(int32_t db, const Typenam* t);
// name(arguments) or schema.name(arguments) of chain as the constructor of
// a stored type: null when the name is no object or varray type (or the
// thread has no session).
// ERR_CTOR_ARG_COUNT when an object type's attributes are not as many as
// the arguments, ERR_ARRAY_CTOR_COUNT for more elements than a varray
// holds; an argument that does not convert raises ERR_ARRAY_CTOR_TYPE
// (varray) or ERR_CTOR_ARG_TYPE.
Expr* parse_udt_ctor(Query* q, const Ident* chain);
// The parts rest of a chain after value, whose type is a stored type:
// attributes by name, varray elements by (i). Null when value is of no
// such type; ERR_TYPE_NO_MEMBER for a part that names nothing.
Expr* parse_udt_member(Query* q, Expr* value, const Ident* rest);
// expr :: type where type names a stored type: a value of that type as it
// is, a NULL or a parameter taken as one (stored code binds its object and
// varray variables so). Null when the name is no stored type;
// ERR_TYPE_CONVER for a value of any other type.
Expr* parse_udt_cast(Query* q, const CastNode* c);
// The UdtAttrsFn of g_sql_up.
int32_t object_attrs(int32_t db, int32_t schema, const char* spec, zv::types::UdtAttr** out);

}  // namespace zv::sql
