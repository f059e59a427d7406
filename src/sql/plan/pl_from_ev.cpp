// The forwarding functions of pl_from_ev.h; like pl_ev.cpp this file sees
// the executor's headers and not the SQL records.
#include "sql/plan/pl_from_ev.h"

#include "exec/exec_scan.h"

namespace zv::sql {

namespace ev {

Scan* from_sub_qry(MemCtx* ctx, Scan* sub, Eval** targets, int32_t n, int64_t limit, int64_t offset) {
    SubQry* op = new_scan<SubQry>(ctx, sub, targets, n, nullptr);
    op->limit = limit;
    op->offset = offset;
    return op;
}

void set_sub_qry_filter(Scan* op, Eval* filter) { op->filter = filter; }

}  // namespace ev

}  // namespace zv::sql
