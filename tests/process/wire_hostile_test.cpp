// Hostile and careless clients over TCP against a real server: half-sent
// requests hold no task worker, silent connections lock nobody out (they
// are closed at login_timeout, capped at half the session limit, and two
// session slots stay for administrators), a login and a request may come
// in any pieces, and the login packet and password are held to their
// limits to the byte.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "client/zc_client.h"
#include "wire_client.h"
#include "zv_proc.h"

using namespace zv::client;

using zvp::Folder;
using zvp::start_listening;
using zvw::Conn;
using zvw::Session;

namespace {

using Replies = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

const std::string TOO_MANY = "F:The number of connections has reached its limit.";

}  // namespace

// More sessions than task workers each stop half-way through a request: a
// worker never waits for their bytes, so a new login and its requests are
// served at once, and the half-sent ones are dropped at nio_timeout.
TEST(WireHostile, HalfSentRequestsHoldNoWorker) {
    Folder f;
    // One auxiliary worker at most: the pool cannot outgrow the half-sent.
    pid_t pid = start_listening(f, "nio_timeout = 6;\r\nmax_aux_task_thd = 1;\r\n");
    std::vector<std::unique_ptr<Session>> half;
    const std::string pieces[] = {"?", "?" + zvw::be32(100), "?" + zvw::be32(5) + "BEGIN",
                                  zvw::request("BEGIN", {{30, "abc", ""}}).substr(0, 20)};
    for (int i = 0; i < 60; ++i) {
        half.push_back(std::make_unique<Session>(f.port));
        ASSERT_TRUE(half.back()->in()) << i << ": " << half.back()->answer;
        ASSERT_TRUE(half.back()->put(pieces[i % 4]));
    }
    const auto t0 = Clock::now();
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(s.run("BEGIN"), Replies{"K"});
    EXPECT_LT(seconds_since(t0), 3.0) << "served without waiting for a worker";
    std::fprintf(stderr, "DEBUG served after %f\n", seconds_since(t0));
    // The half-sent ones go at nio_timeout, the rest of their request never
    // read as a new one.
    for (auto& h : half) EXPECT_TRUE(h->closed_within(20000));
    EXPECT_GE(seconds_since(t0), 5.0);
    EXPECT_EQ(s.run("COMMIT"), Replies{"K"});
    zvp::stop(f, pid);
}

// Connections that never log in: closed at login_timeout, at most half
// the session limit of them at once (a new one takes the place of the
// oldest), so that a client who logs in is served at once.
TEST(WireHostile, SilentConnectionsLockNobodyOut) {
    Folder f;
    pid_t pid = start_listening(f, "login_timeout = 5;\r\n");
    std::vector<std::unique_ptr<Conn>> silent;
    for (int i = 0; i < 1100; ++i) {
        silent.push_back(std::make_unique<Conn>(f.port));
        ASSERT_TRUE(silent.back()->ok()) << i;
    }
    const auto t0 = Clock::now();
    Session admin(f.port);
    EXPECT_EQ(admin.answer, "K");
    EXPECT_LT(seconds_since(t0), 2.0);
    // At most 511 of them are still open; the others were closed.
    int open = 0;
    for (auto& c : silent) open += c->closed_within(10) ? 0 : 1;
    EXPECT_LE(open, 511);
    EXPECT_GT(open, 0);
    // Those left are closed at login_timeout.
    for (auto& c : silent) EXPECT_TRUE(c->closed_within(15000));
    EXPECT_EQ(admin.run("BEGIN"), Replies{"K"});
    zvp::stop(f, pid);
}

// Two session slots stay for users with the administrator right: when the
// others have filled the rest, a user without it is refused and an
// administrator still logs in.
TEST(WireHostile, TwoSessionSlotsStayForAdministrators) {
    Folder f;
    pid_t pid = start_listening(f);
    std::vector<std::unique_ptr<Session>> guests;
    std::string refused;
    while (guests.size() < 1100) {
        auto g = std::make_unique<Session>(f.port, "GUEST", "ZOVUGUESTS");
        if (!g->in()) {
            refused = g->answer;
            break;
        }
        guests.push_back(std::move(g));
    }
    EXPECT_EQ(guests.size(), 1021u);
    EXPECT_EQ(refused, TOO_MANY);
    {
        Session admin1(f.port), admin2(f.port);
        EXPECT_TRUE(admin1.in()) << admin1.answer;
        EXPECT_TRUE(admin2.in()) << admin2.answer;
        Session admin3(f.port);
        EXPECT_EQ(admin3.answer, TOO_MANY);
        EXPECT_EQ(admin1.run("BEGIN"), Replies{"K"});
    }
    // A slot given back is a guest's again once two stay free (and once the
    // server has seen the closes).
    guests.pop_back();
    EXPECT_TRUE(zvp::wait_until([&] { return Session(f.port, "GUEST", "ZOVUGUESTS").in(); }, 20000));
    zvp::stop(f, pid);
}

// A login and the requests after it arrive in whatever pieces TCP makes of
// them: split anywhere, or the first request in the same write as the
// login, in clear and through the session cipher.
TEST(WireHostile, LoginsAndRequestsMayComeInAnyPieces) {
    Folder f;
    pid_t pid = start_listening(f);
    const std::string login = zvw::login_text("ADMIN", "ZOVUDB");
    for (size_t cut : {size_t{1}, size_t{5}, size_t{16}, login.size() - 1}) {
        Conn c(f.port);
        ASSERT_TRUE(c.put(login.substr(0, cut)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(c.put(login.substr(cut)));
        EXPECT_EQ(c.message(10000), "K") << cut;
        EXPECT_EQ(c.run("BEGIN"), Replies{"K"}) << cut;
    }
    {
        Conn c(f.port);
        ASSERT_TRUE(c.put(login + zvw::request("BEGIN") + zvw::request("SELEC 1")));
        EXPECT_EQ(c.message(10000), "K");
        EXPECT_EQ(c.reply(10000), Replies{"K"});
        const Replies bad = c.reply(10000);
        ASSERT_EQ(bad.size(), 2u);
        EXPECT_EQ(bad[0].rfind("E:[E", 0), 0u) << bad[0];
    }
    // An enciphered login packet that ends (the client closes its side)
    // before it could hold a key and a text is refused in clear.
    {
        Conn c(f.port);
        ASSERT_TRUE(c.put("~ssl~"));
        ASSERT_EQ(c.take(64, 10000).size(), 64u);
        ASSERT_TRUE(c.put(std::string(39, 'c')));
        ::shutdown(c.fd, SHUT_WR);
        EXPECT_EQ(c.message(10000), "F:Illegal user.");
    }
    // Through the cipher: our client writes to a relay that passes its bytes
    // on a few at a time.
    for (bool cipher : {false, true}) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        Conn server(f.port);
        ASSERT_TRUE(server.ok());
        std::atomic<bool> done{false};
        std::thread up([&] {
            char b[7];
            for (ssize_t n; (n = ::recv(pair[1], b, sizeof b, 0)) > 0;) {
                server.put(std::string(b, static_cast<size_t>(n)));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ::shutdown(server.fd, SHUT_WR);
        });
        std::thread down([&] {
            char b[4096];
            for (ssize_t n; (n = ::recv(server.fd, b, sizeof b, 0)) > 0;) ::send(pair[1], b, static_cast<size_t>(n), 0);
            done = true;
            ::shutdown(pair[1], SHUT_WR);
        });
        ZcConfig cfg;
        cfg.user = "ADMIN";
        cfg.password = "ZOVUDB";
        cfg.cipher = cipher;
        cfg.timeout_ms = 20000;
        ZcConn conn;
        std::string err;
        const bool in = zc_login_on(pair[0], cfg, &conn, &err);
        EXPECT_TRUE(in) << cipher << ": " << err;
        ZcResult r;
        if (in) {
            EXPECT_TRUE(zc_query(&conn, "SELECT 'a b c', 42", &r, &err)) << err;
            ASSERT_EQ(r.rows.size(), 1u);
            EXPECT_EQ(r.rows[0][0].bytes, "a b c");
        }
        zc_close(&conn);
        up.join();
        down.join();
        ::close(pair[1]);
    }
    zvp::stop(f, pid);
}

// The login packet holds at most 1023 bytes and the password at most 127:
// one byte more closes the connection without a word; at the limit the
// login reaches the credential check.
TEST(WireHostile, TheLoginPacketAndThePasswordAreHeldToTheirLimits) {
    Folder f;
    pid_t pid = start_listening(f);
    auto login_of_size = [](size_t size) {
        std::string t = zvw::login_text("ADMIN", "NOTIT", "", "FILLER='");
        t.pop_back();
        t += std::string(size - t.size() - 2, 'x') + "'" + std::string(1, '\0');
        return t;
    };
    struct Case {
        std::string packet;
        const char* answer;
    };
    const Case cases[] = {
        {login_of_size(1023), "F:Illegal user."},
        {login_of_size(1024), "closed"},
        {zvw::login_text("ADMIN", std::string(127, 'p')), "F:Illegal user."},
        {zvw::login_text("ADMIN", std::string(128, 'p')), "closed"},
        {zvw::login_text("ADMIN", std::string(126, 'p') + "\xC3\xA9"), "closed"},  // 128 bytes of UTF-8
    };
    for (const Case& c : cases) {
        Conn conn(f.port);
        ASSERT_TRUE(conn.put(c.packet));
        EXPECT_EQ(conn.message(10000), c.answer) << c.packet.size();
    }
    Session after(f.port);
    EXPECT_TRUE(after.in()) << after.answer;
    zvp::stop(f, pid);
}
