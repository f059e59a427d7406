// The apply of change rows. The three statements of a table (update by
// key, insert, delete by key; a select by key instead of the update when
// every live column is a key) are written once per apply from quoted
// names, and each change runs one or two of them with the row's values
// bound to their '?' marks, on a session of its own whose replies are
// dropped, inside the caller's transaction.
#include "services/repl/repl_apply.h"

#include <string>
#include <vector>

#include "catalog/index/cata_index.h"
#include "catalog/link/link_cata.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/table/cata_table.h"
#include "exec/eval/param.h"
#include "net/link/link_row.h"
#include "net/net_internal.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/grammar/parse_entry.h"
#include "sql/stmt/stmt_dispatch.h"

namespace zv::services {

namespace {

using zv::exec::ZVParam;
using zv::net::LinkColumn;
using zv::net::LinkRead;
using zv::net::LinkResult;
using zv::net::LinkValue;

// The table's live columns, by column number.
std::vector<int> live_columns(const CataTable* t) {
    std::vector<int> cols;
    for (int i = 0; i < t->tab.field_num; ++i)
        if (!t->tab.fields[i].deleted) cols.push_back(i);
    return cols;
}

// A running session of its own for the statements of an apply: the
// thread's user and database, no client, the caller's transaction.
struct ApplySession {
    Thd* thd;
    DBC* saved;
    MemCtx* ctx;
    DBC* s;
    ApplySession() : thd(curr_thd()), saved(thd->session), ctx(as_ctx(create_link_mem(nullptr, false))) {
        s = net::new_null_conn(ctx);
        s->db_id = thd->db_id;
        s->user_id = s->login_user_id = thd->user_id;
        s->schema_id = thd->schema_id;
        if (saved) {
            s->user_id = saved->user_id;
            s->login_user_id = saved->login_user_id;
            s->schema_id = saved->schema_id;
        }
        thd_set_session(thd, s);
    }
    ~ApplySession() {
        thd_set_session(thd, saved);
        ex_run([&] { net::end_internal_conn(s); });
        destroy_mem(ctx);
    }
    ApplySession(const ApplySession&) = delete;
    ApplySession& operator=(const ApplySession&) = delete;
};

// The thread's bound parameters for one statement, put back on leaving.
struct Bound {
    Thd* thd;
    ZVParam* params;
    uint32_t count;
    Bound(Thd* t, std::vector<ZVParam>& p) : thd(t), params(t->params), count(t->param_count) {
        t->params = p.data();
        t->param_count = static_cast<uint32_t>(p.size());
    }
    ~Bound() {
        thd->params = params;
        thd->param_count = count;
    }
    Bound(const Bound&) = delete;
    Bound& operator=(const Bound&) = delete;
};

// The statements of one table and the reply columns they bind.
struct ApplyPlan {
    std::string update, insert, remove;
    bool update_is_select = false;
    std::vector<int> set_cols;  // reply columns of the update's SET
    std::vector<int> key_cols;  // reply columns of the keys
    std::vector<int> all_cols;  // reply columns of the insert
};

ApplyPlan plan_apply(const CataTable* t, const CataIndex* idx) {
    ApplyPlan p;
    const char* schema = catalog::get_schema_name(static_cast<int32_t>(t->tab.db_id), t->obj.schema_id);
    const std::string table =
        (schema ? net::link_quote_name(schema) + "." : std::string()) + net::link_quote_name(t->tab.name);
    const std::vector<int> live = live_columns(t);
    std::vector<bool> is_key(static_cast<size_t>(t->tab.field_num), false);
    for (int k = 0; k < idx->idx.key_num; ++k) is_key[static_cast<size_t>(idx->idx.keys[k])] = true;
    std::string where, sets, names, marks;
    for (int k = 0; k < idx->idx.key_num; ++k) {
        const int col = idx->idx.keys[k];
        for (size_t j = 0; j < live.size(); ++j)
            if (live[j] == col) p.key_cols.push_back(static_cast<int>(j) + 1);
        where += (k ? " AND " : "") + net::link_quote_name(t->tab.fields[col].name) + " = ?";
    }
    for (size_t j = 0; j < live.size(); ++j) {
        const std::string name = net::link_quote_name(t->tab.fields[live[j]].name);
        names += (j ? ", " : "") + name;
        marks += j ? ", ?" : "?";
        p.all_cols.push_back(static_cast<int>(j) + 1);
        if (is_key[static_cast<size_t>(live[j])]) continue;
        sets += (p.set_cols.empty() ? "" : ", ") + name + " = ?";
        p.set_cols.push_back(static_cast<int>(j) + 1);
    }
    p.update_is_select = p.set_cols.empty();
    p.update = p.update_is_select ? "SELECT 1 FROM " + table + " WHERE " + where
                                  : "UPDATE " + table + " SET " + sets + " WHERE " + where;
    p.insert = "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")";
    p.remove = "DELETE FROM " + table + " WHERE " + where;
    return p;
}

// Runs sql with the cells of the reply columns cols bound; the rows it
// changed or produced.
int64_t run_bound(DBC* s, const std::string& sql, const std::vector<int>& cols, const LinkResult& res,
                  const std::vector<ZVVar>& cells) {
    std::vector<ZVParam> params;
    params.reserve(cols.size());
    for (int c : cols)
        params.push_back(ZVParam{static_cast<int32_t>(res.columns[static_cast<size_t>(c)].type), exec::PARAM_IN,
                                 nullptr, cells[static_cast<size_t>(c)]});
    Bound bound(curr_thd(), params);
    s->row_count = 0;
    sql::exec_sql(s, sql.c_str(), sql::DIALECT_DEFAULT);
    return s->row_count;
}

void apply_row(DBC* s, const ApplyPlan& p, const LinkResult& res, const std::vector<LinkValue>& row) {
    const LinkValue& flag = row[0];
    const char f = flag.null || flag.bytes.empty() ? '\0' : flag.bytes[0];
    if (f != '+' && f != '-') return;
    std::vector<ZVVar> cells(row.size(), ZVVar{});
    for (size_t c = 1; c < row.size(); ++c) net::link_cell_of(res.columns[c], row[c], &cells[c]);
    if (f == '-') {
        run_bound(s, p.remove, p.key_cols, res, cells);
        return;
    }
    std::vector<int> update_cols = p.update_is_select ? p.key_cols : p.set_cols;
    if (!p.update_is_select) update_cols.insert(update_cols.end(), p.key_cols.begin(), p.key_cols.end());
    if (run_bound(s, p.update, update_cols, res, cells) == 0) run_bound(s, p.insert, p.all_cols, res, cells);
}

// A stream cut short or out of protocol leaves its connection out of
// step: the error ends the connection too (a client's session is closed).
[[noreturn]] void stream_broken(LinkRead) { rk_throw(LV_NETWORK, ERR_ABORT); }

}  // namespace

net::LinkConnPtr open_dblink(int32_t db, const char* link) {
    catalog::DbLinkDef def;
    if (!catalog::get_db_link(db, link, &def)) return nullptr;
    net::LinkLogin l;
    l.host = def.host;
    l.port = def.port;
    l.database = def.database;
    l.user = def.user;
    l.password = def.password;
    l.auto_commit = false;
    return net::link_open(l);
}

bool check_replication_attr(const CataTable* t, const LinkResult& res) {
    const std::vector<int> live = live_columns(t);
    if (res.columns.size() != live.size() + 1) return false;
    for (size_t j = 0; j < live.size(); ++j)
        if (static_cast<int32_t>(res.columns[j + 1].type) != t->tab.fields[live[j]].type_id) return false;
    return true;
}

void drain_change_rows(const net::LinkIn& in, LinkResult* res) {
    std::vector<LinkValue> row;
    while (!res->end) {
        bool got = false;
        const LinkRead r = net::link_next_row(in, res, &row, &got);
        if (r != LinkRead::OK) stream_broken(r);
    }
}

void sync_table_data(const net::LinkIn& in, LinkResult* res, const CataTable* t, const CataIndex* idx,
                     SyncCtl* sync) {
    const ApplyPlan plan = plan_apply(t, idx);
    ApplySession session;
    std::vector<LinkValue> row;
    for (;;) {
        bool got = false;
        const LinkRead r = net::link_next_row(in, res, &row, &got);
        if (r != LinkRead::OK) stream_broken(r);
        if (!got) break;
        if (row.size() != res->columns.size()) stream_broken(LinkRead::BAD);
        // Each change in a memory of its own; a failed one leaves the rest
        // of the stream read, so that the connection stays in step.
        MemCtx* m = as_ctx(create_link_mem(curr_mem(), false));
        ExFrame fr;
        try {
            MemSwitch into(m);
            apply_row(session.s, plan, *res, row);
        } catch (const RkError& e) {
            fr.caught(e);
            destroy_mem(m);
            if (e.level < 19) ex_run([&] { drain_change_rows(in, res); });
            throw;
        }
        destroy_mem(m);
    }
    // A stream cut off by the sender's error brings no 'T': the whole
    // transfer failed.
    if (!res->success) rk_throw(LV_ERROR, ERR_DBLINK, res->error.c_str());
    sync->last_trans_id = static_cast<int64_t>(res->high_trans_id);
    sync->last_sync_pos = static_cast<int64_t>(res->log_pos);
}

}  // namespace zv::services
