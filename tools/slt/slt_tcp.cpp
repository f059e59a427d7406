// The TCP back-end: one session, a reply per request, cells as text.
#include "slt/slt_tcp.h"

#include <algorithm>
#include <cctype>

namespace zv::slt {

using namespace zv::client;

namespace {

// Up to count leading words. A word ends at white space, '(' or ';', so "CREATE TABLE t(a INT)"
// gives CREATE, TABLE, t.
std::vector<std::string> first_words(const std::string& sql, size_t count) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < sql.size() && words.size() < count) {
        while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
        size_t b = i;
        while (i < sql.size() && !std::isspace(static_cast<unsigned char>(sql[i])) && sql[i] != '(' && sql[i] != ';') ++i;
        // No word starts here: the text has ended or stands at '(' or ';'. Without this the loop
        // would never move on.
        if (i == b) break;
        words.push_back(sql.substr(b, i - b));
    }
    return words;
}

// The cast to unsigned char matters: toupper is undefined for the negative values that a plain
// char may hold for bytes above 127.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Use the outputs only when this returns true, as *kind is already written before the verb and
// kind are checked. Kind and name come back in upper case, so "drop table T1" matches an earlier
// "create table t1".
bool slt_ddl_target(const std::string& sql, bool* create, std::string* kind, std::string* name) {
    // Six words reach the name in the longest form, CREATE TABLE IF NOT EXISTS t, where it has
    // index 5.
    std::vector<std::string> w = first_words(sql, 6);
    if (w.size() < 3) return false;
    std::string verb = upper(w[0]);
    *kind = upper(w[1]);
    if ((verb != "CREATE" && verb != "DROP") || (*kind != "TABLE" && *kind != "VIEW")) return false;
    *create = verb == "CREATE";
    size_t at = 2;
    if (*create && w.size() > 5 && upper(w[2]) == "IF" && upper(w[3]) == "NOT" && upper(w[4]) == "EXISTS") at = 5;
    if (!*create && w.size() > 4 && upper(w[2]) == "IF" && upper(w[3]) == "EXISTS") at = 4;
    if (at >= w.size()) return false;
    *name = upper(w[at]);
    return true;
}

// Closes the old connection first, so a repeated call does not leave the earlier one open.
bool SltTcpBackend::connect(std::string* error) {
    zc_close(&conn_);
    return zc_connect(cfg_, &conn_, error);
}

// Keeps created_ in step with a statement that the server has accepted; run calls it after success
// only.
void SltTcpBackend::note_ddl(const std::string& sql) {
    bool create;
    std::string kind, name;
    if (!slt_ddl_target(sql, &create, &kind, &name)) return;
    auto same = [&](const std::pair<std::string, std::string>& e) { return e.first == kind && e.second == name; };
    // An entry of the same kind and name goes in both cases. For a DROP that is the whole job; for
    // a CREATE it prevents duplicates and puts the object last, as the newest.
    created_.erase(std::remove_if(created_.begin(), created_.end(), same), created_.end());
    if (create) created_.emplace_back(kind, name);
}

// Both public calls and drop_created come through here. Failures have two levels: a request that
// could not be carried out gives a text of our own and leaves code at 0, while an error from the
// server passes on its own code and message.
SltReply SltTcpBackend::run(const std::string& sql, bool rows) {
    SltReply reply;
    std::string error;
    if (conn_.fd < 0 && !connect(&error)) {
        reply.ok = false;
        reply.error = "no connection: " + error;
        return reply;
    }
    ZcResult r;
    if (!zc_query(&conn_, sql, &r, &error)) {
        reply.ok = false;
        reply.error = "the connection failed: " + error;
        return reply;
    }
    reply.ok = r.ok;
    reply.code = r.code;
    reply.error = r.error;
    if (r.ok) note_ddl(sql);
    if (!rows || !r.ok) return reply;
    for (const auto& row : r.rows) {
        std::vector<SltCell> cells;
        for (size_t c = 0; c < row.size(); ++c) {
            SltCell cell;
            const ZcColumn& col = r.columns[c];
            const ZcValue& v = row[c];
            // A BOOLEAN has a third value, "U", which is shown as NULL like a real null.
            cell.is_null = v.is_null || (col.type == 2 && v.bytes == "U");
            if (!cell.is_null) cell.text = col.type == 2 ? (v.bytes == "T" ? "1" : "0") : zc_value_text(col, v, cfg_.text_results);
            cells.push_back(std::move(cell));
        }
        reply.rows.push_back(std::move(cells));
    }
    return reply;
}

SltReply SltTcpBackend::run_statement(const std::string& sql) { return run(sql, false); }
SltReply SltTcpBackend::run_query(const std::string& sql) { return run(sql, true); }

void SltTcpBackend::drop_created() {
    // The list is moved out before the loop because run calls note_ddl, which erases from created_
    // and would invalidate the iterators.
    auto list = std::move(created_);
    created_.clear();
    // Backwards, so that a view created after its table is dropped before it. The replies are not
    // looked at: one failed DROP does not stop the others.
    for (auto it = list.rbegin(); it != list.rend(); ++it) run("DROP " + it->first + " " + it->second, false);
}

}  // namespace zv::slt
