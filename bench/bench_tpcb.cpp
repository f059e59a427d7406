// A TPC-B-like mix over TCP against PostgreSQL on the same machine, in the
// same run: both servers started as bench_wire starts them (bench_servers.h),
// each filled with the same four tables at the given scale and checkpointed,
// then the same transaction timed on each, the engines alternating. The
// checkpoint after the fill is there for fairness: ours checkpoints on its
// own during a large load, and both engines log the first change of a
// block after a checkpoint with the block's whole image; without one on
// PostgreSQL's side only ours logged those images (four fifths of its log
// bytes in the first runs).
//
//   bench_tpcb [--clients N] [--scale N] [--seconds N] [--reps N] [--build DIR]
//
// The tables at scale s: BRANCHES (s rows), TELLERS (10 s), ACCOUNTS
// (100000 s), HISTORY (empty), the layout of the usual bank benchmark. Each
// client, on its own connection with its statements prepared once, runs
// transactions for --seconds: with aid, tid, bid and delta drawn at random
// as that benchmark draws them,
//   UPDATE ACCOUNTS SET ABALANCE = ABALANCE + delta WHERE AID = aid
//   SELECT ABALANCE FROM ACCOUNTS WHERE AID = aid
//   UPDATE TELLERS SET TBALANCE = TBALANCE + delta WHERE TID = tid
//   UPDATE BRANCHES SET BBALANCE = BBALANCE + delta WHERE BID = bid
//   INSERT INTO HISTORY VALUES (tid, bid, aid, delta, CURRENT_TIMESTAMP)
//   COMMIT
// (our session runs with auto-commit off, so the first statement opens the
// transaction; PostgreSQL's BEGIN is sent with it: six round trips on each).
// A transaction that fails is rolled back and counted, not timed. The
// figures are committed transactions per second over all clients, the 99th
// percentile of one transaction's time and the mean time of each request
// (where the time goes: waits for row locks show in the UPDATEs, for the
// log's sync in COMMIT), and, where perf may count them, the futex calls,
// file syncs, context switches, system calls and processor time of the
// server's processes per committed transaction; the engines take turns going first. After the runs the
// balances of each table and the deltas in HISTORY must sum to the same
// total on each engine, which checks that no committed update was lost.
#include <libpq-fe.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>

#include "bench_main.h"
#include "bench_servers.h"
#include "client/zc_client.h"

using namespace zv::client;

namespace {

using namespace bench_servers;

struct Figures {
    double per_second = 0;
    double p99_us = 0;
    long failed = 0;       // transactions rolled back after an error
    double step_us[6] = {};  // mean time of each request of a committed transaction
    KernelCounts kernel;     // the server's, over the timed runs
    double committed = 0;    // over the timed runs
};

// One draw of the transaction's values.
struct Draw {
    int aid, tid, bid, delta;
};

Draw draw(std::mt19937& rng, int scale) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    return {pick(1, 100000 * scale), pick(1, 10 * scale), pick(1, scale), pick(-5000, 5000)};
}

const char* const TX_SQL[5] = {
    "UPDATE ACCOUNTS SET ABALANCE = ABALANCE + {delta} WHERE AID = {aid}",
    "SELECT ABALANCE FROM ACCOUNTS WHERE AID = {aid}",
    "UPDATE TELLERS SET TBALANCE = TBALANCE + {delta} WHERE TID = {tid}",
    "UPDATE BRANCHES SET BBALANCE = BBALANCE + {delta} WHERE BID = {bid}",
    "INSERT INTO HISTORY (TID, BID, AID, DELTA, MTIME) VALUES ({tid}, {bid}, {aid}, {delta}, CURRENT_TIMESTAMP)",
};

// TX_SQL[i] with its fields as parameters in the engine's marks ("?" or
// "$n"), and the fields in the order they are bound.
std::string with_marks(const char* sql, bool numbered, std::vector<std::string>* order) {
    std::string out;
    for (const char* p = sql; *p;) {
        if (*p != '{') {
            out += *p++;
            continue;
        }
        const char* e = std::strchr(p, '}');
        order->emplace_back(p + 1, e);
        out += numbered ? "$" + std::to_string(order->size()) : std::string("?");
        p = e + 1;
    }
    return out;
}

int field(const Draw& d, const std::string& name) {
    return name == "aid" ? d.aid : name == "tid" ? d.tid : name == "bid" ? d.bid : d.delta;
}

// One client's connection on one engine: its prepared statements, and one
// transaction run with a draw (true when it committed).
struct Client {
    bool lost = false;  // the connection failed: the run stops
    double step_us[6] = {};  // summed over committed transactions: the five statements, COMMIT
    long committed = 0;
    virtual ~Client() = default;
    virtual bool transaction(const Draw& d) = 0;
    void clear_steps() {
        std::fill(step_us, step_us + 6, 0.0);
        committed = 0;
    }
    void add_steps(const double* us) {
        for (int i = 0; i < 6; ++i) step_us[i] += us[i];
        ++committed;
    }
};

struct OurClient : Client {
    ZcConn* conn = nullptr;
    std::vector<std::string> order[5];
    ~OurClient() override {
        if (!conn) return;
        zc_close(conn);
        delete conn;
    }
    bool open(int port) {
        if (!(conn = connect_ours(port))) return false;
        ZcResult r;
        std::string err;
        if (!ours_ok(conn, "SET AUTO COMMIT OFF", &r)) return false;
        for (int i = 0; i < 5; ++i)
            if (!zc_prepare(conn, "tx" + std::to_string(i), with_marks(TX_SQL[i], false, &order[i]), &r, &err) || !r.ok) {
                std::fprintf(stderr, "ours: prepare: %s\n", err.empty() ? r.error.c_str() : err.c_str());
                return false;
            }
        return true;
    }
    bool transaction(const Draw& d) override {
        ZcResult r;
        std::string err;
        double us[6];
        auto t = Clock::now();
        auto lap = [&](int i) {
            const auto n = Clock::now();
            us[i] = std::chrono::duration<double, std::micro>(n - t).count();
            t = n;
        };
        for (int i = 0; i < 5; ++i) {
            std::vector<ZcParam> ps;
            for (const auto& f : order[i]) ps.push_back(zc_param_int(field(d, f)));
            if (!zc_execute(conn, "tx" + std::to_string(i), ps, &r, &err)) {
                lost = true;
                return false;
            }
            if (!r.ok || (i == 1 && r.rows.size() != 1)) {
                zc_query(conn, "ROLLBACK", &r, &err);
                return false;
            }
            lap(i);
        }
        if (!zc_query(conn, "COMMIT", &r, &err)) {
            lost = true;
            return false;
        }
        lap(5);
        if (r.ok) add_steps(us);
        return r.ok;
    }
};

struct PgClient : Client {
    PGconn* conn = nullptr;
    std::vector<std::string> order[5];
    ~PgClient() override {
        if (conn) PQfinish(conn);
    }
    bool open(int port) {
        if (!(conn = connect_pg(port))) return false;
        for (int i = 0; i < 5; ++i) {
            const std::string sql = with_marks(TX_SQL[i], true, &order[i]);
            PGresult* p = PQprepare(conn, ("tx" + std::to_string(i)).c_str(), sql.c_str(), 0, nullptr);
            const bool ok = PQresultStatus(p) == PGRES_COMMAND_OK;
            PQclear(p);
            if (!ok) {
                std::fprintf(stderr, "PostgreSQL: prepare: %s\n", PQerrorMessage(conn));
                return false;
            }
        }
        return true;
    }
    // BEGIN goes out with the first statement, in one write, so that a
    // transaction takes as many round trips as ours (whose first statement
    // opens it): six.
    bool transaction(const Draw& d) override {
        double us[6];
        auto t = Clock::now();
        auto lap = [&](int i) {
            const auto n = Clock::now();
            us[i] = std::chrono::duration<double, std::micro>(n - t).count();
            t = n;
        };
        bool ok = true;
        for (int i = 0; i < 5 && ok; ++i) {
            std::vector<std::string> vals;
            for (const auto& f : order[i]) vals.push_back(std::to_string(field(d, f)));
            std::vector<const char*> ptrs;
            for (const auto& v : vals) ptrs.push_back(v.c_str());
            const std::string name = "tx" + std::to_string(i);
            const int n = static_cast<int>(ptrs.size());
            ok = i == 0 ? begin_with(name.c_str(), n, ptrs.data())
                        : answered(i, PQexecPrepared(conn, name.c_str(), n, ptrs.data(), nullptr, nullptr, 0));
            lap(i);
        }
        PGresult* r = PQexec(conn, ok ? "COMMIT" : "ROLLBACK");
        ok = ok && PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        lap(5);
        lost = PQstatus(conn) != CONNECTION_OK;
        if (ok) add_steps(us);
        return ok;
    }
    // Whether r, cleared here, is a good answer to statement i.
    static bool answered(int i, PGresult* r) {
        const bool ok = i == 1 ? PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1
                               : PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        return ok;
    }
    // BEGIN and statement 0 sent together in a pipeline and answered
    // together; true when both succeeded.
    bool begin_with(const char* name, int n, const char* const* vals) {
        if (!PQenterPipelineMode(conn)) return false;
        const bool sent = PQsendQueryParams(conn, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) &&
                          PQsendQueryPrepared(conn, name, n, vals, nullptr, nullptr, 0) && PQpipelineSync(conn);
        // Each statement's answer ends with a null; the pipeline's end comes
        // last.
        bool ok = sent;
        for (int k = 0; k < 2 && sent; ++k) {
            PGresult* r = PQgetResult(conn);
            if (!r) return false;  // the connection is lost
            ok = answered(0, r) && ok;
            while ((r = PQgetResult(conn))) PQclear(r);
        }
        PGresult* end = PQgetResult(conn);
        ok = ok && PQresultStatus(end) == PGRES_PIPELINE_SYNC;
        PQclear(end);
        return PQexitPipelineMode(conn) && ok;
    }
};

// clients connections made by open run transactions for secs seconds, the
// kernel events of the server's processes (pids, asked once the clients are
// connected) counted meanwhile; false when a connection could not be made
// or was lost, or nothing committed.
bool mix_loop(const std::function<Client*()>& open, const std::function<std::vector<pid_t>()>& pids, int clients,
              int scale, double secs, Figures* out) {
    std::vector<std::unique_ptr<Client>> conns;
    for (int i = 0; i < clients; ++i) {
        conns.emplace_back(open());
        if (!conns.back()) return false;
    }
    std::vector<std::vector<double>> lat(clients);
    std::atomic<long> failed{0};
    std::atomic<int> ready{0}, lost{0};
    std::atomic<bool> go{false}, stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            std::mt19937 rng(std::random_device{}());
            for (int w = 0; w < 20; ++w) conns[i]->transaction(draw(rng, scale));
            conns[i]->clear_steps();  // the warm-up left out
            ++ready;
            while (!go) std::this_thread::yield();
            while (!stop && !conns[i]->lost) {
                const Draw d = draw(rng, scale);
                const auto a = Clock::now();
                if (conns[i]->transaction(d))
                    lat[i].push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
                else
                    ++failed;
            }
            if (conns[i]->lost) ++lost;
        });
    while (ready < clients) std::this_thread::yield();
    PerfStat perf;
    perf.start(pids(), "/tmp/zv_bench_tpcb_perf_" + std::to_string(::getpid()) + ".txt");
    const auto t0 = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(secs));
    stop = true;
    for (auto& t : threads) t.join();
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    out->kernel = perf.stop();
    std::vector<double> all;
    for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
    if (lost > 0) std::fprintf(stderr, "%d connections failed\n", lost.load());
    if (all.empty() || lost > 0) return false;
    std::sort(all.begin(), all.end());
    out->per_second = static_cast<double>(all.size()) / took;
    out->p99_us = all[all.size() * 99 / 100];
    out->committed = static_cast<double>(all.size());
    out->failed = failed;
    long n = 0;
    for (const auto& c : conns) n += c->committed;
    for (int s = 0; s < 6; ++s) {
        for (const auto& c : conns) out->step_us[s] += c->step_us[s];
        out->step_us[s] /= static_cast<double>(n);
    }
    return true;
}

const char* const CREATE_SQL[4] = {
    "CREATE TABLE BRANCHES (BID INTEGER PRIMARY KEY, BBALANCE INTEGER, FILLER CHAR(88))",
    "CREATE TABLE TELLERS (TID INTEGER PRIMARY KEY, BID INTEGER, TBALANCE INTEGER, FILLER CHAR(84))",
    "CREATE TABLE ACCOUNTS (AID INTEGER PRIMARY KEY, BID INTEGER, ABALANCE INTEGER, FILLER CHAR(84))",
    "CREATE TABLE HISTORY (TID INTEGER, BID INTEGER, AID INTEGER, DELTA INTEGER, MTIME TIMESTAMP, FILLER CHAR(22))",
};

// The totals the check compares: balances of ACCOUNTS, TELLERS, BRANCHES
// and the deltas of HISTORY.
const char* const SUM_SQL =
    "SELECT (SELECT SUM(ABALANCE) FROM ACCOUNTS), (SELECT SUM(TBALANCE) FROM TELLERS), "
    "(SELECT SUM(BBALANCE) FROM BRANCHES), (SELECT SUM(DELTA) FROM HISTORY)";

// Rows first..last of a table in one multi-row INSERT.
std::string insert_rows(const char* table, int first, int last, int per_branch, const char* filler) {
    std::string sql = std::string("INSERT INTO ") + table + " VALUES ";
    for (int k = first; k <= last; ++k) {
        sql += k > first ? ",(" : "(";
        sql += std::to_string(k) + ",";
        if (per_branch) sql += std::to_string((k - 1) / per_branch + 1) + ",";
        sql += std::string("0,") + filler + ")";
    }
    return sql;
}

bool fill_ours(int port, int scale) {
    ZcConn* c = connect_ours(port);
    if (!c) return false;
    ZcResult r;
    bool ok = ours_ok(c, "SET AUTO COMMIT OFF", &r);
    for (const char* sql : CREATE_SQL) ok = ok && ours_ok(c, sql, &r);
    ok = ok && ours_ok(c, insert_rows("BRANCHES", 1, scale, 0, "NULL"), &r) &&
         ours_ok(c, insert_rows("TELLERS", 1, 10 * scale, 10, "NULL"), &r);
    for (int k = 1; ok && k <= 100000 * scale; k += 1000)
        ok = ours_ok(c, insert_rows("ACCOUNTS", k, k + 999, 100000, "''"), &r);
    ok = ok && ours_ok(c, "COMMIT", &r) && ours_ok(c, "SELECT COUNT(*) FROM ACCOUNTS", &r) && r.rows.size() == 1 &&
         r.rows[0][0].bytes == std::to_string(100000 * scale) && ours_ok(c, "CHECKPOINT", &r);
    zc_close(c);
    delete c;
    return ok;
}

bool fill_pg(int port, int scale) {
    PGconn* c = connect_pg(port);
    if (!c) return false;
    bool ok = true;
    for (const char* sql : CREATE_SQL) ok = ok && pg_ok(c, sql, PGRES_COMMAND_OK);
    const std::string s = std::to_string(scale);
    ok = ok && pg_ok(c, "INSERT INTO BRANCHES SELECT g, 0 FROM generate_series(1, " + s + ") g", PGRES_COMMAND_OK) &&
         pg_ok(c, "INSERT INTO TELLERS SELECT g, (g - 1) / 10 + 1, 0 FROM generate_series(1, " + s + " * 10) g",
               PGRES_COMMAND_OK) &&
         pg_ok(c, "INSERT INTO ACCOUNTS SELECT g, (g - 1) / 100000 + 1, 0, '' FROM generate_series(1, " + s + " * 100000) g",
               PGRES_COMMAND_OK) &&
         pg_ok(c, "VACUUM ANALYZE", PGRES_COMMAND_OK) && pg_ok(c, "CHECKPOINT", PGRES_COMMAND_OK);
    PQfinish(c);
    return ok;
}

// The four totals as text, or empty when the query failed.
std::vector<std::string> sums_ours(int port) {
    std::vector<std::string> out;
    ZcConn* c = connect_ours(port);
    if (!c) return out;
    ZcResult r;
    if (ours_ok(c, SUM_SQL, &r) && r.rows.size() == 1)
        for (size_t i = 0; i < r.rows[0].size(); ++i) out.push_back(zc_value_text(r.columns[i], r.rows[0][i], false));
    zc_close(c);
    delete c;
    return out;
}

std::vector<std::string> sums_pg(int port) {
    std::vector<std::string> out;
    PGconn* c = connect_pg(port);
    if (!c) return out;
    PGresult* r = PQexec(c, SUM_SQL);
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
        for (int i = 0; i < PQnfields(r); ++i) out.push_back(PQgetisnull(r, 0, i) ? "0" : PQgetvalue(r, 0, i));
    PQclear(r);
    PQfinish(c);
    return out;
}

// The totals agree with each other (and none is missing).
bool balanced(const char* who, const std::vector<std::string>& s) {
    const bool ok = s.size() == 4 && s[0] == s[1] && s[1] == s[2] && s[2] == s[3];
    std::printf("%s totals (accounts, tellers, branches, history):", who);
    for (const auto& v : s) std::printf(" %s", v.c_str());
    std::printf(ok ? " - equal\n" : " - NOT EQUAL\n");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int clients = 8, scale = 10, reps = 3;
    double secs = 20;
    std::string build = ZV_BUILD_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--clients")) clients = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--scale")) scale = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seconds")) secs = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--build")) build = argv[i + 1];
    }
    if (clients < 1 || scale < 1 || scale > 1000 || !(secs > 0) || reps < 1) {
        std::fprintf(stderr, "usage: bench_tpcb [--clients N>=1] [--scale 1..1000] [--seconds S>0] [--reps N>=1] "
                             "[--build DIR]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    print_load("start");
    const BenchServers servers("bench_tpcb", build);
    const int our_port = servers.our_port, pg_port = servers.pg_port;
    int rc = servers.up() ? 0 : 1;
    if (rc == 0) {
        const auto t0 = Clock::now();
        const bool ours_filled = fill_ours(our_port, scale);
        const double ours_fill = std::chrono::duration<double>(Clock::now() - t0).count();
        const auto t1 = Clock::now();
        const bool pg_filled = ours_filled && fill_pg(pg_port, scale);
        const double pg_fill = std::chrono::duration<double>(Clock::now() - t1).count();
        if (!pg_filled) {
            std::fprintf(stderr, "the tables could not be filled\n");
            rc = 1;
        } else {
            std::printf("filled at scale %d: ours %.1f s, PostgreSQL %.1f s\n", scale, ours_fill, pg_fill);
        }
    }
    std::vector<double> ours_rate, pg_rate, ours_p99, pg_p99, ratio;
    for (int rep = 0; rep < reps && rc == 0; ++rep) {
        Figures a, b;
        const auto run_ours = [&] {
            return mix_loop(
                [&]() -> Client* {
                    auto* c = new OurClient;
                    if (c->open(our_port)) return c;
                    delete c;
                    return nullptr;
                },
                [&] { return with_children(servers.pid); }, clients, scale, secs, &a);
        };
        const auto run_pg = [&] {
            return mix_loop(
                [&]() -> Client* {
                    auto* c = new PgClient;
                    if (c->open(pg_port)) return c;
                    delete c;
                    return nullptr;
                },
                [&] { return pg_pids(servers.dir + "/pgtop"); }, clients, scale, secs, &b);
        };
        // Either goes first in turn, so that neither always meets the
        // other's leftovers (dirty blocks, a checkpoint under way).
        const bool ok = rep % 2 == 0 ? run_ours() && run_pg() : run_pg() && run_ours();
        if (!ok) {
            std::fprintf(stderr, "a run failed\n");
            rc = 1;
            break;
        }
        std::printf("mix at scale %d, %d clients, %.0f s: ours %.0f tx/s p99 %.0f us (%ld failed); "
                    "PostgreSQL %.0f tx/s p99 %.0f us (%ld failed)\n",
                    scale, clients, secs, a.per_second, a.p99_us, a.failed, b.per_second, b.p99_us, b.failed);
        for (const auto* f : {&a, &b})
            std::printf("  %s mean us per request: UPDATE ACCOUNTS %.0f, SELECT %.0f, UPDATE TELLERS %.0f, "
                        "UPDATE BRANCHES %.0f, INSERT %.0f, COMMIT %.0f\n",
                        f == &a ? "ours" : "PostgreSQL", f->step_us[0], f->step_us[1], f->step_us[2], f->step_us[3],
                        f->step_us[4], f->step_us[5]);
        for (const auto* f : {&a, &b})
            if (f->kernel.ok)
                std::printf("  %s per transaction: %.2f futex calls, %.2f file syncs, %.2f context switches, "
                            "%.2f system calls, %.1f us of processor\n",
                            f == &a ? "ours" : "PostgreSQL", f->kernel.futex / f->committed,
                            f->kernel.syncs / f->committed, f->kernel.switches / f->committed,
                            f->kernel.syscalls / f->committed, f->kernel.cpu_ms * 1000 / f->committed);
        ours_rate.push_back(a.per_second);
        pg_rate.push_back(b.per_second);
        ours_p99.push_back(a.p99_us);
        pg_p99.push_back(b.p99_us);
        ratio.push_back(a.per_second / b.per_second);
    }
    if (rc == 0) {
        std::printf("median over %d: ours %.0f tx/s p99 %.0f us; PostgreSQL %.0f tx/s p99 %.0f us; "
                    "transactions per second ours/PostgreSQL %.2f\n",
                    reps, median(ours_rate), median(ours_p99), median(pg_rate), median(pg_p99), median(ratio));
        if (!balanced("ours", sums_ours(our_port)) || !balanced("PostgreSQL", sums_pg(pg_port))) rc = 1;
    }
    print_load("end");
    return rc;
}
