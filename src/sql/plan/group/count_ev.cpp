// The forwarding function of count_ev.h.
#include "sql/plan/group/count_ev.h"

#include "exec/group/aggr.h"

namespace zv::sql {

namespace ev {

void set_count_table(Scan* op, const Table* t) {
    if (op && op->tag == SCAN_AGGR) static_cast<Aggr*>(op)->count_table = t;
}

}  // namespace ev

}  // namespace zv::sql
