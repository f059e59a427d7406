// The apply of change rows. The statements of a table (update by key,
// insert, delete by key; a select by key instead of the update when every
// live column is a key) are written once per apply from quoted names and
// prepared on a session of its own whose replies are dropped, inside the
// caller's transaction; each change runs the kept plans with the row's
// values bound to their '?' marks, so the key lookups go through the
// unique index without a parse or a plan per row. An update arrives as
// its old row's '-' and its new row's '+': when both carry the same key
// they are applied as one update. A snapshot's complete load deletes the
// table's rows with one statement and inserts the reply's rows a batch at
// a time with one kept multi-row INSERT.
#include "services/repl/repl_apply.h"

#include <optional>
#include <string>
#include <vector>

#include "access/gstore/gstore.h"
#include "access/heap/heap_stream.h"
#include "access/store/store.h"
#include "access/table/table.h"
#include "catalog/auth/auth_check.h"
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
#include "sql/stmt/stmt_prep.h"
#include "sql/stmt/stmt_prep_cata.h"
#include "sql/stmt/stmt_select.h"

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

// One statement of an apply, analysed and planned once on the apply's
// session and run for each row with its values bound. The marks are typed
// by the reply columns they take, bound as NULLs while it is planned.
struct Kept {
    sql::PrepStmt* p = nullptr;
    DBC* s;
    Kept(DBC* session, const std::string& text, std::vector<ZVParam> typed) : s(session) {
        Bound bound(curr_thd(), typed);
        p = sql::prepare_text(s, text.c_str());
        if (!p) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    }
    ~Kept() {
        if (p) sql::free_text_prepare(p);
    }
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;

    // The rows it changed or produced.
    int64_t run(std::vector<ZVParam>& params) {
        Bound bound(curr_thd(), params);
        void* plan = sql::current_prepared_plan(p);
        sql::begin_kept_command(plan);
        s->row_count = 0;
        sql::exec_dml(plan, false);
        return s->row_count;
    }
};

// The reply columns cols as NULL parameters of their types, repeated
// times times.
std::vector<ZVParam> typed_marks(const LinkResult& res, const std::vector<int>& cols, int times = 1) {
    std::vector<ZVParam> params;
    for (int i = 0; i < times; ++i)
        for (int c : cols) {
            const auto type = static_cast<int32_t>(res.columns[static_cast<size_t>(c)].type);
            params.push_back(ZVParam{type, exec::PARAM_IN, nullptr, ZVVar{}});
        }
    return params;
}

// A memory context of its own, current for the scope.
struct ScopedMem {
    struct Owner {
        MemCtx* m;
        ~Owner() { destroy_mem(m); }
    } owner;
    MemSwitch in;
    ScopedMem() : owner{as_ctx(create_link_mem(curr_mem(), false))}, in(owner.m) {}
};

// The statements of one table and the reply columns they bind.
struct ApplyPlan {
    std::string update, insert, remove;
    bool update_is_select = false;
    std::vector<int> set_cols;  // reply columns of the update's SET
    std::vector<int> key_cols;  // reply columns of the keys
    std::vector<int> all_cols;  // reply columns of the insert
};

// The table's quoted, schema-qualified name.
std::string quoted_table(const CataTable* t) {
    const char* schema = catalog::get_schema_name(static_cast<int32_t>(t->tab.db_id), t->obj.schema_id);
    return (schema ? net::link_quote_name(schema) + "." : std::string()) + net::link_quote_name(t->tab.name);
}

ApplyPlan plan_apply(const CataTable* t, const CataIndex* idx) {
    ApplyPlan p;
    const std::string table = quoted_table(t);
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

// Appends the cells of row's reply columns cols to params, as values of
// the columns' types (in the current memory context).
void bind_cells(const LinkResult& res, const std::vector<LinkValue>& row, const std::vector<int>& cols,
                std::vector<ZVParam>* params) {
    for (int c : cols) {
        const auto at = static_cast<size_t>(c);
        ZVParam p{static_cast<int32_t>(res.columns[at].type), exec::PARAM_IN, nullptr, ZVVar{}};
        net::link_cell_of(res.columns[at], row[at], &p.value);
        params->push_back(p);
    }
}

char flag_of(const std::vector<LinkValue>& row) {
    const LinkValue& flag = row[0];
    return flag.null || flag.bytes.empty() ? '\0' : flag.bytes[0];
}

// The kept statements of one apply and the '-' row held back to see
// whether the next row stores the same key (an update).
struct Applier {
    const ApplyPlan& plan;
    const LinkResult& res;
    Kept update, insert, remove;
    std::vector<int> update_cols;
    std::vector<LinkValue> held;
    bool holding = false;

    Applier(DBC* s, const ApplyPlan& p, const LinkResult& r)
        : plan(p), res(r), update(s, p.update, typed_marks(r, cols_of_update(p))),
          insert(s, p.insert, typed_marks(r, p.all_cols)), remove(s, p.remove, typed_marks(r, p.key_cols)),
          update_cols(cols_of_update(p)) {}

    static std::vector<int> cols_of_update(const ApplyPlan& p) {
        std::vector<int> cols = p.update_is_select ? p.key_cols : p.set_cols;
        if (!p.update_is_select) cols.insert(cols.end(), p.key_cols.begin(), p.key_cols.end());
        return cols;
    }

    bool same_key(const std::vector<LinkValue>& a, const std::vector<LinkValue>& b) const {
        for (int c : plan.key_cols) {
            const auto at = static_cast<size_t>(c);
            if (a[at].null != b[at].null || a[at].bytes != b[at].bytes) return false;
        }
        return true;
    }

    void run_on(Kept& k, const std::vector<LinkValue>& row, const std::vector<int>& cols) {
        std::vector<ZVParam> params;
        params.reserve(cols.size());
        bind_cells(res, row, cols, &params);
        k.run(params);
    }
    void store(const std::vector<LinkValue>& row) {
        std::vector<ZVParam> params;
        params.reserve(update_cols.size());
        bind_cells(res, row, update_cols, &params);
        if (update.run(params) == 0) run_on(insert, row, plan.all_cols);
    }
    void delete_held() {
        holding = false;
        run_on(remove, held, plan.key_cols);
    }

    void apply(const std::vector<LinkValue>& row) {
        const char f = flag_of(row);
        if (f != '+' && f != '-') return;
        if (holding) {
            if (f == '+' && same_key(held, row)) {
                holding = false;
                return store(row);
            }
            delete_held();
        }
        if (f == '-') {
            held = row;
            holding = true;
            return;
        }
        store(row);
    }
    // The '-' row still held when the stream ends.
    void finish() {
        if (!holding) return;
        ScopedMem mem;
        delete_held();
    }
};

// A stream cut short or out of protocol leaves its connection out of
// step: the error ends the connection too (a client's session is closed).
[[noreturn]] void stream_broken(LinkRead) { rk_throw(LV_NETWORK, ERR_ABORT); }

// Runs apply on each row of res. A failed row leaves the rest of the
// stream read, so that the connection stays in step; a stream cut off by
// the sender's error brings no 'T' and fails the whole transfer.
template <class Apply>
void for_each_row(const net::LinkIn& in, LinkResult* res, Apply&& apply) {
    std::vector<LinkValue> row;
    for (;;) {
        bool got = false;
        const LinkRead r = net::link_next_row(in, res, &row, &got);
        if (r != LinkRead::OK) stream_broken(r);
        if (!got) break;
        if (row.size() != res->columns.size()) stream_broken(LinkRead::BAD);
        ExFrame fr;
        try {
            apply(row);
        } catch (const RkError& e) {
            fr.caught(e);
            if (e.level < 19) ex_run([&] { drain_change_rows(in, res); });
            throw;
        }
    }
    if (!res->success) rk_throw(LV_ERROR, ERR_DBLINK, res->error.c_str());
}

// Rows inserted by one run of the kept multi-row INSERT of a complete load.
constexpr int INSERT_BATCH = 64;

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
    Applier applier(session.s, plan, *res);
    for_each_row(in, res, [&](const std::vector<LinkValue>& row) {
        ScopedMem mem;
        applier.apply(row);
    });
    applier.finish();
    sync->last_trans_id = static_cast<int64_t>(res->high_trans_id);
    sync->last_sync_pos = static_cast<int64_t>(res->log_pos);
}

bool check_snap_attr(const CataTable* t, const LinkResult& res, bool incremental) {
    if (incremental) return check_replication_attr(t, res);
    const std::vector<int> live = live_columns(t);
    if (res.columns.size() != live.size()) return false;
    for (size_t j = 0; j < live.size(); ++j)
        if (static_cast<int32_t>(res.columns[j].type) != t->tab.fields[live[j]].type_id) return false;
    return true;
}

void empty_table_rows(const CataTable* t) {
    ApplySession session;
    sql::exec_sql(session.s, ("DELETE FROM " + quoted_table(t)).c_str(), sql::DIALECT_DEFAULT);
}

void insert_table_data(const net::LinkIn& in, LinkResult* res, const CataTable* t) {
    const std::vector<int> live = live_columns(t);
    std::string names, marks;
    std::vector<int> cols;
    for (size_t j = 0; j < live.size(); ++j) {
        names += (j ? ", " : "") + net::link_quote_name(t->tab.fields[live[j]].name);
        marks += j ? ", ?" : "(?";
        cols.push_back(static_cast<int>(j));
    }
    marks += ")";
    const std::string head = "INSERT INTO " + quoted_table(t) + " (" + names + ") VALUES ";
    std::string many = head;
    for (int i = 0; i < INSERT_BATCH; ++i) many += (i ? ", " : "") + marks;
    ApplySession session;
    Kept one(session.s, head + marks, typed_marks(*res, cols));
    Kept batch(session.s, many, typed_marks(*res, cols, INSERT_BATCH));
    // The cells of the rows gathered live in a memory made for each batch.
    std::optional<ScopedMem> mem;
    std::vector<ZVParam> params;
    params.reserve(cols.size() * INSERT_BATCH);
    int rows = 0;
    const auto flush = [&] {
        if (rows == INSERT_BATCH) {
            batch.run(params);
        } else {
            for (int i = 0; i < rows; ++i) {
                std::vector<ZVParam> row(params.begin() + static_cast<ptrdiff_t>(i * cols.size()),
                                         params.begin() + static_cast<ptrdiff_t>((i + 1) * cols.size()));
                one.run(row);
            }
        }
        params.clear();
        rows = 0;
        mem.reset();
    };
    for_each_row(in, res, [&](const std::vector<LinkValue>& row) {
        if (!mem) mem.emplace();
        bind_cells(*res, row, cols, &params);
        if (++rows == INSERT_BATCH) flush();
    });
    flush();
}

void load_table_data(const net::LinkIn& in, LinkResult* res, const CataTable* t, uint32_t chain) {
    {
        ApplySession session;
        for (const int32_t code : {AUTH_INSERT, AUTH_DELETE})
            if (!sys_check_auth(t->obj.db_id, session.s, t->obj.obj_id, t->obj.schema_id, t->obj.owner_id, AOBJ_TABLE,
                                code))
                rk_throw(LV_ERROR, ERR_NO_AUTH);
    }
    uint16_t node = 0;
    uint32_t store_no = 0;
    get_major_info(chain, &node, &store_no);
    const Store* first = get_store(store_no);
    if (!first) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    // Each block image fills one member of the chain.
    const uint16_t capacity = first->blk_num;
    const std::vector<int> live = live_columns(t);
    const StreamTable st{t->tab.fields, &chain, t->tab.pctfree};
    ScopedMem images;
    StreamBuffer sb{};
    init_stream_buffer(&sb, curr_mem(), 0, capacity);
    try {
        for_each_row(in, res, [&](const std::vector<LinkValue>& row) {
            ScopedMem mem;
            Record* r = new_record(curr_mem(), t->tab.field_num);
            for (size_t j = 0; j < live.size(); ++j)
                net::link_cell_of(res->columns[j], row[j], &record_cells(r)[live[j]]);
            check_insert_record(&t->tab, r);
            insert_heap_table_stream(st, r, &sb);
        });
    } catch (...) {
        // The images may still be shipping: they stay until their tasks
        // are done, whatever is then written (the chain is dropped).
        ExFrame fr;
        try {
            finish_stream_load(st, &sb);
        } catch (const RkError& e) {
            fr.caught(e);
        }
        throw;
    }
    finish_stream_load(st, &sb);
}

}  // namespace zv::services
