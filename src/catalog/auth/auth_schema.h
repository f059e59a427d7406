// What schemas ask of security (cata_schema.h), bound by the server: the id
// of a user's own schema and the right to drop a schema.
#pragma once

#include <cstdint>

#include "catalog/ns.h"
#include "runtime/upcall.h"

namespace zv::catalog {

// The id of the user (not a role) of that name or alias whatever its
// account's state (a locked or expired user still has its own schema); 0
// when there is none.
int32_t user_schema_id(int32_t db, const char* name);
// Binds up's schema_user_id (user_schema_id) and may_drop_schema: a
// session is checked for the drop right on the schema; a thread without a
// session may drop only as the owner or the internal user.
void set_schema_user_ups(CatalogUpcalls& up);

}  // namespace zv::catalog
