// Domains: named types with their own precision, nullability, default and
// check text, read from SYS_DOMAINS by id (loading a table's columns) or by
// name (the analyser meeting a type name). Both read in the caller's
// transaction and take no lock of their own.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::catalog {

// All zero (id 0) when no row was found. Texts are in the caller's
// current memory context.
struct Domain {
    uint32_t owner;
    uint32_t schema;
    uint32_t id;
    char* name;
    char* type_name;      // the base type's name
    int32_t preci_scale;  // the analyser's type modifier
    bool not_null;
    char* def_text;       // only with the texts flag
    char* check_text;     // only with the texts flag
    bool varying;
};

// The longest name, qualified or not, get_domain takes (NAME_TOO_LONG
// beyond it).
constexpr int DOMAIN_NAME_TEXT_MAX = 383;

Domain get_domain(int32_t db, int32_t id, bool texts);
// name is "domain" or "schema.domain". A qualified name is the schema's
// domain only (a schema that does not exist: none); a bare one is the
// current schema's domain, else a global domain of that name. A second dot
// in the domain part raises OBJ_NAME_ERR naming the schema part.
Domain get_domain(int32_t db, const char* name, bool texts);

}  // namespace zv::catalog
