#include "sql/plan/pl_auth.h"

#include "catalog/auth/auth_check.h"
#include "runtime/errdef.h"
#include "runtime/error.h"
#include "sql/analyze/an_cata.h"
#include "sql/plan/pl_node.h"

namespace {

// Whether every column q uses of table relation r carries the column
// right; false when it uses a pseudo column (ROWID, ROWVER). *used tells
// whether it uses any.
bool columns_allowed(const Query* q, const RTable* r, int32_t code, bool* used) {
    *used = false;
    for (const List* l = q->attr_cache; l; l = l->next) {
        const auto* a = static_cast<const ExprAttr*>(lfirst(l));
        if (static_cast<const void*>(a->rel) != r) continue;
        *used = true;
        if (a->attno < 0 || !an_table_auth(r->table, a->attno, code)) return false;
    }
    return true;
}

// A relation read by q. A DML target read of nothing needs no SELECT.
void check_relation(const Query* q, Relation* r) {
    // A relation is tested by its tag: as_a only asserts the kind.
    if (is_a<RTable>(r)) {
        auto* t = as_a<RTable>(r);
        if (an_table_auth(t->table, -1, AUTH_SELECT)) return;
        bool used;
        const bool allowed = columns_allowed(q, t, AUTH_SELECT, &used);
        if (!allowed || (!used && r != q->target_rel)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    } else if (is_a<RSubJoin>(r)) {
        auto* j = as_a<RSubJoin>(r);
        check_relation(q, j->left);
        check_relation(q, j->right);
    } else if (is_a<RSubQry>(r)) {
        auto* s = as_a<RSubQry>(r);
        if (s->query) check_access_auth(s->query);
    }
}

void check_target(const Relation* r, int32_t code) {
    const auto* t = is_a<RTable>(r) ? as_a<RTable>(r) : nullptr;
    if (t && !an_table_auth(t->table, -1, code)) rk_throw(LV_ERROR, ERR_NO_AUTH);
}

}  // namespace

void check_access_auth(Query* q) {
    if (q->insert_query) check_access_auth(q->insert_query);
    for (List* l = q->from_list; l; l = l->next) {
        // A DML target is tested with its change's right below; what it
        // reads of itself (WHERE, SET, RETURNING) needs SELECT as well.
        check_relation(q, static_cast<Relation*>(lfirst(l)));
    }
    switch (q->kind) {
    case QUERY_INSERT: check_target(q->target_rel, AUTH_INSERT); break;
    case QUERY_UPDATE: check_target(q->target_rel, AUTH_UPDATE); break;
    case QUERY_DELETE: check_target(q->target_rel, AUTH_DELETE); break;
    default: break;
    }
}
