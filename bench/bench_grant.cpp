// The cost of the privilege check over TCP: the same point select run by
// the table's owner (ADMIN, whom the check lets through at once) and by
// GUEST, who holds SELECT on the table by a grant (found in the shared
// privilege cache, after GUEST's own entry and PUBLIC's), on one server
// started for the run in a temporary folder.
//
//   bench_grant [--rows N] [--queries N] [--reps N] [--build DIR]
//
// Each side runs --queries point selects "SELECT V FROM ADMIN.PT WHERE K =
// k" on one connection, keys drawn at random, in two forms: as text, each one
// parsed, planned and so checked again, and as a statement prepared once
// and executed, whose kept plan is checked only against the count of
// rights taken back since it was made. A run interleaves the sides in
// slices of a twentieth of the queries, each side going first in turn, so
// that a change of the machine's load falls on both; runs are repeated
// --reps times (default 3) and the figure is the median ratio of the
// granted user's time to the owner's (1.00: the check costs nothing). The
// load average is printed at the start and the end.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_servers.h"

using namespace zv::client;
using namespace bench_servers;

namespace {

// Named with the schema, so that both users resolve the name alike.
const char* POINT_SQL = "SELECT V FROM ADMIN.PT WHERE K = ";

ZcConn* login(int port, const char* user, const char* password) {
    ZcConfig cfg;
    cfg.port = port;
    cfg.user = user;
    cfg.password = password;
    auto* c = new ZcConn;
    std::string err;
    if (zc_connect(cfg, c, &err)) return c;
    std::fprintf(stderr, "login of %s failed: %s\n", user, err.c_str());
    delete c;
    return nullptr;
}

bool fill(ZcConn* c, int n) {
    ZcResult r;
    bool ok = ours_ok(c, "CREATE TABLE PT (K INTEGER PRIMARY KEY, V INTEGER)", &r) &&
              ours_ok(c, "SET AUTO COMMIT OFF", &r);
    for (int k = 0; ok && k < n; k += 1000) {
        std::string sql = "INSERT INTO PT VALUES ";
        for (int i = k; i < std::min(n, k + 1000); ++i)
            sql += (i > k ? ",(" : "(") + std::to_string(i) + "," + std::to_string(i % 1000) + ")";
        ok = ours_ok(c, sql, &r);
    }
    return ok && ours_ok(c, "COMMIT", &r) && ours_ok(c, "SET AUTO COMMIT ON", &r) &&
           ours_ok(c, "GRANT SELECT ON PT TO GUEST", &r);
}

// Seconds for n point selects on c; negative when one failed.
double timed(ZcConn* c, bool prepared, int n, int rows, std::mt19937& rng) {
    std::uniform_int_distribution<int> key(0, rows - 1);
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        ZcResult r;
        std::string err;
        const int k = key(rng);
        const bool ok = prepared ? zc_execute(c, "pt_sel", {zc_param_int(k)}, &r, &err)
                                 : zc_query(c, POINT_SQL + std::to_string(k), &r, &err);
        if (!ok || !r.ok || r.rows.size() != 1) {
            std::fprintf(stderr, "point select failed: %s\n", err.empty() ? r.error.c_str() : err.c_str());
            return -1;
        }
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 100000, queries = 20000, reps = 3;
    std::string build = ZV_BUILD_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows")) rows = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--queries")) queries = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--build")) build = argv[i + 1];
    }
    if (rows < 1 || queries < 100 || reps < 1) {
        std::fprintf(stderr, "usage: bench_grant [--rows N>=1] [--queries N>=100] [--reps N>=1] [--build DIR]\n");
        return 2;
    }
    print_load("start");
    char tmpl[] = "/tmp/bench_grant_XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::string top = tmpl;
    const std::string cpus = server_cpus();
    const int port = free_port();
    const pid_t pid = start_ours(build, top + "/ours", port, cpus);
    int rc = pid > 0 ? 0 : 1;
    pin_clients(cpus);
    ZcConn* owner = rc == 0 ? login(port, "ADMIN", "ZOVUDB") : nullptr;
    ZcConn* granted = owner ? login(port, "GUEST", "ZOVUGUESTS") : nullptr;
    if (!owner || !granted || !fill(owner, rows)) rc = 1;
    for (ZcConn* c : {owner, granted}) {
        ZcResult r;
        std::string err;
        if (rc == 0 && (!zc_prepare(c, "pt_sel", std::string(POINT_SQL) + "?", &r, &err) || !r.ok)) {
            std::fprintf(stderr, "prepare: %s\n", err.empty() ? r.error.c_str() : err.c_str());
            rc = 1;
        }
    }
    std::mt19937 rng(7);
    for (bool prepared : {false, true}) {
        if (rc != 0) break;
        // A first untimed run of each warms the caches and the plans.
        timed(owner, prepared, queries / 10, rows, rng);
        timed(granted, prepared, queries / 10, rows, rng);
        std::vector<double> ratios;
        for (int rep = 0; rep < reps && rc == 0; ++rep) {
            constexpr int SLICES = 20;
            double t_owner = 0, t_granted = 0;
            for (int slice = 0; slice < SLICES && rc == 0; ++slice) {
                ZcConn* first = slice % 2 ? granted : owner;
                ZcConn* second = slice % 2 ? owner : granted;
                const double a = timed(first, prepared, queries / SLICES, rows, rng);
                const double b = timed(second, prepared, queries / SLICES, rows, rng);
                if (a <= 0 || b <= 0) rc = 1;
                t_owner += first == owner ? a : b;
                t_granted += first == owner ? b : a;
            }
            if (rc != 0) break;
            ratios.push_back(t_granted / t_owner);
            std::printf("%s rep %d: owner %.3f s, granted %.3f s (%d queries), ratio %.4f\n",
                        prepared ? "prepared" : "text", rep, t_owner, t_granted, queries, ratios.back());
        }
        if (rc == 0)
            std::printf("%s point select, granted user / owner: median ratio %.4f\n", prepared ? "prepared" : "text",
                        median(ratios));
    }
    for (ZcConn* c : {owner, granted})
        if (c) {
            zc_close(c);
            delete c;
        }
    if (pid > 0) stop_ours(pid);
    run("rm -rf '" + top + "'");
    print_load("end");
    return rc;
}
