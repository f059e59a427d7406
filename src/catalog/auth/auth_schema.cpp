#include "catalog/auth/auth_schema.h"

#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_rows.h"

namespace zv::catalog {

namespace {

bool may_drop_schema(int32_t db, int32_t schema_id, int32_t owner) {
    return may_drop(db, schema_id, 0, owner, AOBJ_SCHEMA);
}

}  // namespace

// The login lookup (get_user_id) answers -1 for an account that may not
// log in now; a schema belongs to the user all the same, so the row is read.
int32_t user_schema_id(int32_t db, const char* name) {
    UserSnap cached{};
    if (cache_find_user(db, name, &cached) && !cached.is_role && cached.id > 0) return cached.id;
    UserRow row;
    return find_user_row(db, name, 0, &row) ? row.id : 0;
}

void set_schema_user_ups(CatalogUpcalls& up) {
    up.schema_user_id = user_schema_id;
    up.may_drop_schema = may_drop_schema;
}

}  // namespace zv::catalog
