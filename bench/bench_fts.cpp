// Full-text search through SQL in process against SQLite's FTS5 in process,
// on the same documents:
//
//   bench_fts [--docs N] [--queries N] [--reps N]
//
// The documents (default 10^5) are about 1 KB each of words drawn from a
// vocabulary of 20,000 made-up words by a Zipf law (a few words in most
// documents, most words in a few). The words are prefix-free (only their
// last letter is one of x, y, z), so our CONTAINS 'w', which also finds the
// words beginning with w, and FTS5's MATCH 'w' find the same documents.
//
// Indexing: ours inserts the rows into a table with a full-text index
// (CREATE INDEX ... INDEXTYPE IS FULL_TEXT on the empty table) in
// transactions of 100 ten-row INSERTs, and also loads them the same way
// into a table without one and then builds the index over them (CREATE
// INDEX over the filled table: the sorted bulk build); SQLite inserts the
// same rows into an FTS5 table in transactions of 1,000 rows. Queries
// (default 10^4, on the first table): half one word,
// half two words that must both be there (ours 'a & b', FTS5 'a b'), words
// picked evenly from the vocabulary; each query is a new text (parsed and
// planned each time on both sides) whose document ids are all read. Every
// query's answers are shown equal first; then the whole set runs --reps
// times (default 3), the two sides alternating, and the median ratio of the
// wall times (ours/FTS5) is printed. SQLite runs with synchronous=FULL in
// WAL mode and a page cache as large as our buffer pool (80 MB).
//
// What bounds our side: FTS5 answers a rowid from its posting lists alone,
// while ours reads each hit's heap row, for ID and for the text whose print
// tells whether the posting was made from the version the snapshot sees.
// At 10^5 documents the heap (a row of about 1 KB each) is larger than the
// pool, so about half the 2.1M hits of a pass read a block (the fetch reads
// neighbouring blocks together), and each hit hashes its text once.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_db.h"
#include "bench_main.h"
#include "runtime/thd.h"
#include "runtime/upcall.h"
#include "slt/slt_local.h"
#include "txn/log/xlog.h"
#include "txn/trans/trans.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

using bench_db::Db;
using bench_db::fail;
using bench_db::median;
using bench_db::secs;

constexpr int VOCAB = 20000;

// Prefix-free made-up words: 3 to 8 letters of a..w, then one of x, y, z.
std::vector<std::string> make_words(std::mt19937& rnd) {
    std::vector<std::string> words;
    std::uniform_int_distribution<int> len(3, 8), inner(0, 22), last(0, 2);
    while (static_cast<int>(words.size()) < VOCAB) {
        std::string w;
        for (int n = len(rnd); n > 0; --n) w += static_cast<char>('a' + inner(rnd));
        w += static_cast<char>('x' + last(rnd));
        words.push_back(w);
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    std::shuffle(words.begin(), words.end(), rnd);
    return words;
}

// Documents of about 1 KB: word ranks drawn by a Zipf law (s = 1).
std::vector<std::string> make_docs(std::mt19937& rnd, const std::vector<std::string>& words, int n) {
    std::vector<double> cum(words.size());
    double sum = 0;
    for (size_t r = 0; r < words.size(); ++r) cum[r] = sum += 1.0 / static_cast<double>(r + 1);
    std::uniform_real_distribution<double> u(0, sum);
    std::vector<std::string> docs;
    docs.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        std::string d;
        while (d.size() < 1000) {
            const size_t r = static_cast<size_t>(std::lower_bound(cum.begin(), cum.end(), u(rnd)) - cum.begin());
            if (!d.empty()) d += ' ';
            d += words[std::min(r, words.size() - 1)];
        }
        docs.push_back(std::move(d));
    }
    return docs;
}

struct Query {
    std::string ours, fts;
};

std::vector<Query> make_queries(std::mt19937& rnd, const std::vector<std::string>& words, int n) {
    std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
    std::vector<Query> qs;
    for (int i = 0; i < n; ++i) {
        const std::string& a = words[pick(rnd)];
        if (i % 2 == 0) {
            qs.push_back({a, a});
        } else {
            const std::string& b = words[pick(rnd)];
            qs.push_back({a + " & " + b, a + " " + b});
        }
    }
    return qs;
}

void ours(SltLocalBackend& s, const std::string& sql) {
    const SltReply r = s.run_statement(sql);
    if (!r.ok) fail("ours: " + sql.substr(0, 200) + ": " + r.error);
}

// The ids our CONTAINS query finds, and their sum (a check the optimiser
// cannot drop).
size_t ours_ids(SltLocalBackend& s, const std::string& pattern, long long* sum) {
    const SltReply r = s.run_query("SELECT ID FROM FT WHERE BODY CONTAINS '" + pattern + "'");
    if (!r.ok) fail("ours: " + pattern + ": " + r.error);
    for (const auto& row : r.rows) *sum += std::atoll(row[0].text.c_str());
    return r.rows.size();
}

class Lite {
public:
    explicit Lite(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) fail("sqlite: cannot open " + path);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("PRAGMA cache_size=-81920");
    }
    ~Lite() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string e = err ? err : "?";
            sqlite3_free(err);
            fail("sqlite: " + sql.substr(0, 200) + ": " + e);
        }
    }
    void insert(const std::vector<std::string>& docs) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, "INSERT INTO d(rowid, body) VALUES (?, ?)", -1, &st, nullptr) != SQLITE_OK)
            fail("sqlite: prepare insert");
        for (size_t i = 0; i < docs.size(); ++i) {
            if (i % 1000 == 0) exec("BEGIN");
            sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(i + 1));
            sqlite3_bind_text(st, 2, docs[i].data(), static_cast<int>(docs[i].size()), SQLITE_STATIC);
            if (sqlite3_step(st) != SQLITE_DONE) fail("sqlite: insert");
            sqlite3_reset(st);
            if (i % 1000 == 999 || i + 1 == docs.size()) exec("COMMIT");
        }
        sqlite3_finalize(st);
    }
    // The ids an FTS5 query finds, a new statement each time as ours.
    size_t ids(const std::string& match, long long* sum) {
        const std::string sql = "SELECT rowid FROM d WHERE d MATCH '" + match + "'";
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) fail("sqlite: " + sql);
        size_t n = 0;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            *sum += sqlite3_column_int64(st, 0);
            ++n;
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) fail("sqlite: " + sql);
        return n;
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    int docs_n = 100000, queries_n = 10000, reps = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--docs")) docs_n = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--queries")) queries_n = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
    }
    if (docs_n < 100 || queries_n < 2 || reps < 1) {
        std::fprintf(stderr, "usage: bench_fts [--docs N>=100] [--queries N>=2] [--reps N>=1]\n");
        return 2;
    }
    print_load("start");
    std::mt19937 rnd(0xF75);
    const std::vector<std::string> words = make_words(rnd);
    const std::vector<std::string> docs = make_docs(rnd, words, docs_n);
    const std::vector<Query> queries = make_queries(rnd, words, queries_n);

    StoreTest::server_log = true;
    Db env;
    set_xlog_hooks(XlogHooks{request_ckpt, forcibly_checkpoint, get_trans_min_xpos, fail_oldest_trans});
    SltLocalBackend s(Db::db(), 1, false);
    s.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    ours(s, "CREATE TABLE FT (ID INTEGER, BODY VARCHAR(2000)) CHUNK SIZE 64 M");
    ours(s, "CREATE INDEX FT_BODY ON FT (BODY) INDEXTYPE IS FULL_TEXT");
    ours(s, "COMMIT");
    const auto fill = [&](const char* table) {
        for (size_t i = 0; i < docs.size(); i += 10) {
            std::string sql = std::string("INSERT INTO ") + table + " VALUES ";
            for (size_t k = i; k < std::min(docs.size(), i + 10); ++k)
                sql += (k > i ? ", (" : "(") + std::to_string(k + 1) + ", '" + docs[k] + "')";
            ours(s, sql);
            if (i % 1000 == 990 || i + 10 >= docs.size()) ours(s, "COMMIT");
        }
    };
    const double load = secs([&] { fill("FT"); });
    ours(s, "CREATE TABLE FB (ID INTEGER, BODY VARCHAR(2000)) CHUNK SIZE 64 M");
    ours(s, "COMMIT");
    const double bulk_load = secs([&] { fill("FB"); });
    const double bulk_build = secs([&] {
        ours(s, "CREATE INDEX FB_BODY ON FB (BODY) INDEXTYPE IS FULL_TEXT");
        ours(s, "COMMIT");
    });
    Lite lite(env.folder() + "/fts5.db");
    lite.exec("CREATE VIRTUAL TABLE d USING fts5(body)");
    const double lite_load = secs([&] { lite.insert(docs); });
    std::printf("indexing %d documents: ours %.2f s, FTS5 %.2f s; ratio %.3f\n", docs_n, load, lite_load,
                load / lite_load);
    std::printf("loading them, then CREATE INDEX: ours %.2f + %.2f s; ratio %.3f\n", bulk_load, bulk_build,
                (bulk_load + bulk_build) / lite_load);
    std::printf("plan: %s\n", s.run_query("EXPLAIN SELECT ID FROM FT WHERE BODY CONTAINS '" + queries[0].ours + "'")
                                  .rows.at(0).at(0).text.c_str());

    // The same documents for every query first.
    size_t hits = 0;
    for (const Query& q : queries) {
        long long a = 0, b = 0;
        const size_t n = ours_ids(s, q.ours, &a);
        if (n != lite.ids(q.fts, &b) || a != b) fail("the answers differ: " + q.ours);
        hits += n;
    }
    ours(s, "COMMIT");
    std::printf("%d queries, %zu ids found\n", queries_n, hits);
    std::vector<double> ratios;
    for (int rep = 0; rep < reps; ++rep) {
        long long sum = 0;
        const double t_ours = secs([&] {
            for (const Query& q : queries) ours_ids(s, q.ours, &sum);
            ours(s, "COMMIT");
        });
        const double t_lite = secs([&] {
            for (const Query& q : queries) lite.ids(q.fts, &sum);
        });
        ratios.push_back(t_ours / t_lite);
        std::printf("queries: ours %.3f s, FTS5 %.3f s (%lld)\n", t_ours, t_lite, sum);
        std::fflush(stdout);
    }
    std::printf("median ours/FTS5 query time %.3f\n", median(ratios));
    print_load("end");
    return 0;
}
