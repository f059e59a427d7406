// Replication statements: CREATE REPLICATION checks the local table and
// the database link and registers the definition, which the replication
// job then runs; DROP REPLICATION removes it (the drop right on
// replications); REFRESH TABLE is what a pushing server sends over a link:
// it checks the table, greets the peer and receives the pushed rows into
// the table in a transaction of its own.
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::runtime { struct Node; }

namespace zv::sql {

// The start of a definition from its START WITH text: "NOW" (any case),
// a time of day (today at that time) or a date and time; microseconds of
// the server clock. A text of neither form raises ERR_TIME_CONST.
int64_t replication_start(const char* text, int64_t now_us);

void ddl_cre_replication(Node* stmt);
void ddl_drop_replication(int32_t db, const char* name);
void do_passive_replicate(Node* stmt);

}  // namespace zv::sql
