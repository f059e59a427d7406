/*
 * Turns an UPDATE or DELETE of a table over a database link into one SQL text with bound values,
 * packed in a plan node. remote_change_target tells whether a statement is of this kind;
 * plan_remote_change then checks its shape and writes the text from left to right, SET items
 * before WHERE. Text and binds collect in one RemoteSql, so the order of writing is also the order
 * of the '?' marks. A part that cannot be written raises an error before the node is built.
 */
#include "sql/plan/remote/remote_dml.h"

#include "access/table/table.h"
#include "catalog/link/link_table.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/pl_stmt.h"
#include "sql/plan/remote/remote_sql.h"

namespace zv::sql {

namespace {

const RTable* remote_rel(const Relation* r) {
    if (!r || !is_a<RTable>(r)) return nullptr;
    const RTable* t = as_a<RTable>(r);
    return t->table && t->table->kind == TAB_REMOTE ? t : nullptr;
}

// The one relation an UPDATE or DELETE changes.
const Relation* change_target(const Query* q) {
    if (q->kind == QUERY_DELETE) return q->target_rel;
    // An UPDATE yields its first changed relation only; plan_remote_change refuses a longer list.
    return q->update_rels ? static_cast<const Relation*>(lfirst(q->update_rels)) : nullptr;
}

[[noreturn]] void cannot_send(const char* what) {
    rk_throw(LV_ERROR, ERR_DBLINK, (std::string(what) + " cannot be sent to the peer").c_str());
}

}  // namespace

bool remote_change_target(const Query* q) {
    if (q->kind != QUERY_UPDATE && q->kind != QUERY_DELETE) return false;
    for (const List* l = q->from_list; l; l = l->next)
        if (remote_rel(static_cast<const Relation*>(lfirst(l))) && static_cast<const Relation*>(lfirst(l))->is_target)
            return true;
    return false;
}

void* plan_remote_change(MemCtx* ctx, Query* q) {
    const Relation* rel = change_target(q);
    const RTable* rt = remote_rel(rel);
    // The peer changes its table alone: nothing else may be read or changed.
    if (!rt || length(q->from_list) != 1 || length(q->update_rels) > 1 || q->cursor || q->returning || q->sublinks)
        rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const Table* t = rt->table;
    const catalog::RemoteTable* remote = catalog::remote_table(t);
    RemoteSql sql{rel, t, "", {}};
    if (q->kind == QUERY_DELETE) {
        sql.text = "DELETE FROM " + remote_table_name(remote->remote_name);
    } else {
        sql.text = "UPDATE " + remote_table_name(remote->remote_name) + " SET ";
        for (List* l = q->set_items; l; l = l->next) {
            const auto* si = static_cast<const SetItem*>(lfirst(l));
            sql.text += remote_quote(t->fields[si->target->attno].name) + " = ";
            Expr* v = as_expr(si->value);
            // A SET item without an expression becomes DEFAULT. Otherwise render_value goes first,
            // as it alone takes types that travel as text; when it fails it has added nothing, so
            // render_remote starts from the same text.
            if (!v) sql.text += "DEFAULT";
            else if (!render_value(&sql, v, true) && !render_remote(&sql, v)) cannot_send("a SET value");
            if (l->next) sql.text += ", ";
        }
    }
    if (q->where) {
        sql.text += " WHERE ";
        if (!render_remote(&sql, as_expr(q->where))) cannot_send("the WHERE clause");
    }
    // The node starts zeroed because plan_remote_query leaves the bind arrays untouched when there
    // are no binds.
    auto* node = static_cast<RemoteChangeNode*>(mc_alloc0(ctx, sizeof(RemoteChangeNode)));
    node->tag = NODE_REMOTE_CHANGE;
    node->plan_ctx = ctx;
    node->is_delete = q->kind == QUERY_DELETE ? 1 : 0;
    plan_remote_query(ctx, sql, remote->db, remote->link, &node->query);
    return node;
}

}  // namespace zv::sql
