#include "sql/plan/group/count.h"

#include <strings.h>

#include "sql/plan/group/count_ev.h"
#include "sql/plan/pl_ev.h"
#include "sql/plan/pl_node.h"

namespace zv::sql {

namespace {

bool plain_count_star(Query* q) {
    if (length(q->aggrs) != 1) return false;
    const AggrItem* a = as_a<AggrItem>(static_cast<Node*>(lfirst(q->aggrs)));
    return a->star && !a->distinct && a->aggre && a->aggre->name && strcasecmp(a->aggre->name, "COUNT") == 0;
}

}  // namespace

void mark_count_shortcut(Query* q, Path* path, Scan* aggr_op) {
    if (q->parent || q->kind != QUERY_SELECT || q->setop || q->where || q->group_keys || q->grouping ||
        q->windows || q->connect_by || q->snapshot || q->subplans || length(q->from_list) != 1 || !plain_count_star(q))
        return;
    if (!path || path->tag != PATH_TABLE || path->filter || path->rowids || path->join_cond) return;
    Relation* rel = static_cast<Relation*>(lfirst(q->from_list));
    if (path->rel != rel || !is_a<RTable>(rel) || rel->cons_cond || rel->is_target) return;
    const Table* t = reinterpret_cast<RTable*>(rel)->table;
    const ev::TabInfo info = ev::table_info(t);
    if (info.kind != ev::KIND_HEAP || info.is_sys || info.has_policy) return;
    ev::set_count_table(aggr_op, t);
}

}  // namespace zv::sql
