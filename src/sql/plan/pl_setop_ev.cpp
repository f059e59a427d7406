// The forwarding functions of pl_setop_ev.h; like pl_ev.cpp this file sees
// the executor's headers and not the SQL records.
#include "sql/plan/pl_setop_ev.h"

#include "exec/set/setop.h"
#include "exec/exec_scan.h"

namespace zv::sql {

namespace ev {

Scan* sub_qry(MemCtx* ctx, Scan* sub, Eval** targets, int32_t n) {
    return new_scan<SubQry>(ctx, sub, targets, n, nullptr);
}

Scan* set_oper(MemCtx* ctx, Scan* left, Scan* right, const TypeID* types, uint32_t kind, bool all) {
    return new_set_oper(ctx, left, right, types, kind, all);
}

}  // namespace ev

}  // namespace zv::sql
