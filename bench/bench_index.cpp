// Index work over TCP against PostgreSQL on the same machine, in the same
// run: our server and a PostgreSQL 15 cluster made by initdb, each started
// on a free loopback port in a temporary folder, both with durable
// commits.
//
//   bench_index [--rows N] [--reps N] [--build DIR]
//
// The bulk load with a primary key: one connection runs N single-row
// INSERTs of a statement prepared once with two bound parameters into a
// new table (K INTEGER PRIMARY KEY, V INTEGER), keys ascending, all in one
// transaction, then commits; the figure is the time from the first INSERT
// to the end of the commit. Then CREATE INDEX on V (values spread over
// the rows, few repeats) over those N rows, timed from the request to its
// answer. A count of the rows and a count through a range of V check each
// engine's work. Each is repeated --reps times (default 1), the engines
// alternating, and the median ratios printed.
//
// PostgreSQL refuses to run as root: as root its programs run as the user
// "postgres" (runuser), which owns its folder.
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "client/zc_client.h"

namespace {

using Clock = std::chrono::steady_clock;

int free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0) ::close(s);
    return port;
}

int run(const std::string& cmd) {
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool wait_for(const std::function<bool()>& ok, int ms) {
    for (const auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end;) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ok();
}

double secs_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// V of key k: spread over the rows, few repeats.
int v_of(int k) { return static_cast<int>((static_cast<int64_t>(k) * 7919) % 1000003); }

// --- Our server -----------------------------------------------------------------

pid_t start_ours(const std::string& build, const std::string& dir, int port) {
    ::mkdir(dir.c_str(), 0700);
    ::mkdir((dir + "/bin").c_str(), 0700);
    ::mkdir((dir + "/SETUP").c_str(), 0700);
    if (run("cp '" + build + "/src/zovu' '" + dir + "/bin/zovu'") != 0) return -1;
    std::ofstream(dir + "/SETUP/zovu.ini") << "port = " << port << ";\n";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string out = dir + "/console.txt", d = "-D" + dir, prog = dir + "/bin/zovu";
        FILE* f = std::freopen(out.c_str(), "w", stdout);
        if (f) ::dup2(::fileno(stdout), 2);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        ::execl(prog.c_str(), prog.c_str(), "-console", d.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (!wait_for([&] { return slurp(dir + "/console.txt").find("Listening at port") != std::string::npos; }, 120000)) {
        std::fprintf(stderr, "our server did not start:\n%s\n", slurp(dir + "/console.txt").c_str());
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

ZcConn* connect_ours(int port) {
    ZcConfig cfg;
    cfg.port = port;
    cfg.user = "ADMIN";
    const char* pw = std::getenv("ZVPASSWORD");
    cfg.password = pw ? pw : "ZOVUDB";
    auto* c = new ZcConn;
    std::string err;
    if (zc_connect(cfg, c, &err)) return c;
    std::fprintf(stderr, "our login failed: %s\n", err.c_str());
    delete c;
    return nullptr;
}

bool ours_ok(ZcConn* c, const std::string& sql, ZcResult* r) {
    std::string err;
    if (zc_query(c, sql, r, &err) && r->ok) return true;
    std::fprintf(stderr, "ours: %s: %s\n", sql.c_str(), err.empty() ? r->error.c_str() : err.c_str());
    return false;
}

bool ours_count(ZcConn* c, const std::string& sql, long want) {
    ZcResult r;
    if (!ours_ok(c, sql, &r)) return false;
    if (r.rows.size() == 1 && r.rows[0][0].bytes == std::to_string(want)) return true;
    std::fprintf(stderr, "ours: %s: not %ld\n", sql.c_str(), want);
    return false;
}

// The load and the index build on table t; false on a failure.
bool work_ours(int port, const std::string& t, int n, double* load, double* index) {
    ZcConn* c = connect_ours(port);
    if (!c) return false;
    ZcResult r;
    std::string err;
    bool ok = ours_ok(c, "CREATE TABLE " + t + " (K INTEGER PRIMARY KEY, V INTEGER)", &r) &&
              ours_ok(c, "SET AUTO COMMIT OFF", &r);
    if (ok && (!zc_prepare(c, "ins", "INSERT INTO " + t + " VALUES (?, ?)", &r, &err) || !r.ok)) {
        std::fprintf(stderr, "ours: prepare: %s\n", err.empty() ? r.error.c_str() : err.c_str());
        ok = false;
    }
    auto t0 = Clock::now();
    for (int k = 0; k < n && ok; ++k) {
        ok = zc_execute(c, "ins", {zc_param_int(k), zc_param_int(v_of(k))}, &r, &err) && r.ok;
        if (!ok) std::fprintf(stderr, "ours: insert %d: %s\n", k, err.empty() ? r.error.c_str() : err.c_str());
    }
    ok = ok && ours_ok(c, "COMMIT", &r);
    *load = secs_since(t0);
    t0 = Clock::now();
    ok = ok && ours_ok(c, "CREATE INDEX " + t + "_V ON " + t + " (V)", &r) && ours_ok(c, "COMMIT", &r);
    *index = secs_since(t0);
    ok = ok && ours_count(c, "SELECT COUNT(*) FROM " + t, n);
    long in_range = 0;
    for (int k = 0; k < n; ++k) in_range += v_of(k) < 1000;
    ok = ok && ours_count(c, "SELECT COUNT(*) FROM " + t + " WHERE V < 1000", in_range);
    zc_close(c);
    delete c;
    return ok;
}

// --- PostgreSQL -----------------------------------------------------------------

std::string as_pg(const std::string& cmd) { return ::geteuid() == 0 ? "runuser -u postgres -- " + cmd : cmd; }

const char* PG_BIN = "/usr/lib/postgresql/15/bin";

bool start_pg(const std::string& dir, int port) {
    const std::string data = dir + "/pg";
    ::mkdir(dir.c_str(), 0700);
    ::mkdir(data.c_str(), 0700);
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw || ::chown(dir.c_str(), pw->pw_uid, pw->pw_gid) != 0 || ::chown(data.c_str(), pw->pw_uid, pw->pw_gid) != 0)
            return false;
    }
    if (run(as_pg(std::string(PG_BIN) + "/initdb -A trust -U bench -D '" + data + "' > '" + dir + "/initdb.txt' 2>&1")) != 0) {
        std::fprintf(stderr, "initdb failed:\n%s\n", slurp(dir + "/initdb.txt").c_str());
        return false;
    }
    const std::string opts = "-p " + std::to_string(port) + " -k '" + data + "' -c listen_addresses=127.0.0.1";
    if (run(as_pg(std::string(PG_BIN) + "/pg_ctl -w -D '" + data + "' -l '" + data + "/log.txt' -o \"" + opts +
                  "\" start > /dev/null")) != 0) {
        std::fprintf(stderr, "PostgreSQL did not start:\n%s\n", slurp(data + "/log.txt").c_str());
        return false;
    }
    return true;
}

void stop_pg(const std::string& dir) {
    run(as_pg(std::string(PG_BIN) + "/pg_ctl -w -m fast -D '" + dir + "/pg' stop > /dev/null"));
}

bool pg_ok(PGconn* c, const std::string& sql, ExecStatusType want) {
    PGresult* r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == want;
    if (!ok) std::fprintf(stderr, "PostgreSQL: %s: %s\n", sql.c_str(), PQerrorMessage(c));
    PQclear(r);
    return ok;
}

bool pg_count(PGconn* c, const std::string& sql, long want) {
    PGresult* r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && std::to_string(want) == PQgetvalue(r, 0, 0);
    if (!ok) std::fprintf(stderr, "PostgreSQL: %s: not %ld\n", sql.c_str(), want);
    PQclear(r);
    return ok;
}

bool work_pg(int port, const std::string& t, int n, double* load, double* index) {
    const std::string info = "host=127.0.0.1 port=" + std::to_string(port) + " user=bench dbname=postgres";
    PGconn* c = PQconnectdb(info.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        std::fprintf(stderr, "PostgreSQL login failed: %s\n", PQerrorMessage(c));
        PQfinish(c);
        return false;
    }
    bool ok = pg_ok(c, "CREATE TABLE " + t + " (K INTEGER PRIMARY KEY, V INTEGER)", PGRES_COMMAND_OK);
    if (ok) {
        PGresult* p = PQprepare(c, "ins", ("INSERT INTO " + t + " VALUES ($1, $2)").c_str(), 2, nullptr);
        ok = PQresultStatus(p) == PGRES_COMMAND_OK;
        PQclear(p);
    }
    auto t0 = Clock::now();
    ok = ok && pg_ok(c, "BEGIN", PGRES_COMMAND_OK);
    for (int k = 0; k < n && ok; ++k) {
        const std::string a = std::to_string(k), b = std::to_string(v_of(k));
        const char* vals[2] = {a.c_str(), b.c_str()};
        PGresult* r = PQexecPrepared(c, "ins", 2, vals, nullptr, nullptr, 0);
        ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
    }
    ok = ok && pg_ok(c, "COMMIT", PGRES_COMMAND_OK);
    *load = secs_since(t0);
    t0 = Clock::now();
    ok = ok && pg_ok(c, "CREATE INDEX " + t + "_V ON " + t + " (V)", PGRES_COMMAND_OK);
    *index = secs_since(t0);
    ok = ok && pg_count(c, "SELECT COUNT(*) FROM " + t, n);
    long in_range = 0;
    for (int k = 0; k < n; ++k) in_range += v_of(k) < 1000;
    ok = ok && pg_count(c, "SELECT COUNT(*) FROM " + t + " WHERE V < 1000", in_range);
    PQfinish(c);
    return ok;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 1000000, reps = 1;
    std::string build = ZV_BUILD_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows")) rows = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--build")) build = argv[i + 1];
    }
    if (rows < 1 || reps < 1) {
        std::fprintf(stderr, "usage: bench_index [--rows N>=1] [--reps N>=1] [--build DIR]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    print_load("start");
    char tmpl[] = "/tmp/zv_bench_index_XXXXXX";
    const char* top = ::mkdtemp(tmpl);
    if (!top) return 1;
    const std::string dir = top;
    ::chmod(top, 0755);
    const int our_port = free_port();
    const pid_t pid = start_ours(build, dir + "/zv", our_port);
    const int pg_port = free_port();
    const bool pg = pid > 0 && start_pg(dir + "/pgtop", pg_port);
    int rc = pid > 0 && pg ? 0 : 1;
    std::vector<double> load_ratio, index_ratio;
    for (int rep = 0; rep < reps && rc == 0; ++rep) {
        const std::string t = "BI" + std::to_string(rep);
        double la = 0, ia = 0, lb = 0, ib = 0;
        if (!work_ours(our_port, t, rows, &la, &ia) || !work_pg(pg_port, t, rows, &lb, &ib)) {
            rc = 1;
            break;
        }
        std::printf("load of %d rows with a primary key, one transaction: ours %.2f s (%.0f rows/s); PostgreSQL "
                    "%.2f s (%.0f rows/s)\n",
                    rows, la, rows / la, lb, rows / lb);
        std::printf("CREATE INDEX on %d rows: ours %.2f s; PostgreSQL %.2f s\n", rows, ia, ib);
        load_ratio.push_back(la / lb);
        index_ratio.push_back(ia / ib);
    }
    if (rc == 0)
        std::printf("median over %d: load time ours/PostgreSQL %.2f; CREATE INDEX time ours/PostgreSQL %.2f "
                    "(below 1 is faster)\n",
                    reps, median(load_ratio), median(index_ratio));
    if (pg) stop_pg(dir + "/pgtop");
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    run("rm -rf '" + dir + "'");
    print_load("end");
    return rc;
}
