// The rows of SYS_DOMAINS that CREATE, ALTER and DROP DOMAIN write, and the
// tables whose columns are of a domain. Everything runs in the caller's
// transaction; the caller holds the name lock of the domain.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/ns.h"

namespace zv::catalog {

// A new domain's row; a null text is stored as NULL. The name is stored in
// the database character set, as the lookups seek it.
struct DomainDef {
    int32_t id;
    int32_t schema;
    int32_t owner;
    const char* name;  // without its schema
    const char* type_name;
    int32_t preci_scale;
    bool varying;
    bool not_null;
    const char* def_text;
    const char* cons_name;
    const char* check_text;
    const char* comment;
    bool global;
};

// Whether a domain of db clashes with a new one of that name in schema:
// a row of the name (ASCII case ignored, whatever the catalog case rule
// says) that is global, in schema, or any row when the new one is global.
bool domain_name_taken(int32_t db, int32_t schema, const char* name, bool global);
void insert_domain(int32_t db, const DomainDef& d);

// The row of the domain name (without its schema) in schema, as ALTER and
// DROP read it; id 0 when there is none.
struct DomainRow {
    int32_t id;
    std::string type_name;
    int32_t preci_scale;
    bool has_default;
    std::string cons_name;  // empty: no check
};
DomainRow find_domain_row(int32_t db, int32_t schema, const char* name);

// The columns ALTER DOMAIN changes in place; the others keep their value.
struct DomainEdit {
    bool set_default = false;
    const char* def_text = nullptr;  // null: none
    bool set_not_null = false;
    bool not_null = false;
    bool set_check = false;
    const char* cons_name = nullptr;  // null with check_text null: none
    const char* check_text = nullptr;
    bool set_owner = false;
    int32_t owner = 0;  // also the new schema: the owner's own
};
void update_domain(int32_t db, int32_t id, const DomainEdit& e);
void delete_domain(int32_t db, int32_t id);

// Locks exclusively and closes the cached tables that have a column of the
// domain, so that their next use loads the domain as it is now. The
// dependency rows of columns are keyed (table id << 10) | column number.
void close_domain_users(int32_t db, int32_t id);

}  // namespace zv::catalog
