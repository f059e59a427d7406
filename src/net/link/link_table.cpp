// Remote tables over the link client: the SQL sent to the peer is built
// from quoted names only, a link is opened per request and closed at its
// end, and the peer's errors are raised with the peer's own code.
#include "net/link/link_table.h"

#include <string>

#include "catalog/link/link_cata.h"
#include "catalog/link/link_table.h"
#include "net/link/link_conn.h"
#include "net/link/link_row.h"
#include "runtime/error.h"
#include "runtime/mem.h"

namespace zv::net {

namespace {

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

// Opens the link of that name; null when there is none.
LinkConnPtr open_named(int32_t db, const char* link) {
    DbLinkDef def;
    if (!get_db_link(db, link, &def)) return nullptr;
    LinkLogin l;
    l.host = def.host;
    l.port = def.port;
    l.database = def.database;
    l.user = def.user;
    l.password = def.password;
    return link_open(l);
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

}  // namespace

bool link_describe_table(int32_t db, const char* link, const char* table, LinkColumnFn column, void* ctx) {
    LinkConnPtr c = open_named(db, link);
    if (!c) return false;
    LinkResult res;
    link_execute(c.get(), "SELECT * FROM " + quoted_table(table) + " LIMIT 0", &res);
    std::vector<LinkValue> row;
    while (link_next_row(c.get(), &res, &row)) {
    }
    if (!res.success) raise_remote(res);
    if (res.kind != LinkKind::ROWS) rk_throw(LV_ERROR, ERR_DBLINK, "the peer did not describe the table");
    for (const LinkColumn& col : res.columns)
        column(ctx, col.name.c_str(), static_cast<int32_t>(col.type), static_cast<int32_t>(col.mod));
    return true;
}

zv::access::TmpRow* link_table_rows(MemCtx* ctx, const zv::exec::VTable* vt) {
    const catalog::RemoteTable* rt = catalog::remote_table(vt);
    const int16_t n = rt->ct.tab.field_num;
    LinkConnPtr c = open_named(rt->db, rt->link);
    if (!c) rk_throw(LV_ERROR, ERR_DBLINK, "the link no longer exists");
    LinkResult res;
    link_execute(c.get(), "SELECT * FROM " + quoted_table(rt->remote_name), &res);
    if (!res.success) raise_remote(res);
    if (res.kind != LinkKind::ROWS || res.columns.size() != static_cast<size_t>(n))
        rk_throw(LV_ERROR, ERR_DBLINK, "the remote table changed since the statement was analysed");
    MemSwitch in(ctx);
    auto* head = static_cast<TmpRow*>(mc_alloc0(ctx, sizeof(TmpRow)));
    head->next = head->prev = head;
    std::vector<LinkValue> values;
    Record* rec = new_record(ctx, n);
    ZVVar* cells = record_cells(rec);
    while (link_next_row(c.get(), &res, &values)) {
        for (int16_t i = 0; i < n; ++i) link_cell_of(res.columns[static_cast<size_t>(i)], values[static_cast<size_t>(i)], &cells[i]);
        TmpRow* row = make_tmp_row(ctx, rec);
        row->prev = head->prev;
        row->next = head;
        head->prev->next = row;
        head->prev = row;
    }
    if (!res.success) raise_remote(res);
    return head;
}

}  // namespace zv::net
