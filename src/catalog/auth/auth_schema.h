// What schemas ask of security (SchemaUserOps, cata_schema.h), bound by the
// server: the id of a user's own schema and the right to drop a schema.
#pragma once

#include "catalog/schema/cata_schema.h"

// user_schema_id: the id of the user (not a role) of that name or alias
// whatever its account's state (a locked or expired user still has its own
// schema); 0 when there is none.
// may_drop_schema: a session is checked for the drop right on the schema;
// a thread without a session may drop only as the owner or the internal
// user.
SchemaUserOps auth_schema_ops();
