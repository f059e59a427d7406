/*
 * Tests the analysed query first and its chosen path second, and returns at the first condition
 * that fails, leaving the aggregation unmarked so that its rows are counted as usual.
 */
#include "sql/plan/group/count.h"

#include <strings.h>

#include "catalog/table/cata_table.h"
#include "exec/group/aggr.h"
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
    // A path can carry its own filter, row ids or join condition even when q->where is null, and
    // then it may not deliver the whole table.
    if (!path || path->tag != PATH_TABLE || path->filter || path->rowids || path->join_cond) return;
    Relation* rel = static_cast<Relation*>(lfirst(q->from_list));
    // The is_a test must come before the cast to RTable below.
    if (path->rel != rel || !is_a<RTable>(rel) || rel->cons_cond || rel->is_target) return;
    const Table* t = reinterpret_cast<RTable*>(rel)->table;
    if (t->kind != TAB_HEAP || cata_table(t)->is_sys || t->has_policy) return;
    if (aggr_op && aggr_op->tag == SCAN_AGGR) static_cast<Aggr*>(aggr_op)->count_table = t;
}

}  // namespace zv::sql
