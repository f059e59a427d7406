// Internal to pl/stored: the type names a type's declaration uses and the
// checks of an object type's declaration (pl_udt_obj.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sql/nodes/sql_nodes.h"

namespace zv::pl {

using zv::sql::nodes::Typenam;
using zv::sql::nodes::UdtDecl;

// A type that a declaration names: a built-in one (type and its
// modifier) or a stored type (id and owner, with its kind).
struct DeclType {
    const TType* type = nullptr;
    int32_t mod = -1;
    int32_t id = 0;
    int32_t owner = 0;
    int32_t kind = 0;
};

// The id a declaration's own type stands under before it is stored.
constexpr int32_t SELF_TYPE = -1;

// Resolves t as a column type is resolved, else as a stored type: a name
// without a schema is looked for in schema (the declaring type's). self
// is the name of the type being declared: it names itself (id SELF_TYPE)
// only where allow_self says so (a method's parameter or result, never an
// attribute or an element). False when t names no type.
bool resolve_decl_type(int32_t db, int32_t schema, const char* self, bool allow_self, Typenam* t, DeclType* out);

// Checks an object type's attributes and methods as CREATE TYPE takes
// them, raising the first fault; uses receives the stored types it is
// made of, each once.
void check_object_spec(int32_t db, int32_t schema, const char* name, const UdtDecl* d, std::vector<DeclType>* uses);

// The declaration's text of object type id, in the current context; null
// when id is no object type (pl_udt.cpp).
const char* object_spec(int32_t db, int32_t id);

// Closes the code that uses type id and marks it invalid, as a change of
// the type's definition or body must (pl_udt.cpp); the types made of it
// keep their dependency rows.
void retire_udt_users(int32_t db, int32_t id);

}  // namespace zv::pl
