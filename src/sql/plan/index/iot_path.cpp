// The paths and scans of index-organized tables (iot_path.h).
#include "sql/plan/index/iot_path.h"

#include "access/table/table.h"
#include "exec/scan/iot_scan.h"
#include "sql/plan/index/ikey.h"
#include "sql/plan/index/index.h"
#include "sql/plan/pl_node.h"

namespace zv::sql {

Path* path_iot_scan(MemCtx* ctx, Query* q, RTable* rt, const Path* seq) {
    const Index* idx = rt->table->org_index;
    if (!seq->filter || !idx) return nullptr;
    Path* p = make_btscan_path(ctx, q, rt, idx, true, get_btscan_ikeys(rt, idx, seq->filter));
    // A further index is taken when it visits fewer entries than the
    // rows' own key would read rows.
    if (Path* further = path_index_scan(ctx, q, rt, seq); further && (!p || further->total < p->total)) return further;
    if (!p) return nullptr;
    p->rel = seq->rel;
    p->rels = seq->rels;
    p->filter = seq->filter;
    p->outputs = seq->outputs;
    return p;
}

Scan* plan_iot_scan(MemCtx* ctx, Path* path, Eval** targets, int32_t n, Eval* filter, bool update) {
    const Table* t = reinterpret_cast<RTable*>(path->rel)->table;
    IKey* lo = nullptr;
    IKey* hi = nullptr;
    const int32_t ranges = path->index ? plan_ikey_ranges(ctx, path, &lo, &hi) : 0;
    const Index* through = path->index && path->index != t->org_index ? path->index : nullptr;
    return new_scan<IotScan>(ctx, t, targets, n, lo, hi, ranges, filter, nullptr, update, through);
}

}  // namespace zv::sql
