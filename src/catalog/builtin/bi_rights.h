// The rights check of the built-in functions that touch files or reach the
// client and the trace log outside a statement's result. Security binds the
// hook in src/server/; until it does, every such call is refused.
#pragma once

#include "catalog/ns.h"

namespace zv::catalog {

struct BuiltinRights {
    // True when the calling thread's session holds the administrator right.
    bool (*is_admin)();
    // True when the calling thread's session holds the backup right.
    bool (*may_backup)();
};
extern BuiltinRights g_builtin_rights;

// Raises ERR_NO_AUTH (level 11) unless the hook is bound and grants the
// administrator right.
void need_admin_right();
// The same for the backup right.
void need_backup_right();

}  // namespace zv::catalog
