// One connection of the link serves the statement: taken at its start,
// given back (in step, after the COMMIT) at its end, or closed with the
// request when an error stops it.
#include "sql/stmt/stmt_remote.h"

#include <string>
#include <vector>

#include "access/table/table.h"
#include "catalog/link/link_table.h"
#include "exec/exec_scan.h"
#include "exec/scan/remote_scan.h"
#include "runtime/error.h"
#include "runtime/upcall.h"
#include "sql/plan/pl_stmt.h"
#include "sql/plan/remote/remote_sql.h"
#include "sql/stmt/stmt_dml_run.h"
#include "sql/stmt/stmt_result.h"

namespace zv::sql {

namespace {

// A connection for a change: kept for the request only once the change
// is committed, so that one stopped by an error is closed and the peer
// undoes what the statement had done.
void open_link(LinkHold* h, int32_t db, const char* link) {
    h->keep = false;
    h->use = g_net_up.link_open(db, link);
    if (!h->use) rk_throw(LV_ERROR, ERR_DBLINK, "the link no longer exists");
}

void commit_remote(LinkHold* h) {
    g_net_up.link_run(h->use, "COMMIT", nullptr, nullptr, 0);
    h->keep = true;
}

// The rows of an INSERT gathered for one request: the columns they give,
// and their values in row order.
struct InsertBatch {
    const Table* table;
    std::string head;  // "INSERT INTO "t""
    void* use;
    std::vector<int32_t> cols;
    std::vector<ZVVar> values;
    std::vector<int32_t> types;
    int32_t rows = 0;
    int64_t sent = 0;

    ~InsertBatch() { release(); }
    void release() {
        for (ZVVar& v : values) var_release(&v);
        values.clear();
        types.clear();
        rows = 0;
    }
    void flush() {
        if (!rows) return;
        std::string sql = head;
        if (cols.empty()) {
            sql += " DEFAULT VALUES";
        } else {
            sql += " (";
            for (size_t i = 0; i < cols.size(); ++i)
                sql += (i ? ", " : "") + remote_quote(table->fields[cols[i]].name);
            sql += ") VALUES ";
            std::string row = "(";
            for (size_t i = 0; i < cols.size(); ++i) row += i ? ", ?" : "?";
            row += ')';
            for (int32_t r = 0; r < rows; ++r) sql += (r ? ", " : "") + row;
        }
        sent += g_net_up.link_run(use, sql.c_str(), values.data(), types.data(), static_cast<int32_t>(values.size()));
        release();
    }
    void add(Eval* const* row, char* state) {
        std::vector<int32_t> given;
        for (int32_t i = 0; i < table->field_num; ++i)
            if (row[i]) given.push_back(i);
        // A row without values goes alone, as DEFAULT VALUES.
        if (given != cols || rows >= REMOTE_INSERT_BATCH || given.empty()) flush();
        cols = std::move(given);
        for (int32_t c : cols) {
            values.push_back(ZVVar{});
            compute_expr(row[c], &values.back(), state);
            types.push_back(table->fields[c].type_id);
        }
        ++rows;
    }
};

}  // namespace

int64_t insert_remote(const InsertNode* node, DmlRun& run) {
    const catalog::RemoteTable* rt = catalog::remote_table(node->table);
    LinkHold link;
    open_link(&link, rt->db, rt->link);
    InsertBatch b{node->table, "INSERT INTO " + remote_table_name(rt->remote_name), link.use, {}, {}, {}};
    if (node->source) {
        Scan* root = node->source;
        run.start(root);
        if (root->begin(run.state())) {
            Eval* const* row = static_cast<Eval* const*>(lfirst(node->rows));
            while (root->next(run.state())) b.add(row, run.state());
            root->stop(run.state());
        }
    } else {
        for (List* l = node->rows; l; l = l->next) b.add(static_cast<Eval* const*>(lfirst(l)), run.state());
    }
    b.flush();
    commit_remote(&link);
    if (count_reply_wanted(run)) send_updated(static_cast<uint32_t>(b.sent));
    return b.sent;
}

void do_remote_change(RemoteChangeNode* node, bool send) {
    DmlRun run(reinterpret_cast<DmlHead*>(node), send);
    MemSwitch in(run.ctx());
    const RemoteQuery& q = node->query;
    std::vector<ZVVar> values(static_cast<size_t>(q.bind_count));
    struct Release {
        std::vector<ZVVar>& v;
        ~Release() {
            for (ZVVar& c : v) var_release(&c);
        }
    } release{values};
    for (int32_t i = 0; i < q.bind_count; ++i) compute_expr(q.binds[i], &values[static_cast<size_t>(i)], run.state());
    LinkHold link;
    open_link(&link, q.db, q.link);
    const int64_t rows = g_net_up.link_run(link.use, q.sql, values.data(), q.bind_types, q.bind_count);
    commit_remote(&link);
    run.finish(rows);
    if (!count_reply_wanted(run)) return;
    if (node->is_delete) send_deleted(static_cast<uint32_t>(rows));
    else send_updated(static_cast<uint32_t>(rows));
}

}  // namespace zv::sql
