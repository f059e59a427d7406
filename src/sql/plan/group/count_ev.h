// The planner's door to the aggregation's COUNT(*) mark (exec/group/aggr.h),
// kept apart from the SQL records as pl_ev.h is.
#pragma once

#include "sql/ns.h"


namespace zv::exec { class Scan; }
namespace zv::access { struct Table; }


namespace zv::sql {

namespace ev {

// Marks an aggregation op made by ev::aggr; any other op is left alone.
void set_count_table(Scan* op, const Table* t);

}  // namespace ev

}  // namespace zv::sql
