// The crash test through SQL: zv_crash_sql [cycles] [folder] [part].
// With part (DATA, REDO or CTLS) every killed cycle tears a write of the
// files of that part, to study one kind of tear.
//
// Each cycle the parent forks a child that boots the whole server on the
// folder (the first one makes the database), as the program's entry does,
// and kills it with SIGKILL a random time after it reported that it runs.
// Once the server runs, the child checks the table of the test through
// SQL on an internal session against what earlier children acknowledged,
// then starts workers, each on an internal session of its own without
// auto-commit: transactions of INSERTs, UPDATEs and DELETEs of the worker's
// own keys, statements that fail and must leave no change behind (a
// duplicate key, a row of a multi-row INSERT or UPDATE that fails after
// others were changed), savepoints (nested) rolled back to, rollbacks, and
// COMMITs acknowledged only after they returned. Some children also tear
// one write of a data, log or control file (the file layer's fault
// injection), which stops the server as a failed write does: the restart
// must still find every acknowledged commit. Every fourth child stops in
// order once it checked the table, and the start after it is killed at a
// random point of its way up: the start after that must open the database.
// A last child checks without being killed.
//
// Acknowledgements (the folder's "ACK.<g>", g the generation of the last
// verified state in "MODEL"): before its COMMIT a worker writes an intent
// line with the final value of each key the transaction changed, and a
// commit line once the COMMIT returned. A key whose worker's last intent
// has no commit line may show either state; every other key must show
// exactly its acknowledged value, and no other row may exist. Each value's
// text column follows from its key and version, so a torn row shows.
// The table has its primary key and a non-unique index on the text
// column, both large enough that their pages split, and a bitmap index on
// the version column: every key a worker may use is looked up through the
// first, every text through the second, every version and a range of them
// through the third, and each must find exactly the rows of the full scan.
// The text column also has a full-text index: the texts of each letter
// that are at least three letters long, looked up by their first three,
// must be exactly those of the full scan.
// A point column, also following from key and version, has an R-tree index:
// windows over it must find exactly the rows whose points the full scan puts
// in them.
// Every change of ck is made in the same transaction to cki, an
// index-organized twin whose rows are padded so that its leaves split
// often: it must hold exactly the rows ck holds, in key order, each found
// again by its key, and its index on the version column must find exactly
// the rows of each version the full scan shows, wherever splits moved them.
// A row trigger on ck keeps the audit table cka: it must hold exactly the
// keys and versions ck holds after every restart.
// Exit status 0 when every check held.
#include <fcntl.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalog/auth/auth_cache.h"
#include "free_port.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/schedule.h"
#include "runtime/thd.h"
#include "server/boot.h"
#include "slt/slt_local.h"
#include "storage/file/file_fault.h"
#include "test_files.h"

using namespace zv::server;
using namespace zv::slt;

namespace {

constexpr int WORKERS = 4;
constexpr int KEYS_PER_WORKER = 250;
constexpr int VERIFY_FAILED = 2;
constexpr int RAISED = 4;
constexpr uint32_t SYSTEM_DB = 1;

std::string g_top;
int g_cycle = 0;
bool g_last = false;
bool g_orderly = false;  // stops in order once the check is done

using Values = std::map<int64_t, int64_t>;  // key -> version; absent: no row

// The text column of a key at a version.
std::string text_of(int64_t k, int64_t v) {
    return std::string(static_cast<size_t>((k * 7 + v) % 150), static_cast<char>('a' + (k + v) % 26));
}

// The point of a key at a version.
int64_t point_x(int64_t k) { return k % 37; }
int64_t point_y(int64_t k, int64_t v) { return (k + 3 * v) % 41; }
std::string point_of(int64_t k, int64_t v) {
    return "POINT(" + std::to_string(point_x(k)) + ", " + std::to_string(point_y(k, v)) + ")";
}

void write_file(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
    }
    std::rename(tmp.c_str(), path.c_str());
}

// One line in one write, so that lines of several workers never mix.
void ack(uint64_t gen, const std::string& line) {
    const std::string path = g_top + "/ACK." + std::to_string(gen);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const std::string l = line + "\n";
    if (fd < 0 || ::write(fd, l.data(), l.size()) != static_cast<ssize_t>(l.size())) ::_exit(RAISED);
    ::close(fd);
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "\ncrash_sql: cycle %d: %s\n", g_cycle, why.c_str());
    std::fflush(stderr);
    ::_exit(VERIFY_FAILED);
}

// A thread record for a thread of the test inside the server.
struct SqlThread {
    Thd thd;
    std::unique_ptr<ExFrame> frame;
    SqlThread() {
        init_thd(&thd, THD_TASK, 32 * 1024);
        set_curr_thd(&thd);
        // The trigger on ck runs stored code.
        alloc_proc_stacks(&thd);
        frame = std::make_unique<ExFrame>();
    }
    ~SqlThread() {
        frame.reset();
        free_proc_stacks(&thd);
        set_curr_thd(nullptr);
        destroy_thd(&thd);
    }
};

SltReply run(SltLocalBackend& b, const std::string& sql) { return b.run_statement(sql); }

// After a torn write the server stops by itself (status 1): a thread whose
// statement failed meanwhile waits for that instead of reporting.
void wait_if_torn() {
    if (!fault_fired()) return;
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void must_one(SltLocalBackend& b, const std::string& sql) {
    const SltReply r = run(b, sql);
    if (r.ok) return;
    wait_if_torn();
    fail(sql + ": " + std::to_string(r.code) + " " + r.error);
}

void must_fail_one(SltLocalBackend& b, const std::string& sql, int row) {
    const SltReply r = run(b, sql);
    if (!r.ok && r.code == static_cast<int>(err_info_tab[row].code)) return;
    wait_if_torn();
    fail(sql + ": " + (r.ok ? std::string("succeeded") : std::to_string(r.code) + " " + r.error));
}

// The statement on ck made for its index-organized twin cki (whose padding
// column takes its default); empty for a statement that names no table.
std::string twin(const std::string& sql) {
    static const std::pair<const char*, const char*> forms[] = {
        {"INSERT INTO ck VALUES ", "INSERT INTO cki (k, v, s, p) VALUES "},
        {"UPDATE ck ", "UPDATE cki "},
        {"DELETE FROM ck ", "DELETE FROM cki "},
    };
    for (const auto& [from, to] : forms)
        if (sql.rfind(from, 0) == 0) return to + sql.substr(std::string(from).size());
    return "";
}

// A statement on ck, then its twin on cki.
void must(SltLocalBackend& b, const std::string& sql) {
    must_one(b, sql);
    if (const std::string t = twin(sql); !t.empty()) must_one(b, t);
}

// A statement that must fail with the error of row, changing nothing; and
// its twin.
void must_fail(SltLocalBackend& b, const std::string& sql, int row) {
    must_fail_one(b, sql, row);
    if (const std::string t = twin(sql); !t.empty()) must_fail_one(b, t, row);
}

std::string row_values(int64_t k, int64_t v) {
    return "(" + std::to_string(k) + ", " + std::to_string(v) + ", '" + text_of(k, v) + "', " + point_of(k, v) + ")";
}

struct Model {
    uint64_t gen = 0;
    Values values;
};

bool read_model(Model* m) {
    std::ifstream in(g_top + "/MODEL");
    if (!(in >> m->gen)) return false;
    int64_t k, v;
    while (in >> k >> v) m->values[k] = v;
    return true;
}

// What the acknowledgements of generation gen allow: certain values, and
// per key of an unfinished transaction the one other value it may show.
struct Expected {
    Values certain;
    std::map<int64_t, int64_t> maybe;  // -1: the row may be missing
};

Expected replay(const Model& m) {
    Expected e{m.values, {}};
    std::map<int, std::vector<std::pair<int64_t, int64_t>>> pending;
    std::ifstream in(g_top + "/ACK." + std::to_string(m.gen));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        char kind;
        int w;
        long t;
        if (!(ls >> kind >> w >> t)) continue;  // a line cut by the kill
        if (kind == 'I') {
            auto& p = pending[w];
            p.clear();
            std::string kv;
            while (ls >> kv) {
                const size_t c = kv.find(':');
                if (c == std::string::npos) continue;
                p.emplace_back(std::stoll(kv.substr(0, c)), std::stoll(kv.substr(c + 1)));
            }
        } else if (kind == 'C') {
            for (const auto& [k, v] : pending[w]) {
                if (v < 0) e.certain.erase(k);
                else e.certain[k] = v;
            }
            pending.erase(w);
        }
    }
    for (const auto& [w, kvs] : pending)
        for (const auto& [k, v] : kvs) e.maybe[k] = v;
    return e;
}

// A query that must read the index named, as EXPLAIN shows.
void must_use_index(SltLocalBackend& b, const std::string& query, const std::string& index) {
    const SltReply e = b.run_query("EXPLAIN " + query);
    if (!e.ok || e.rows.empty() || e.rows[0].empty() || e.rows[0][0].text.rfind("IndexScan", 0) != 0 ||
        e.rows[0][0].text.find("index=" + index) == std::string::npos)
        fail("not through index " + index + ": " + query + ": " + e.error +
             (e.rows.empty() || e.rows[0].empty() ? "" : e.rows[0][0].text));
}

// The keys a query finds, in its order.
std::vector<int64_t> keys_of(SltLocalBackend& b, const std::string& query) {
    const SltReply r = b.run_query(query);
    if (!r.ok) fail(query + ": " + r.error);
    std::vector<int64_t> got;
    for (const auto& row : r.rows) got.push_back(std::stoll(row[0].text));
    return got;
}

// Every version's keys through the bitmap index, as the full scan has
// them, and the keys of a range of versions.
void verify_bitmap(SltLocalBackend& b, const Values& seen) {
    const SltReply e = b.run_query("EXPLAIN SELECT k FROM ck WHERE v = 1");
    if (!e.ok || e.rows.empty() || e.rows[0].empty() || e.rows[0][0].text.rfind("BitmapScan", 0) != 0)
        fail("not through the bitmap index: " + e.error + (e.rows.empty() || e.rows[0].empty() ? "" : e.rows[0][0].text));
    std::map<int64_t, std::vector<int64_t>> by_version;
    for (const auto& [k, v] : seen) by_version[v].push_back(k);
    for (const auto& [v, want] : by_version)
        if (keys_of(b, "SELECT k FROM ck WHERE v = " + std::to_string(v) + " ORDER BY k") != want)
            fail("version " + std::to_string(v) + ": its bitmap index finds other keys than the full scan");
    std::vector<int64_t> want;
    for (const auto& [k, v] : seen)
        if (v >= 2 && v <= 5) want.push_back(k);
    if (keys_of(b, "SELECT k FROM ck WHERE v BETWEEN 2 AND 5 ORDER BY k") != want)
        fail("versions 2 to 5: the bitmap index finds other keys than the full scan");
}

// The keys whose texts match patterns of one letter and the next (each
// text is one word of one letter; a word finds the longer words that begin
// with it), through the full-text index, as the full scan has them: the
// scan decides most rows from the postings, whose texts' prints must have
// survived the restart with them.
void verify_fulltext(SltLocalBackend& b, const Values& seen) {
    const SltReply e = b.run_query("EXPLAIN SELECT k FROM ck WHERE s CONTAINS 'aaa'");
    if (!e.ok || e.rows.empty() || e.rows[0].empty() || e.rows[0][0].text.rfind("FullTextScan", 0) != 0)
        fail("not through the full-text index: " + e.error + (e.rows.empty() || e.rows[0].empty() ? "" : e.rows[0][0].text));
    for (char c = 'a'; c <= 'z'; ++c) {
        const char d = c == 'z' ? 'a' : static_cast<char>(c + 1);
        const std::string cc(3, c), dd(3, d);
        // A pattern and whether a text of letter l and length n matches it.
        const struct {
            std::string pattern;
            bool (*holds)(char l, size_t n, char c, char d);
        } cases[] = {
            {cc, [](char l, size_t n, char c, char) { return l == c && n >= 3; }},
            {cc + " | " + dd, [](char l, size_t n, char c, char d) { return (l == c || l == d) && n >= 3; }},
            {cc + " - " + dd, [](char l, size_t n, char c, char) { return l == c && n >= 3; }},
            {cc + " & " + std::string(5, c), [](char l, size_t n, char c, char) { return l == c && n >= 5; }},
        };
        for (const auto& t : cases) {
            std::vector<int64_t> want;
            for (const auto& [k, v] : seen) {
                const std::string s = text_of(k, v);
                if (!s.empty() && t.holds(s[0], s.size(), c, d)) want.push_back(k);
            }
            if (keys_of(b, "SELECT k FROM ck WHERE s CONTAINS '" + t.pattern + "' ORDER BY k") != want)
                fail("CONTAINS '" + t.pattern + "': the full-text index finds other keys than the full scan");
        }
    }
}

// Every key the workers may use is found through the primary key exactly
// when the full scan found it, with its version; every text through its
// index with exactly the keys that hold it; every version through the
// bitmap index.
void verify_indexes(SltLocalBackend& b, const Values& seen) {
    must_use_index(b, "SELECT v FROM ck WHERE k = 1", "PK_");
    must_use_index(b, "SELECT k FROM ck WHERE s = 'a'", "CK_S");
    verify_bitmap(b, seen);
    verify_fulltext(b, seen);
    for (int64_t k = 1; k <= WORKERS * KEYS_PER_WORKER; ++k) {
        const SltReply r = b.run_query("SELECT v FROM ck WHERE k = " + std::to_string(k));
        if (!r.ok) fail("SELECT by key: " + r.error);
        const auto s = seen.find(k);
        if (r.rows.size() != (s == seen.end() ? 0u : 1u) ||
            (s != seen.end() && std::stoll(r.rows[0][0].text) != s->second))
            fail("key " + std::to_string(k) + ": the primary key finds " + std::to_string(r.rows.size()) +
                 " rows, unlike the full scan");
    }
    std::map<std::string, std::vector<int64_t>> by_text;
    for (const auto& [k, v] : seen)
        if (!text_of(k, v).empty()) by_text[text_of(k, v)].push_back(k);
    for (const auto& [text, want] : by_text) {
        const SltReply r = b.run_query("SELECT k FROM ck WHERE s = '" + text + "' ORDER BY k");
        if (!r.ok) fail("SELECT by text: " + r.error);
        std::vector<int64_t> got;
        for (const auto& row : r.rows) got.push_back(std::stoll(row[0].text));
        if (got != want)
            fail("text of length " + std::to_string(text.size()) + ": its index finds " +
                 std::to_string(got.size()) + " rows, the full scan " + std::to_string(want.size()));
    }
}

// Windows over the points, read through the R-tree index, find exactly the
// keys whose points the full scan puts in them: every column strip, every
// row strip, and squares.
void verify_rtree(SltLocalBackend& b, const Values& seen) {
    const std::string probe = "SELECT k FROM ck WHERE p WITHIN BOX(0, 0, 1, 1)";
    const SltReply e = b.run_query("EXPLAIN " + probe);
    if (!e.ok || e.rows.empty() || e.rows[0].empty() || e.rows[0][0].text.rfind("RtIndexScan", 0) != 0 ||
        e.rows[0][0].text.find("index=CK_P") == std::string::npos)
        fail("not through index CK_P: " + probe + ": " + e.error);
    struct Window {
        int64_t x0, y0, x1, y1;
    };
    std::vector<Window> windows;
    for (int64_t x = 0; x < 37; ++x) windows.push_back({x, 0, x, 40});
    for (int64_t y = 0; y < 41; ++y) windows.push_back({0, y, 36, y});
    for (int64_t x = 0; x < 37; x += 6)
        for (int64_t y = 0; y < 41; y += 7) windows.push_back({x, y, x + 5, y + 6});
    for (const Window& w : windows) {
        const std::string text = "BOX(" + std::to_string(w.x0) + ", " + std::to_string(w.y0) + ", " +
                                 std::to_string(w.x1) + ", " + std::to_string(w.y1) + ")";
        const SltReply r = b.run_query("SELECT k FROM ck WHERE p WITHIN " + text + " ORDER BY k");
        if (!r.ok) fail("SELECT by window: " + r.error);
        std::vector<int64_t> got, want;
        for (const auto& row : r.rows) got.push_back(std::stoll(row[0].text));
        for (const auto& [k, v] : seen) {
            const int64_t x = point_x(k), y = point_y(k, v);
            if (x >= w.x0 && x <= w.x1 && y >= w.y0 && y <= w.y1) want.push_back(k);
        }
        if (got != want)
            fail("window " + text + ": the R-tree finds " + std::to_string(got.size()) + " rows, the full scan " +
                 std::to_string(want.size()));
    }
}

// The index-organized twin holds exactly the rows of ck, in key order,
// and finds each by its key through a key range of its own.
void verify_twin(SltLocalBackend& b, const Values& seen) {
    const SltReply e = b.run_query("EXPLAIN SELECT v FROM cki WHERE k = 1");
    if (!e.ok || e.rows.empty() || e.rows[0].empty() || e.rows[0][0].text.find("ranges=1") == std::string::npos)
        fail("cki not read by its key: " + e.error + (e.rows.empty() || e.rows[0].empty() ? "" : e.rows[0][0].text));
    const SltReply r = b.run_query("SELECT k, v, s, pad FROM cki");
    if (!r.ok) {
        wait_if_torn();
        fail("SELECT from cki: " + r.error);
    }
    auto at = seen.begin();
    for (const auto& row : r.rows) {
        if (row.size() != 4 || row[0].is_null || row[1].is_null || row[3].is_null) fail("cki: a wrong row");
        const int64_t k = std::stoll(row[0].text), v = std::stoll(row[1].text);
        if (at == seen.end() || at->first != k || at->second != v)
            fail("cki: key " + std::to_string(k) + " version " + std::to_string(v) + " where ck has " +
                 (at == seen.end() ? std::string("no more rows") : std::to_string(at->first)));
        if ((row[2].is_null ? "" : row[2].text) != text_of(k, v) || row[3].text != std::string(600, '.'))
            fail("cki: key " + std::to_string(k) + ": a torn row");
        ++at;
    }
    if (at != seen.end()) fail("cki lacks key " + std::to_string(at->first));
    const SltReply ev = b.run_query("EXPLAIN SELECT k FROM cki WHERE v = 1");
    if (!ev.ok || ev.rows.empty() || ev.rows[0].empty() || ev.rows[0][0].text.find("index=CKI_V") == std::string::npos)
        fail("cki not read through cki_v: " + ev.error + (ev.rows.empty() || ev.rows[0].empty() ? "" : ev.rows[0][0].text));
    std::map<int64_t, std::vector<int64_t>> by_version;
    for (const auto& [k, v] : seen) by_version[v].push_back(k);
    int asked = 0;
    for (const auto& [v, want] : by_version) {
        // A few versions, and the range over the first of them.
        if (++asked > 12) break;
        const SltReply got = b.run_query("SELECT k FROM cki WHERE v = " + std::to_string(v) + " ORDER BY k");
        if (!got.ok) fail("cki by version: " + got.error);
        std::vector<int64_t> keys;
        for (const auto& row : got.rows) keys.push_back(std::stoll(row[0].text));
        if (keys != want)
            fail("cki_v finds " + std::to_string(keys.size()) + " rows of version " + std::to_string(v) +
                 ", the full scan " + std::to_string(want.size()));
    }
    if (!by_version.empty()) {
        const int64_t hi = std::next(by_version.begin(), std::min<long>(5, static_cast<long>(by_version.size()) - 1))->first;
        size_t want = 0;
        for (const auto& [v, ks] : by_version)
            if (v <= hi) want += ks.size();
        const SltReply got = b.run_query("SELECT COUNT(*) FROM cki WHERE v <= " + std::to_string(hi));
        if (!got.ok || got.rows.empty() || std::stoull(got.rows[0][0].text) != want)
            fail("cki_v counts versions up to " + std::to_string(hi) + " unlike the full scan: " + got.error);
    }
    for (int64_t k = 1; k <= WORKERS * KEYS_PER_WORKER; k += 7) {
        const SltReply one = b.run_query("SELECT v FROM cki WHERE k = " + std::to_string(k));
        if (!one.ok) fail("cki by key: " + one.error);
        const auto s = seen.find(k);
        if (one.rows.size() != (s == seen.end() ? 0u : 1u) ||
            (s != seen.end() && std::stoll(one.rows[0][0].text) != s->second))
            fail("cki: key " + std::to_string(k) + " found unlike the full scan");
    }
}

// The audit table its trigger keeps holds exactly the rows of ck.
void verify_audit(SltLocalBackend& b, const Values& seen) {
    const SltReply r = b.run_query("SELECT k, v FROM cka");
    if (!r.ok) fail("SELECT from cka: " + r.error);
    Values audit;
    for (const auto& row : r.rows) {
        if (row.size() != 2 || row[0].is_null || row[1].is_null) fail("cka: a wrong row");
        audit.emplace(std::stoll(row[0].text), std::stoll(row[1].text));
    }
    if (audit != seen)
        fail("cka holds " + std::to_string(audit.size()) + " rows unlike the " + std::to_string(seen.size()) +
             " of ck, or other versions");
}

// Reads the table back and checks it; the state seen becomes generation
// gen + 1.
void verify(SltLocalBackend& b) {
    Model m;
    if (!read_model(&m)) {
        // The first start, or a kill before the table and the first model
        // were both made.
        run(b, "DROP TABLE ck");
        run(b, "DROP TABLE cki");
        must(b, "CREATE TABLE ck (k INTEGER PRIMARY KEY, v INTEGER NOT NULL, s VARCHAR(200), p POINT)");
        must(b, "CREATE INDEX ck_s ON ck (s)");
        must(b, "CREATE INDEX ck_v ON ck (v) INDEXTYPE IS BITMAP");
        must(b, "CREATE INDEX ck_f ON ck (s) INDEXTYPE IS FULL_TEXT");
        must(b, "CREATE INDEX ck_p ON ck (p) INDEXTYPE IS RTREE");
        must(b, "CREATE TABLE cki (k INTEGER PRIMARY KEY, v INTEGER NOT NULL, s VARCHAR(200), p POINT, "
                "pad VARCHAR(700) DEFAULT RPAD('.', 600, '.')) ORGANIZATION INDEX");
        must(b, "CREATE INDEX cki_v ON cki (v)");
        run(b, "DROP TABLE cka");
        must(b, "CREATE TABLE cka (k INTEGER PRIMARY KEY, v INTEGER NOT NULL)");
        must(b, "CREATE TRIGGER ck_audit AFTER INSERT OR UPDATE OR DELETE ON ck FOR EACH ROW BEGIN "
                "IF INSERTING THEN INSERT INTO cka VALUES (NEW.k, NEW.v); "
                "ELSIF UPDATING THEN UPDATE cka SET k = NEW.k, v = NEW.v WHERE k = OLD.k; "
                "ELSE DELETE FROM cka WHERE k = OLD.k; END IF; END;");
        write_file(g_top + "/MODEL", "1\n");
        return;
    }
    const Expected e = replay(m);
    const SltReply r = b.run_query("SELECT k, v, s FROM ck");
    if (!r.ok) {
        wait_if_torn();
        fail("SELECT: " + r.error);
    }
    Values seen;
    for (const auto& row : r.rows) {
        if (row.size() != 3 || row[0].is_null || row[1].is_null) fail("a row with NULL or a wrong shape");
        const int64_t k = std::stoll(row[0].text), v = std::stoll(row[1].text);
        const std::string s = row[2].is_null ? "" : row[2].text;
        if (s != text_of(k, v)) fail("key " + std::to_string(k) + ": its text does not follow from its version");
        if (!seen.emplace(k, v).second) fail("key " + std::to_string(k) + " twice");
    }
    std::map<int64_t, bool> keys;
    for (const auto& [k, v] : e.certain) keys[k] = true;
    for (const auto& [k, v] : e.maybe) keys[k] = true;
    for (const auto& [k, v] : seen) keys[k] = true;
    for (const auto& [k, unused] : keys) {
        const auto c = e.certain.find(k);
        const auto s = seen.find(k);
        const int64_t want = c == e.certain.end() ? -1 : c->second;
        const int64_t got = s == seen.end() ? -1 : s->second;
        if (got == want) continue;
        const auto mb = e.maybe.find(k);
        if (mb != e.maybe.end() && mb->second == got) continue;
        fail("key " + std::to_string(k) + ": version " + std::to_string(got) + ", acknowledged " +
             std::to_string(want));
    }
    verify_indexes(b, seen);
    verify_rtree(b, seen);
    verify_twin(b, seen);
    verify_audit(b, seen);
    std::string out = std::to_string(m.gen + 1) + "\n";
    for (const auto& [k, v] : seen) out += std::to_string(k) + " " + std::to_string(v) + "\n";
    write_file(g_top + "/MODEL", out);
}

// A worker's transactions on its own keys, until the kill.
void worker(int id, uint64_t gen, Values mine) {
    SqlThread t;
    try {
        SltLocalBackend b(SYSTEM_DB, 1, false);
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        std::mt19937_64 rng(static_cast<uint64_t>(g_cycle) * 1000003u + static_cast<uint64_t>(id));
        for (long txn = 0;; ++txn) {
            // The state at each savepoint, outermost first.
            Values now = mine;
            std::vector<Values> at_savepoint;
            must(b, "BEGIN");
            const int ops = 1 + static_cast<int>(rng() % 6);
            for (int i = 0; i < ops; ++i) {
                if (at_savepoint.size() < 2 && rng() % 4 == 0) {
                    must(b, "SAVEPOINT sp" + std::to_string(at_savepoint.size()));
                    at_savepoint.push_back(now);
                }
                const int64_t k = static_cast<int64_t>(rng() % KEYS_PER_WORKER) * WORKERS + id + 1;
                const auto it = now.find(k);
                const int fail_kind = rng() % 8 == 0 ? 1 + static_cast<int>(rng() % 3) : 0;
                if (fail_kind != 0) {
                    // A failing statement: its changes go, the transaction
                    // goes on. Another key of the worker that has a row
                    // makes it fail after the first row was changed.
                    int64_t other = -1;
                    for (const auto& [ko, vo] : now)
                        if (ko != k) other = ko;
                    if (fail_kind == 1 && it != now.end()) {
                        must_fail(b, "INSERT INTO ck VALUES " + row_values(k, 0), ERR_DUP_VAL_ON_INDEX);
                    } else if (fail_kind == 2 && it == now.end() && other >= 0) {
                        must_fail(b, "INSERT INTO ck VALUES " + row_values(k, 0) + ", " + row_values(other, 0),
                                  ERR_DUP_VAL_ON_INDEX);
                    } else if (fail_kind == 3 && other >= 0) {
                        // Every row of the two but the last one changed
                        // divides by a non-zero number; the last by zero.
                        must_fail(b, "UPDATE ck SET v = v + 1 / (k - " + std::to_string(other) + "), s = 'torn' WHERE k IN (" +
                                         std::to_string(k) + ", " + std::to_string(other) + ")",
                                  ERR_DIV_ZERO);
                    }
                    continue;
                }
                if (it == now.end()) {
                    const int64_t v = static_cast<int64_t>(rng() % 1000);
                    must(b, "INSERT INTO ck VALUES " + row_values(k, v));
                    now[k] = v;
                } else if (rng() % 4 == 0) {
                    must(b, "DELETE FROM ck WHERE k = " + std::to_string(k));
                    now.erase(it);
                } else {
                    const int64_t v = it->second + 1;
                    must(b, "UPDATE ck SET v = v + 1, s = '" + text_of(k, v) + "', p = " + point_of(k, v) +
                                " WHERE k = " + std::to_string(k));
                    it->second = v;
                }
            }
            // Back to one of the savepoints (the inner one stays usable
            // only when it is the one rolled back to).
            if (!at_savepoint.empty() && rng() % 2 == 0) {
                const size_t to = rng() % at_savepoint.size();
                must(b, "ROLLBACK TO SAVEPOINT sp" + std::to_string(to));
                now = at_savepoint[to];
            }
            if (rng() % 8 == 0) {
                must(b, "ROLLBACK");
                continue;
            }
            std::string intent = "I " + std::to_string(id) + " " + std::to_string(txn);
            std::map<int64_t, bool> keys;
            for (const auto& [k, v] : mine) keys[k] = true;
            for (const auto& [k, v] : now) keys[k] = true;
            for (const auto& [k, unused] : keys) {
                const auto a = mine.find(k), z = now.find(k);
                const int64_t before = a == mine.end() ? -1 : a->second;
                const int64_t after = z == now.end() ? -1 : z->second;
                if (before == after) continue;
                // Appended piece by piece: " " + a temporary string makes
                // GCC 12 at -O3 warn of an overlapping copy.
                intent += ' ';
                intent += std::to_string(k);
                intent += ':';
                intent += std::to_string(after);
            }
            ack(gen, intent);
            must(b, "COMMIT");
            ack(gen, "C " + std::to_string(id) + " " + std::to_string(txn));
            mine = now;
        }
    } catch (const RkError&) {
        wait_if_torn();
        std::fprintf(stderr, "crash_sql: worker %d raised row %d: %s\n", id, curr_thd()->err.row,
                     curr_thd()->err.text);
        ::_exit(RAISED);
    }
}

// The server runs: check, then work (or, the last time, stop).
void cycle_main() {
    Model m;
    Values all;
    {
        SqlThread t;
        try {
            SltLocalBackend b(SYSTEM_DB, 1);
            b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
            verify(b);
        } catch (const RkError&) {
            wait_if_torn();
            std::fprintf(stderr, "crash_sql: the check raised row %d: %s\n", curr_thd()->err.row,
                         curr_thd()->err.text);
            ::_exit(RAISED);
        }
    }
    if (!read_model(&m)) fail("no model after the check");
    write_file(g_top + "/RUN." + std::to_string(g_cycle), "");
    if (g_last) ::_exit(0);
    // The parent stops the server as a user does; no worker is cut short.
    if (g_orderly) return;
    std::vector<Values> mine(WORKERS);
    for (const auto& [k, v] : m.values) mine[static_cast<size_t>((k - 1) % WORKERS)][k] = v;
    for (int w = 0; w < WORKERS; ++w) std::thread(worker, w, m.gen, mine[static_cast<size_t>(w)]).detach();
}

void on_running() { std::thread(cycle_main).detach(); }

[[noreturn]] void child(int cycle, bool last, bool orderly, const FaultPlan* tear) {
    g_cycle = cycle;
    g_last = last;
    g_orderly = orderly;
    // Before the server's threads start: the plan counts every write.
    if (tear) fault_start(*tear);
    const std::string console = g_top + "/console.txt";
    const int fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Each line as it is printed, as the program's entry has it: the parent
    // cuts some starts right after one.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    g_on_server_running = on_running;
    // The server reads its settings from ../SETUP beside its program's
    // folder.
    const std::string bin = g_top + "/bin";
    boot_system(bin.c_str(), g_top.c_str());
}

bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}


// The console's bytes from offset on.
std::string console_from(size_t offset) {
    std::ifstream in(g_top + "/console.txt", std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

size_t console_size() {
    struct stat st;
    return ::stat((g_top + "/console.txt").c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

void tail_console() {
    std::ifstream in(g_top + "/console.txt");
    std::vector<std::string> lines;
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    for (size_t i = lines.size() > 30 ? lines.size() - 30 : 0; i < lines.size(); ++i)
        std::fprintf(stderr, "  | %s\n", lines[i].c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 20;
    bool keep = argc > 2 && argv[2][0];
    const std::string tear_part = argc > 3 ? "/" + std::string(argv[3]) + "/" : "";
    if (keep) {
        g_top = argv[2];
        ::mkdir(g_top.c_str(), 0700);
    } else {
        std::string tmpl = zvt::temp_root() + "/zv_crash_sql_XXXXXX";
        const char* d = ::mkdtemp(tmpl.data());
        if (!d) return 3;
        g_top = d;
    }
    ::mkdir((g_top + "/SETUP").c_str(), 0700);
    ::mkdir((g_top + "/bin").c_str(), 0700);
    if (!exists(g_top + "/SETUP/zovu.ini"))
        write_file(g_top + "/SETUP/zovu.ini", "task_thd_num = 5;\r\nmin_sga_mem = 1;\r\ndefault_xlog_size = 16;\r\n"
                                              "data_buff_mem = 16;\r\nswap_buff_mem = 4;\r\npassword_hash_cost = 1;\r\nport = " +
                                                  std::to_string(free_port()) + ";\r\n");
    std::mt19937_64 rng(std::random_device{}());
    int status_all = 0, torn = 0;
    // How long the last start took until the server ran.
    int64_t start_ms = 1000;
    for (int c = 0; c <= cycles && status_all == 0; ++c) {
        const bool last = c == cycles;
        // Every fourth cycle stops in order, and the next start is cut short.
        const bool orderly = !last && c % 4 == 1;
        const bool start_cut = !last && c % 4 == 2;
        const std::string run_file = g_top + "/RUN." + std::to_string(c);
        ::unlink(run_file.c_str());
        // One killed cycle in three tears a write: mostly of the data files,
        // of the log and the control files too.
        FaultPlan plan;
        const bool tearing = c > 0 && !last && !orderly && !start_cut && (!tear_part.empty() || rng() % 3 == 0);
        if (tearing) {
            static const char* const parts[] = {"/DATA/", "/DATA/", "/REDO/", "/CTLS/"};
            plan.kind = rng() % 2 ? FaultKind::torn_write : FaultKind::torn_ends;
            plan.nth = 20 + static_cast<uint32_t>(rng() % 400);
            plan.bytes = 512 * (1 + rng() % 15);
            plan.path_part = tear_part.empty() ? parts[rng() % 4] : tear_part.c_str();
        }
        std::fflush(nullptr);
        const size_t console_at = console_size();
        const pid_t pid = ::fork();
        if (pid == 0) child(c, last, orderly, tearing ? &plan : nullptr);
        int status = 0;
        if (start_cut) {
            // Killed right after a line of its start, or at a random point
            // of it (or just after it).
            static const char* const start_lines[] = {"Check delay drop store queue", "Check free store queue",
                                                      "Check master file", "Load all gstores",
                                                      "Open all system tables"};
            bool ended = false;
            if (c % 8 == 2) {
                const char* line = start_lines[rng() % std::size(start_lines)];
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
                while (console_from(console_at).find(line) == std::string::npos && !ended &&
                       std::chrono::steady_clock::now() < until) {
                    ended = ::waitpid(pid, &status, WNOHANG) == pid;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(rng() % (start_ms + 1))));
            }
            if (!ended) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
            if (WIFEXITED(status)) {
                std::fprintf(stderr, "crash_sql: cycle %d: the start stopped by itself (%d)\n", c, WEXITSTATUS(status));
                tail_console();
                status_all = 1;
            }
            continue;
        }
        bool ended = false;
        bool running = false;
        const auto start = std::chrono::steady_clock::now();
        while (!exists(run_file)) {
            if (!running && console_from(console_at).find("All service started.") != std::string::npos) {
                running = true;
                start_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 start).count();
            }
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(180)) {
                std::fprintf(stderr, "crash_sql: cycle %d: the server did not come up\n", c);
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ended = true;
                status = 1 << 8;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A torn write stops the server as a failed write does: with status
        // 1 once it runs, with 3 when the start (its repair) was writing.
        const auto torn_stop = [&] {
            return tearing && WIFEXITED(status) && (WEXITSTATUS(status) == 1 || WEXITSTATUS(status) == 3);
        };
        if (ended && torn_stop()) {
            ++torn;
            continue;
        }
        if (last || ended) {
            if (!ended) ::waitpid(pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::fprintf(stderr, "crash_sql: cycle %d ended with status %d\n", c, status);
                tail_console();
                status_all = 1;
            }
            continue;
        }
        if (orderly) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 3) {
                std::fprintf(stderr, "crash_sql: cycle %d: the orderly stop ended with status %d\n", c, status);
                tail_console();
                status_all = 1;
            }
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng() % 1500));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        if (torn_stop()) {
            ++torn;
        } else if (WIFEXITED(status)) {
            std::fprintf(stderr, "crash_sql: cycle %d: the child stopped by itself (%d)\n", c, WEXITSTATUS(status));
            tail_console();
            status_all = 1;
        }
    }
    if (status_all == 0) {
        std::printf("crash_sql: %d killed runs, %d of them stopped by a torn write, every acknowledged commit kept\n",
                    cycles, torn);
        if (!keep) std::system(("rm -rf '" + g_top + "'").c_str());
    } else {
        std::printf("crash_sql: failed; the folder is kept: %s\n", g_top.c_str());
    }
    return status_all;
}
