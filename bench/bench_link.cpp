// Reading a table of another server through a database link, against the
// same rows read straight from that server by our own client:
//
//   bench_link [--rows N] [--reps N] [--build DIR]
//
// Two of our servers run on loopback ports, pinned to the same processors
// (half of those this program may use), with the same buffer pool and
// durable commits. The peer holds a table of N rows (K INTEGER, V INTEGER,
// S a short text); the other server has a link to it. Each repetition
// times, the two sides alternating and taking turns going first, the same
// statement and the same rows reaching our client library:
//
// - through the link: SELECT * FROM T@PEER sent to the server with the
//   link, which reads every row of the peer over its link connection and
//   sends it on to the client;
// - straight: SELECT * FROM T sent to the peer.
//
// Every connection is enciphered (a link always is), so both clients pay
// the same cipher. The figure is rows per second; the median of the ratios
// link / straight is printed (1 is as fast; the goal is at least 1/1.2).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_servers.h"
#include "client/zc_client.h"

using namespace zv::client;
using namespace bench_servers;

namespace {

bool load_peer(ZcConn* c, int rows) {
    ZcResult r;
    bool ok = ours_ok(c, "CREATE TABLE T (K INTEGER, V INTEGER, S VARCHAR(20))", &r) &&
              ours_ok(c, "SET AUTO COMMIT OFF", &r);
    const auto t0 = Clock::now();
    for (int k = 0; ok && k < rows; k += 1000) {
        std::string sql = "INSERT INTO T VALUES ";
        for (int i = k; i < std::min(rows, k + 1000); ++i)
            sql += (i > k ? ",(" : "(") + std::to_string(i) + "," + std::to_string(i % 1000) + ",'row " +
                   std::to_string(i) + "')";
        ok = ours_ok(c, sql, &r);
    }
    ok = ok && ours_ok(c, "COMMIT", &r) && ours_ok(c, "SET AUTO COMMIT ON", &r);
    if (ok) std::printf("loaded %d rows in %.1f s\n", rows, std::chrono::duration<double>(Clock::now() - t0).count());
    return ok;
}

// The seconds one SELECT * of every row took; -1 when it failed or gave
// other rows (their count and the sum of V are checked).
double time_read(ZcConn* c, const std::string& sql, int rows, const std::string& sum) {
    ZcResult r;
    const auto t0 = Clock::now();
    if (!ours_ok(c, sql, &r)) return -1;
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    long long total = 0;
    for (const auto& row : r.rows) total += std::atoll(row[1].bytes.c_str());
    if (r.rows.size() != static_cast<size_t>(rows) || std::to_string(total) != sum) {
        std::fprintf(stderr, "%s gave other rows\n", sql.c_str());
        return -1;
    }
    return s;
}

// A client connection enciphered, as every link's is.
ZcConn* connect_enciphered(int port) {
    ZcConfig cfg;
    cfg.port = port;
    cfg.user = "ADMIN";
    const char* pw = std::getenv("ZVPASSWORD");
    cfg.password = pw ? pw : "ZOVUDB";
    cfg.cipher = true;
    auto* c = new ZcConn;
    std::string err;
    if (zc_connect(cfg, c, &err)) return c;
    std::fprintf(stderr, "our login failed: %s\n", err.c_str());
    delete c;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 1000000, reps = 3;
    std::string build = ZV_BUILD_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows")) rows = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--build")) build = argv[i + 1];
    }
    if (rows < 1 || reps < 1) {
        std::fprintf(stderr, "usage: bench_link [--rows N] [--reps N] [--build DIR]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    print_load("start");
    std::string dir = "/tmp/zv_bench_link_XXXXXX";
    if (!::mkdtemp(dir.data())) return 1;
    const std::string cpus = server_cpus();
    const int peer_port = free_port();
    const pid_t peer = start_ours(build, dir + "/peer", peer_port, cpus);
    const int port = peer > 0 ? free_port() : 0;
    const pid_t local = peer > 0 ? start_ours(build, dir + "/local", port, cpus) : -1;
    int rc = 1;
    ZcConn* pc = local > 0 ? connect_enciphered(peer_port) : nullptr;
    ZcConn* lc = pc ? connect_enciphered(port) : nullptr;
    if (lc) {
        pin_clients(cpus);
        ZcResult r;
        // The sum of V = K % 1000 over K = 0 .. rows - 1.
        long long sum = 0;
        for (int k = 0; k < rows; ++k) sum += k % 1000;
        const char* pw = std::getenv("ZVPASSWORD");
        if (load_peer(pc, rows) &&
            ours_ok(lc, "CREATE DATABASE LINK PEER CONNECT TO 'SYSTEM@127.0.0.1:" + std::to_string(peer_port) +
                            "' USER ADMIN IDENTIFIED BY '" + (pw ? pw : "ZOVUDB") + "'", &r)) {
            rc = 0;
            std::vector<double> ratios;
            for (int rep = 0; rep < reps && rc == 0; ++rep) {
                double link_s = 0, client_s = 0;
                for (int j = 0; j < 2; ++j) {
                    if ((rep + j) % 2 == 0) link_s = time_read(lc, "SELECT * FROM T@PEER", rows, std::to_string(sum));
                    else client_s = time_read(pc, "SELECT * FROM T", rows, std::to_string(sum));
                }
                if (link_s < 0 || client_s < 0) {
                    rc = 1;
                    break;
                }
                std::printf("%d rows: through the link %.0f rows/s, straight %.0f rows/s\n", rows, rows / link_s,
                            rows / client_s);
                ratios.push_back(client_s / link_s);
            }
            if (rc == 0) std::printf("median over %d: link/straight rows per second %.2f (goal >= 0.83)\n", reps, median(ratios));
        }
    }
    for (ZcConn* c : {lc, pc})
        if (c) {
            zc_close(c);
            delete c;
        }
    if (local > 0) stop_ours(local);
    if (peer > 0) stop_ours(peer);
    run("rm -rf '" + dir + "'");
    print_load("end");
    return rc;
}
