// Remote tables and statements over the link client: the SQL sent to the
// peer is built from quoted names and '?' marks only, the values go in the
// request's parameter block, and the peer's errors are raised with the
// peer's own code. Connections are kept per request on the thread's
// resource list (LinkPool), so that one released at the request's end, by
// an error or not, closes what it holds.
#include "net/link/link_table.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "catalog/link/link_cata.h"
#include "net/link/link_conn.h"
#include "net/link/link_param.h"
#include "net/link/link_row.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"

namespace zv::net {

namespace {

// One connection of a link and the reply it is reading.
struct LinkUse {
    int32_t db;
    std::string link;
    LinkConnPtr conn;
    LinkResult res;
    std::vector<LinkValue> row;
};

// The idle connections of the request the thread runs.
struct LinkPool : ResItem {
    std::vector<std::unique_ptr<LinkUse>> idle;
};

thread_local LinkPool* t_link_pool = nullptr;

void release_pool(ResItem* item) {
    auto* p = static_cast<LinkPool*>(item);
    if (t_link_pool == p) t_link_pool = nullptr;
    delete p;
}

LinkPool* request_pool() {
    if (!t_link_pool) {
        auto* p = new LinkPool{};
        p->release = release_pool;
        thd_add_res_item(curr_thd(), p);
        t_link_pool = p;
    }
    return t_link_pool;
}

// "a.b" as "a"."b": each part of a dotted name quoted.
std::string quoted_table(const char* name) {
    const std::string n = name ? name : "";
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t dot = n.find('.', from);
        out += link_quote_name(n.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
        if (dot == std::string::npos) return out;
        out += '.';
        from = dot + 1;
    }
}

// The peer's error as the statement's, with the peer's code.
[[noreturn]] void raise_remote(const LinkResult& res) {
    std::string text = res.error;
    if (text.size() > 2 && text[0] == '[') {
        const size_t close = text.find("] ");
        if (close != std::string::npos) text.erase(0, close + 2);
    }
    if (res.error_code == 0) rk_throw(LV_ERROR, ERR_DBLINK, text.c_str());
    rk_throw_user(res.error_code, text.c_str());
}

// Gives use back when the function returns or raises.
struct UseGuard {
    void* use;
    ~UseGuard() {
        if (use) link_use_done(use, true);
    }
};

}  // namespace

void* link_use_open(int32_t db, const char* link) {
    LinkPool* pool = request_pool();
    for (auto it = pool->idle.begin(); it != pool->idle.end(); ++it) {
        if ((*it)->db != db || (*it)->link != link) continue;
        LinkUse* u = it->release();
        pool->idle.erase(it);
        return u;
    }
    DbLinkDef def;
    if (!get_db_link(db, link, &def)) return nullptr;
    LinkLogin l;
    l.host = def.host;
    l.port = def.port;
    l.database = def.database;
    l.user = def.user;
    l.password = def.password;
    auto u = std::make_unique<LinkUse>();
    u->db = db;
    u->link = link;
    u->conn = link_open(l);
    return u.release();
}

int64_t link_use_run(void* use, const char* sql, const ZVVar* values, const int32_t* types, int32_t n) {
    auto* u = static_cast<LinkUse*>(use);
    std::string params;
    for (int32_t i = 0; i < n; ++i) link_put_value(&params, types[i], &values[i]);
    link_execute(u->conn.get(), sql, &u->res, params, static_cast<uint32_t>(n));
    if (!u->res.success) raise_remote(u->res);
    switch (u->res.kind) {
    case LinkKind::ROWS: return -1;
    case LinkKind::UPDATE: return u->res.updated;
    case LinkKind::DELETE: return u->res.deleted;
    case LinkKind::INSERT: return u->res.inserted;
    default: return 0;
    }
}

bool link_use_fetch(void* use, ZVVar* cells, int32_t n) {
    auto* u = static_cast<LinkUse*>(use);
    if (u->res.columns.size() != static_cast<size_t>(n))
        rk_throw(LV_ERROR, ERR_DBLINK, "the remote table changed since the statement was analysed");
    if (!link_next_row(u->conn.get(), &u->res, &u->row)) {
        if (!u->res.success) raise_remote(u->res);
        return false;
    }
    for (int32_t i = 0; i < n; ++i)
        link_cell_of(u->res.columns[static_cast<size_t>(i)], u->row[static_cast<size_t>(i)], &cells[i]);
    return true;
}

void link_use_done(void* use, bool keep) {
    std::unique_ptr<LinkUse> u(static_cast<LinkUse*>(use));
    // Only a connection whose last reply was read to its 'K' can take
    // another request; the pool is gone once the request has ended.
    if (!keep || u->conn->fd < 0 || !u->res.end || !t_link_pool) return;
    u->res = LinkResult{};
    t_link_pool->idle.push_back(std::move(u));
}

bool link_describe_table(int32_t db, const char* link, const char* table, LinkColumnFn column, void* ctx) {
    UseGuard g{link_use_open(db, link)};
    if (!g.use) return false;
    auto* u = static_cast<LinkUse*>(g.use);
    const std::string sql = "SELECT * FROM " + quoted_table(table) + " LIMIT 0";
    const bool rows = link_use_run(g.use, sql.c_str(), nullptr, nullptr, 0) < 0;
    while (link_next_row(u->conn.get(), &u->res, &u->row)) {
    }
    if (!u->res.success) raise_remote(u->res);
    if (!rows) rk_throw(LV_ERROR, ERR_DBLINK, "the peer did not describe the table");
    for (const LinkColumn& col : u->res.columns)
        column(ctx, col.name.c_str(), static_cast<int32_t>(col.type), static_cast<int32_t>(col.mod));
    return true;
}

}  // namespace zv::net
