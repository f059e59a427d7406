// The installed packages that declare the built-in routines (ZV_SQL,
// ZV_LOB, ZV_FILE, ZV_TEXT, ZV_STATS, ZV_JOB), made in the system database by the server itself: at start-up
// each one the database lacks is registered, its header and body
// the texts below, owned by the administrator in the system schema, so
// that their bare names resolve in every schema. They are system objects:
// no statement replaces or drops them.
#pragma once

#include "pl/ns.h"

namespace zv::pl {

// Registers the missing packages in a transaction of its own, committed.
void install_builtin_packages();

}  // namespace zv::pl
