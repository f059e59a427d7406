// Starting the two servers a TCP benchmark compares, each on a free
// loopback port in a folder of the run: our server (its program copied from
// the build) and a PostgreSQL 15 cluster made by initdb, both with durable
// commits, and the logins and statements the benchmarks run on them.
// PostgreSQL refuses to run as root: as root its programs run as the user
// "postgres" (runuser), which owns its folder.
//
// So that neither side has an edge the other lacks, both get the same
// buffer pool (BUFF_MB: our data_buff_mem, PostgreSQL's shared_buffers) and
// both run pinned to the same processors, half of those this program may
// use (ZV_BENCH_CPUS, a list as taskset takes it, chooses others); the
// benchmark's clients then run on the other half (pin_clients).
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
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

// Both servers' buffer pool, in megabytes.
constexpr int BUFF_MB = 256;

// The processors of the servers as taskset takes them ("0-3" or "0,2,5"):
// ZV_BENCH_CPUS, else the first half of those this program may use.
inline std::string server_cpus() {
    // The list goes into a command line: digits, commas and dashes only.
    if (const char* e = std::getenv("ZV_BENCH_CPUS"); e && *e) {
        if (std::strspn(e, "0123456789,-") == std::strlen(e)) return e;
        std::fprintf(stderr, "ZV_BENCH_CPUS is not a list of processors: %s\n", e);
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return "";
    std::vector<int> mine;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) mine.push_back(i);
    if (mine.size() < 2) return "";
    std::string out;
    for (size_t i = 0; i < mine.size() / 2; ++i) out += (i ? "," : "") + std::to_string(mine[i]);
    return out;
}

// The set of a list as server_cpus gives it (numbers and ranges).
inline cpu_set_t cpu_list_set(const std::string& list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::stringstream in(list);
    for (std::string part; std::getline(in, part, ',');) {
        const size_t dash = part.find('-');
        const int lo = std::atoi(part.c_str()), hi = dash == std::string::npos ? lo : std::atoi(part.c_str() + dash + 1);
        for (int i = lo; i <= hi && i < CPU_SETSIZE; ++i)
            if (i >= 0) CPU_SET(i, &set);
    }
    return set;
}

// Pins the calling program's threads (the clients, made after) to the
// processors it may use that the servers do not; said on stdout.
inline void pin_clients(const std::string& server_list) {
    cpu_set_t mine, servers = cpu_list_set(server_list), rest;
    CPU_ZERO(&rest);
    if (server_list.empty() || ::sched_getaffinity(0, sizeof mine, &mine) != 0) return;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &mine) && !CPU_ISSET(i, &servers)) CPU_SET(i, &rest);
    if (CPU_COUNT(&rest) > 0) ::sched_setaffinity(0, sizeof rest, &rest);
    std::printf("servers on processors %s, clients on %d others\n", server_list.c_str(), CPU_COUNT(&rest));
}

inline bool wait_for(const std::function<bool()>& ok, int ms) {
    for (const auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end;) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ok();
}

// Our server in dir, at port, on the processors cpus (all when empty),
// with the settings more added to its setup file; the pid, or -1.
inline pid_t start_ours(const std::string& build, const std::string& dir, int port, const std::string& cpus = "",
                        const std::string& more = "") {
    ::mkdir(dir.c_str(), 0700);
    ::mkdir((dir + "/bin").c_str(), 0700);
    ::mkdir((dir + "/SETUP").c_str(), 0700);
    if (run("cp '" + build + "/src/zovu' '" + dir + "/bin/zovu'") != 0) return -1;
    std::ofstream(dir + "/SETUP/zovu.ini") << "port = " << port << ";\ndata_buff_mem = " << BUFF_MB << ";\n" << more;
    const cpu_set_t set = cpu_list_set(cpus);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!cpus.empty() && ::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(127);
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
inline zv::client::ZcConn* connect_ours(int port) {
    zv::client::ZcConfig cfg;
    cfg.port = port;
    cfg.user = "ADMIN";
    const char* pw = std::getenv("ZVPASSWORD");
    cfg.password = pw ? pw : "ZOVUDB";
    auto* c = new zv::client::ZcConn;
    std::string err;
    if (zc_connect(cfg, c, &err)) return c;
    std::fprintf(stderr, "our login failed: %s\n", err.c_str());
    delete c;
    return nullptr;
}

// Runs sql on our server into r; false, said on stderr, on a failure.
inline bool ours_ok(zv::client::ZcConn* c, const std::string& sql, zv::client::ZcResult* r) {
    std::string err;
    if (zc_query(c, sql, r, &err) && r->ok) return true;
    std::fprintf(stderr, "ours: %s: %s\n", sql.substr(0, 120).c_str(), err.empty() ? r->error.c_str() : err.c_str());
    return false;
}

// Runs a PostgreSQL program as the user that may run it.
inline std::string as_pg(const std::string& cmd) { return ::geteuid() == 0 ? "runuser -u postgres -- " + cmd : cmd; }

inline const char* PG_BIN = "/usr/lib/postgresql/15/bin";

// A PostgreSQL cluster in dir, at port, on the processors cpus (all when
// empty).
inline bool start_pg(const std::string& dir, int port, const std::string& cpus = "") {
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
    const std::string opts = "-p " + std::to_string(port) + " -k '" + data +
                             "' -c listen_addresses=127.0.0.1 -c max_connections=100 -c shared_buffers=" +
                             std::to_string(BUFF_MB) + "MB";
    // The server pg_ctl starts inherits the processors.
    const std::string pin = cpus.empty() ? "" : "taskset -c " + cpus + " ";
    if (run(pin + as_pg(std::string(PG_BIN) + "/pg_ctl -w -D '" + data + "' -l '" + data + "/log.txt' -o \"" + opts +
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
// ours and a PostgreSQL cluster, each on a free port and both on the
// processors server_cpus gives, the caller's threads moved to the others.
// When it goes, both are stopped and the folder removed.
struct BenchServers {
    std::string dir;
    pid_t pid = -1;
    bool pg = false;
    int our_port = 0;
    int pg_port = 0;
    std::string cpus = server_cpus();

    BenchServers(const char* name, const std::string& build) {
        std::string tmpl = std::string("/tmp/zv_") + name + "_XXXXXX";
        if (!::mkdtemp(tmpl.data())) return;
        dir = tmpl;
        ::chmod(dir.c_str(), 0755);
        our_port = free_port();
        pid = start_ours(build, dir + "/zv", our_port, cpus);
        ::mkdir((dir + "/pgtop").c_str(), 0700);
        pg_port = free_port();
        pg = pid > 0 && start_pg(dir + "/pgtop", pg_port, cpus);
        if (up()) pin_clients(cpus);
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

// The process main and its children: a server's processes (ours is a
// watchdog and the server it forks; PostgreSQL's one per connection).
inline std::vector<pid_t> with_children(pid_t main) {
    std::vector<pid_t> out;
    if (main <= 0) return out;
    out.push_back(main);
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (const dirent* e = ::readdir(proc)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
        // pid (name) state ppid: the name may hold spaces, the last ')' ends it.
        const size_t close = stat.rfind(')');
        int ppid = 0;
        if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 && ppid == main)
            out.push_back(pid);
    }
    ::closedir(proc);
    return out;
}

// PostgreSQL's processes in the cluster of a BenchServers (dir + "/pgtop").
inline std::vector<pid_t> pg_pids(const std::string& top) {
    return with_children(static_cast<pid_t>(std::atoi(slurp(top + "/pg/postmaster.pid").c_str())));
}

// Kernel events of a set of processes counted by perf stat from start to
// stop: futex calls, file syncs (fsync and fdatasync), context switches,
// system calls of every kind, and the processor time the processes took
// (task-clock, in ms): what each request costs, which a loaded machine
// moves far less than the rate. Counts are what load does not move, unlike times: the evidence
// for a change of how requests wait. Without perf (or its rights) ok stays
// false.
struct KernelCounts {
    bool ok = false;
    double futex = 0, syncs = 0, switches = 0, syscalls = 0, cpu_ms = 0;
};

struct PerfStat {
    pid_t perf = -1;
    std::string out;

    void start(const std::vector<pid_t>& pids, const std::string& file) {
        if (pids.empty() || ::access("/usr/bin/perf", X_OK) != 0) return;
        out = file;
        // Every thread by its id: perf stat -p leaves some threads of a
        // process with many uncounted.
        std::string list;
        for (const pid_t p : pids) {
            DIR* task = ::opendir(("/proc/" + std::to_string(p) + "/task").c_str());
            if (!task) continue;
            while (const dirent* e = ::readdir(task))
                if (std::atoi(e->d_name) > 0) list += (list.empty() ? "" : ",") + std::string(e->d_name);
            ::closedir(task);
        }
        perf = ::fork();
        if (perf == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, 2);
            ::execl("/usr/bin/perf", "perf", "stat", "-x,", "-o", file.c_str(), "-e",
                    "syscalls:sys_enter_futex,syscalls:sys_enter_fsync,syscalls:sys_enter_fdatasync,context-switches,"
                    "raw_syscalls:sys_enter,task-clock",
                    "-t", list.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // perf counts only once it has attached.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    KernelCounts stop() {
        KernelCounts k;
        if (perf <= 0) return k;
        ::kill(perf, SIGINT);
        int st = 0;
        ::waitpid(perf, &st, 0);
        perf = -1;
        std::stringstream in(slurp(out));
        ::unlink(out.c_str());
        int seen = 0;
        for (std::string line; std::getline(in, line);) {
            double n = 0;
            if (line.empty() || line[0] == '#' || std::sscanf(line.c_str(), "%lf", &n) != 1) continue;
            ++seen;
            if (line.find("raw_syscalls") != std::string::npos) k.syscalls += n;
            else if (line.find("task-clock") != std::string::npos) k.cpu_ms += n;
            else if (line.find("futex") != std::string::npos) k.futex += n;
            else if (line.find("sync") != std::string::npos) k.syncs += n;
            else if (line.find("context-switches") != std::string::npos) k.switches += n;
        }
        k.ok = seen == 6;
        return k;
    }
};

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace bench_servers
