// SHOW reports: result sets built from the server's own state (threads,
// types, registries, memory, host, database, variables, settings,
// character sets, the control-file header). Reports whose source the
// server does not keep yet raise ERR_REPORT_WAITS naming what they wait
// for. Every report only reads.
#pragma once

#include "sql/ns.h"

namespace zv::runtime { struct DBC; }

namespace zv::sql {

// Sends the report of that name (ASCII case ignored): true; false when
// name is no report.
bool show_report(DBC* session, const char* name);

}  // namespace zv::sql
