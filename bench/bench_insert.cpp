// The bulk load over TCP against PostgreSQL's COPY on the same machine, in
// the same run: both servers started by bench_servers.h, durable commits.
//
//   bench_insert [--rows N] [--per N] [--reps N] [--build DIR]
//
// The same N rows (default a million) of (ID INTEGER, QTY INTEGER, NAME
// VARCHAR(24), PRICE NUMERIC(10,2)) go into a new table on each: ours by
// multi-row INSERT statements of --per rows each (default 1,000) as text,
// then by one multi-row INSERT of --per rows of bound parameters prepared
// once and run N / per times; PostgreSQL by one COPY FROM STDIN of the rows
// as text. Each load is one transaction, timed from its first request to
// the end of its commit, and checked by a count and a sum of the rows.
// Each is repeated --reps times (default 3), the engines alternating, and
// the medians of the times and of each run's ratios printed. Ratios above 1 mean ours is slower.
#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_servers.h"
#include "client/zc_client.h"

namespace {

using namespace zv::client;
using namespace bench_servers;

double secs_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

const char* const CREATE = "CREATE TABLE LOADED (ID INTEGER, QTY INTEGER, NAME VARCHAR(24), PRICE NUMERIC(10,2))";
const char* const CHECK = "SELECT COUNT(*), SUM(QTY), SUM(PRICE) FROM LOADED";

// Row k's values: the name and price vary in length.
struct Row {
    int id, qty;
    std::string name, price;
};
Row row_of(int k) {
    const int q = static_cast<int>((static_cast<int64_t>(k) * 7919) % 1000);
    return Row{k, q, "item " + std::to_string(k % 100003) + (k % 3 ? " blue" : ""),
               std::to_string(k % 10000) + "." + std::to_string(10 + k % 90)};
}

// Rows first .. first + n - 1 as one multi-row INSERT.
std::string insert_text(int first, int n) {
    std::string sql = "INSERT INTO LOADED VALUES ";
    for (int k = first; k < first + n; ++k) {
        const Row r = row_of(k);
        sql += k > first ? ", (" : "(";
        sql += std::to_string(r.id) + ", " + std::to_string(r.qty) + ", '" + r.name + "', " + r.price + ")";
    }
    return sql;
}

std::string insert_marks(int n) {
    std::string sql = "INSERT INTO LOADED VALUES ";
    for (int i = 0; i < n; ++i) sql += i ? ", (?, ?, ?, ?)" : "(?, ?, ?, ?)";
    return sql;
}

// A number's text without the zeros its scale adds: the two servers give a
// sum of NUMERIC(10,2) different scales.
std::string plain(std::string t) {
    if (t.find('.') == std::string::npos) return t;
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    return t;
}

// The check's answer on each side, as text.
std::string expected(int rows) {
    int64_t qty = 0;
    int64_t cents = 0;
    for (int k = 1; k <= rows; ++k) {
        const Row r = row_of(k);
        qty += r.qty;
        cents += static_cast<int64_t>(k % 10000) * 100 + 10 + k % 90;
    }
    return std::to_string(rows) + "|" + std::to_string(qty) + "|" +
           plain(std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100));
}

// A new table on our server loaded in one transaction, by text statements
// or by one prepared statement; seconds, or -1 on a failure.
double load_ours(int port, int rows, int per, bool prepared, const std::string& want) {
    ZcConn* c = connect_ours(port);
    if (!c) return -1;
    ZcResult r;
    std::string err;
    bool ok = ours_ok(c, "SET AUTO COMMIT OFF", &r) && ours_ok(c, CREATE, &r) && ours_ok(c, "COMMIT", &r);
    // The statements are made before the clock starts, as COPY's rows are.
    std::vector<std::string> texts;
    std::vector<std::vector<ZcParam>> params;
    for (int k = 1; ok && k <= rows; k += per) {
        const int n = std::min(per, rows - k + 1);
        if (!prepared) {
            texts.push_back(insert_text(k, n));
            continue;
        }
        if (n != per) return std::fprintf(stderr, "--rows must be a multiple of --per\n"), -1;
        std::vector<ZcParam>& p = params.emplace_back();
        for (int i = k; i < k + n; ++i) {
            const Row w = row_of(i);
            p.push_back(zc_param_int(w.id));
            p.push_back(zc_param_int(w.qty));
            p.push_back(zc_param_text(w.name));
            p.push_back(zc_param_text(w.price));
        }
    }
    if (ok && prepared) {
        ok = zc_prepare(c, "load_rows", insert_marks(per), &r, &err) && r.ok;
        if (!ok) std::fprintf(stderr, "ours: prepare: %s\n", err.empty() ? r.error.c_str() : err.c_str());
    }
    const auto t0 = Clock::now();
    for (const std::string& sql : texts)
        if (!(ok = ok && ours_ok(c, sql, &r))) break;
    for (const auto& p : params) {
        ok = ok && zc_execute(c, "load_rows", p, &r, &err) && r.ok;
        if (!ok) {
            std::fprintf(stderr, "ours: execute: %s\n", err.empty() ? r.error.c_str() : err.c_str());
            break;
        }
    }
    ok = ok && ours_ok(c, "COMMIT", &r);
    const double t = secs_since(t0);
    ok = ok && ours_ok(c, CHECK, &r) && r.rows.size() == 1;
    std::string got;
    for (size_t i = 0; ok && i < r.rows[0].size(); ++i) got += (i ? "|" : "") + plain(zc_value_text(r.columns[i], r.rows[0][i], false));
    if (ok && got != want) {
        std::fprintf(stderr, "ours loaded %s, not %s\n", got.c_str(), want.c_str());
        ok = false;
    }
    ok = ok && ours_ok(c, "DROP TABLE LOADED", &r) && ours_ok(c, "COMMIT", &r);
    zc_close(c);
    delete c;
    return ok ? t : -1;
}

// A new table on PostgreSQL loaded by one COPY in one transaction.
double load_pg(int port, int rows, const std::string& want) {
    PGconn* c = connect_pg(port);
    if (!c) return -1;
    bool ok = pg_ok(c, CREATE, PGRES_COMMAND_OK);
    std::string data;
    for (int k = 1; k <= rows; ++k) {
        const Row r = row_of(k);
        data += std::to_string(r.id) + "\t" + std::to_string(r.qty) + "\t" + r.name + "\t" + r.price + "\n";
    }
    const auto t0 = Clock::now();
    ok = ok && pg_ok(c, "BEGIN", PGRES_COMMAND_OK) && pg_ok(c, "COPY LOADED FROM STDIN", PGRES_COPY_IN);
    // In pieces of about 64 KB, as a client streams a file.
    for (size_t at = 0; ok && at < data.size();) {
        size_t end = std::min(data.size(), at + 65536);
        while (end < data.size() && data[end - 1] != '\n') ++end;
        ok = PQputCopyData(c, data.data() + at, static_cast<int>(end - at)) == 1;
        at = end;
    }
    if (ok) {
        ok = PQputCopyEnd(c, nullptr) == 1;
        PGresult* res = PQgetResult(c);
        ok = ok && PQresultStatus(res) == PGRES_COMMAND_OK;
        if (!ok) std::fprintf(stderr, "PostgreSQL: COPY: %s\n", PQerrorMessage(c));
        PQclear(res);
    }
    ok = ok && pg_ok(c, "COMMIT", PGRES_COMMAND_OK);
    const double t = secs_since(t0);
    PGresult* res = ok ? PQexec(c, CHECK) : nullptr;
    if (res && PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1) {
        const std::string got = std::string(PQgetvalue(res, 0, 0)) + "|" + PQgetvalue(res, 0, 1) + "|" +
                                plain(PQgetvalue(res, 0, 2));
        if (got != want) {
            std::fprintf(stderr, "PostgreSQL loaded %s, not %s\n", got.c_str(), want.c_str());
            ok = false;
        }
    } else {
        ok = false;
    }
    PQclear(res);
    ok = ok && pg_ok(c, "DROP TABLE LOADED", PGRES_COMMAND_OK);
    PQfinish(c);
    return ok ? t : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 1000000, per = 1000, reps = 3;
    std::string build = ZV_BUILD_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows")) rows = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--per")) per = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--build")) build = argv[i + 1];
    }
    if (rows < 1 || rows > 100000000 || per < 1 || per > 10000 || rows % per || reps < 1) {
        std::fprintf(stderr, "usage: bench_insert [--rows N] [--per 1..10000, dividing N] [--reps N>=1] [--build DIR]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    print_load("start");
    const BenchServers servers("bench_insert", build);
    if (!servers.up()) return 1;
    const std::string want = expected(rows);
    std::vector<double> text, prep, pg, text_ratio, prep_ratio;
    for (int rep = 0; rep < reps; ++rep) {
        const double a = load_ours(servers.our_port, rows, per, false, want);
        const double c = load_pg(servers.pg_port, rows, want);
        const double b = load_ours(servers.our_port, rows, per, true, want);
        if (a < 0 || b < 0 || c < 0) return 1;
        text.push_back(a);
        prep.push_back(b);
        pg.push_back(c);
        text_ratio.push_back(a / c);
        prep_ratio.push_back(b / c);
        std::printf("%d rows: ours by INSERTs of %d rows %.3f s, prepared %.3f s; PostgreSQL's COPY %.3f s\n", rows, per,
                    a, b, c);
    }
    std::printf("medians: ours %.3f s, prepared %.3f s, COPY %.3f s; of the runs' ratios: ours/COPY %.2f, "
                "prepared/COPY %.2f\n",
                median(text), median(prep), median(pg), median(text_ratio), median(prep_ratio));
    print_load("end");
    return 0;
}
