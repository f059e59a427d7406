// Starting the two servers a TCP benchmark compares, each on a free
// loopback port in a folder of the run: our server (its program copied from
// the build) and a PostgreSQL 15 cluster made by initdb, both with durable
// commits, and the logins and statements the benchmarks run on them.
// PostgreSQL refuses to run as root: as root its programs run as the user
// "postgres" (runuser), which owns its folder.
#pragma once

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
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/zc_client.h"
#include "free_port.h"

namespace bench_servers {

using Clock = std::chrono::steady_clock;

using ::free_port;

inline int run(const std::string& cmd) {
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool wait_for(const std::function<bool()>& ok, int ms) {
    for (const auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end;) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ok();
}

// Our server in dir, at port; the pid, or -1.
inline pid_t start_ours(const std::string& build, const std::string& dir, int port) {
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

inline void stop_ours(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// A connection to our server at port as ADMIN (password from ZVPASSWORD);
// null, said on stderr, when the login fails.
inline ZcConn* connect_ours(int port) {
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

// Runs sql on our server into r; false, said on stderr, on a failure.
inline bool ours_ok(ZcConn* c, const std::string& sql, ZcResult* r) {
    std::string err;
    if (zc_query(c, sql, r, &err) && r->ok) return true;
    std::fprintf(stderr, "ours: %s: %s\n", sql.substr(0, 120).c_str(), err.empty() ? r->error.c_str() : err.c_str());
    return false;
}

// Runs a PostgreSQL program as the user that may run it.
inline std::string as_pg(const std::string& cmd) { return ::geteuid() == 0 ? "runuser -u postgres -- " + cmd : cmd; }

inline const char* PG_BIN = "/usr/lib/postgresql/15/bin";

inline bool start_pg(const std::string& dir, int port) {
    const std::string data = dir + "/pg";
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
    const std::string opts = "-p " + std::to_string(port) + " -k '" + data + "' -c listen_addresses=127.0.0.1 -c max_connections=100";
    if (run(as_pg(std::string(PG_BIN) + "/pg_ctl -w -D '" + data + "' -l '" + data + "/log.txt' -o \"" + opts +
                  "\" start > /dev/null")) != 0) {
        std::fprintf(stderr, "PostgreSQL did not start:\n%s\n", slurp(data + "/log.txt").c_str());
        return false;
    }
    return true;
}

inline void stop_pg(const std::string& dir) {
    run(as_pg(std::string(PG_BIN) + "/pg_ctl -w -m fast -D '" + dir + "/pg' stop > /dev/null"));
}

// Both servers of a run, in a new folder under /tmp named for the bench:
// ours and a PostgreSQL cluster, each on a free port. When it goes, both
// are stopped and the folder removed.
struct BenchServers {
    std::string dir;
    pid_t pid = -1;
    bool pg = false;
    int our_port = 0;
    int pg_port = 0;

    BenchServers(const char* name, const std::string& build) {
        std::string tmpl = std::string("/tmp/zv_") + name + "_XXXXXX";
        if (!::mkdtemp(tmpl.data())) return;
        dir = tmpl;
        ::chmod(dir.c_str(), 0755);
        our_port = free_port();
        pid = start_ours(build, dir + "/zv", our_port);
        ::mkdir((dir + "/pgtop").c_str(), 0700);
        pg_port = free_port();
        pg = pid > 0 && start_pg(dir + "/pgtop", pg_port);
    }
    ~BenchServers() {
        if (pg) stop_pg(dir + "/pgtop");
        if (pid > 0) stop_ours(pid);
        if (!dir.empty()) run("rm -rf '" + dir + "'");
    }
    bool up() const { return pid > 0 && pg; }
    BenchServers(const BenchServers&) = delete;
    BenchServers& operator=(const BenchServers&) = delete;
};

// A connection to the PostgreSQL cluster at port as the user "bench"; null,
// said on stderr, when the login fails.
inline PGconn* connect_pg(int port) {
    const std::string info = "host=127.0.0.1 port=" + std::to_string(port) + " user=bench dbname=postgres";
    PGconn* c = PQconnectdb(info.c_str());
    if (PQstatus(c) == CONNECTION_OK) return c;
    std::fprintf(stderr, "PostgreSQL login failed: %s\n", PQerrorMessage(c));
    PQfinish(c);
    return nullptr;
}

// Runs sql on PostgreSQL; false, said on stderr, unless it ends in want.
inline bool pg_ok(PGconn* c, const std::string& sql, ExecStatusType want) {
    PGresult* r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == want;
    if (!ok) std::fprintf(stderr, "PostgreSQL: %s: %s\n", sql.substr(0, 120).c_str(), PQerrorMessage(c));
    PQclear(r);
    return ok;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace bench_servers
