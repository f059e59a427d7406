// A delimited text file read three ways, on the same file of N lines
// ("K,V,NAME": K 0..N-1, V = K % 1000, NAME a short text), each way
// answering COUNT(*) and SUM(V):
//
//   bench_ext [--rows N] [--ours-only REPEATS]
//
// - ours: an external table over the file, queried through SQL in process
//   (an internal session on the tests' database fixture, as a client's
//   request runs on the server): every query reads and converts the whole
//   file;
// - SQLite: the file imported into a table as its shell's CSV import does
//   it (each line split at the commas and inserted by one prepared
//   statement, in one transaction), then queried; the import and the
//   queries are timed apart;
// - the plain loop: std::getline, the fields split at the commas and the
//   numbers read with strtol, counting and summing as it goes.
//
// The three answers are first shown to be alike. Then three rounds, each
// way in turn, print their wall times; the medians of the ratios to the
// plain loop follow, with the load average at the start and the end.
// --ours-only runs only our queries that many times (for a profiler).
// Figures are seconds.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_db.h"
#include "bench_main.h"
#include "slt/slt_local.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

using bench_db::Db;
using bench_db::fail;
using bench_db::median;
using bench_db::secs;

struct Answer {
    int64_t count = 0;
    int64_t sum = 0;
    bool operator==(const Answer&) const = default;
};

void write_file(const std::string& path, int rows) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string buf;
    for (int k = 0; k < rows; ++k) {
        buf += std::to_string(k) + "," + std::to_string(k % 1000) + ",name" + std::to_string(k % 7919) + "\n";
        if (buf.size() > (1u << 20)) {
            out << buf;
            buf.clear();
        }
    }
    out << buf;
    if (!out) fail("cannot write " + path);
}

int64_t ours_int(SltLocalBackend& s, const std::string& sql) {
    const SltReply r = s.run_query(sql);
    if (!r.ok || r.rows.size() != 1 || r.rows[0].size() != 1) fail("ours: " + sql + ": " + r.error);
    return std::strtoll(r.rows[0][0].text.c_str(), nullptr, 10);
}

Answer ours(SltLocalBackend& s) {
    return Answer{ours_int(s, "SELECT COUNT(*) FROM EXT"), ours_int(s, "SELECT SUM(V) FROM EXT")};
}

void lite(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) fail(std::string("SQLite: ") + sql + ": " + err);
}

// The shell's CSV import: each line's fields bound to one prepared INSERT.
void lite_import(sqlite3* db, const std::string& path) {
    lite(db, "DROP TABLE IF EXISTS EXT");
    lite(db, "CREATE TABLE EXT (K INTEGER, V INTEGER, NAME TEXT)");
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO EXT VALUES (?, ?, ?)", -1, &st, nullptr) != SQLITE_OK)
        fail(std::string("SQLite: ") + sqlite3_errmsg(db));
    lite(db, "BEGIN");
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        size_t at = 0;
        for (int col = 1; col <= 3; ++col) {
            const size_t comma = col < 3 ? line.find(',', at) : line.size();
            sqlite3_bind_text(st, col, line.data() + at, static_cast<int>(comma - at), SQLITE_TRANSIENT);
            at = comma + 1;
        }
        if (sqlite3_step(st) != SQLITE_DONE) fail(std::string("SQLite: ") + sqlite3_errmsg(db));
        sqlite3_reset(st);
    }
    lite(db, "COMMIT");
    sqlite3_finalize(st);
}

int64_t lite_int(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK || sqlite3_step(st) != SQLITE_ROW)
        fail(std::string("SQLite: ") + sql + ": " + sqlite3_errmsg(db));
    const int64_t v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
}

Answer lite_query(sqlite3* db) {
    return Answer{lite_int(db, "SELECT COUNT(*) FROM EXT"), lite_int(db, "SELECT SUM(V) FROM EXT")};
}

// The plain loop, once for each of the two answers as the queries are.
Answer plain_loop(const std::string& path) {
    Answer a;
    for (int pass = 0; pass < 2; ++pass) {
        std::ifstream in(path, std::ios::binary);
        int64_t count = 0, sum = 0;
        std::vector<std::string> fields;
        for (std::string line; std::getline(in, line);) {
            fields.clear();
            size_t at = 0;
            for (size_t comma; (comma = line.find(',', at)) != std::string::npos; at = comma + 1)
                fields.push_back(line.substr(at, comma - at));
            fields.push_back(line.substr(at));
            if (fields.size() < 3) continue;
            const long k = std::strtol(fields[0].c_str(), nullptr, 10);
            const long v = std::strtol(fields[1].c_str(), nullptr, 10);
            benchmark::DoNotOptimize(k);
            ++count;
            sum += v;
        }
        if (pass == 0) a.count = count;
        else a.sum = sum;
    }
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 1000000, ours_only = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows")) rows = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--ours-only")) ours_only = std::atoi(argv[i + 1]);
    }
    if (rows < 1000 || ours_only < 0) {
        std::fprintf(stderr, "usage: bench_ext [--rows N>=1000] [--ours-only REPEATS]\n");
        return 2;
    }
    print_load("start");
    Db env;
    // The fixture mounts its data folder at /DATA.
    const std::string path = env.folder() + "/ZHOME/DATA/ext.csv";
    write_file(path, rows);
    SltLocalBackend s(Db::db(), 1, false);
    s.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    const SltReply made = s.run_statement(
        "CREATE TABLE EXT (K INTEGER, V INTEGER, NAME VARCHAR(16)) ORGANIZATION EXTERNAL (DEFAULT DIR '/DATA' "
        "ACCESS PARAMETERS (RECORDS DELIMITED BY X'0a' FIELDS TERMINATED BY ',') LOCATION 'ext.csv')");
    if (!made.ok) fail("ours: CREATE TABLE: " + made.error);
    if (ours_only) {
        for (int i = 0; i < ours_only; ++i) ours(s);
        return 0;
    }
    sqlite3* db = nullptr;
    const std::string lite_path = env.folder() + "/lite.db";
    if (sqlite3_open(lite_path.c_str(), &db) != SQLITE_OK) fail("SQLite: cannot open " + lite_path);
    lite(db, "PRAGMA cache_size = -262144");

    // The first round warms every side and shows the answers alike.
    lite_import(db, path);
    const Answer want{rows, static_cast<int64_t>(rows / 1000) * 499500 + static_cast<int64_t>(rows % 1000) *
                                                                             (rows % 1000 - 1) / 2};
    if (!(ours(s) == want) || !(lite_query(db) == want) || !(plain_loop(path) == want))
        fail("the answers differ");

    std::vector<double> r_ours, r_import, r_query;
    for (int round = 0; round < 3; ++round) {
        const double t_loop = secs([&] { benchmark::DoNotOptimize(plain_loop(path)); });
        const double t_ours = secs([&] { benchmark::DoNotOptimize(ours(s)); });
        const double t_import = secs([&] { lite_import(db, path); });
        const double t_query = secs([&] { benchmark::DoNotOptimize(lite_query(db)); });
        std::printf("round %d: plain loop %.3f s, ours %.3f s, SQLite import %.3f s + queries %.3f s\n", round + 1,
                    t_loop, t_ours, t_import, t_query);
        r_ours.push_back(t_ours / t_loop);
        r_import.push_back((t_import + t_query) / t_loop);
        r_query.push_back(t_query / t_loop);
    }
    std::printf("%d lines, COUNT(*) and SUM(V): median ratio to the plain loop: ours %.2f, SQLite import and queries "
                "%.2f, SQLite queries alone %.2f\n",
                rows, median(r_ours), median(r_import), median(r_query));
    sqlite3_close(db);
    s.run_statement("COMMIT");
    print_load("end");
    return 0;
}
