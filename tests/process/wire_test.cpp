// Clients over TCP against a real server: logins (every wrong credential
// gets the same refusal; malformed logins are closed without a reply),
// statements and errors, the bounds of a request's lengths and counts,
// prefix bytes, requests sent without waiting for replies, a client that
// stops half-way, 200 sessions at once, both listener variants, and a port
// that cannot be bound.
#include <atomic>
#include <thread>

#include "wire_client.h"
#include "zv_proc.h"

using zvp::exit_code;
using zvp::Folder;
using zvp::START_MS;
using zvp::start_listening;
using zvw::Conn;
using zvw::Param;
using zvw::Session;

namespace {

const char* const ADMIN_PASS = "ZOVUDB";

using Replies = std::vector<std::string>;

const std::string ILLEGAL_USER = "F:Illegal user.";

}  // namespace

TEST(Wire, EveryWrongCredentialGetsTheSameRefusal) {
    Folder f;
    pid_t pid = start_listening(f);
    struct Case {
        const char* user;
        const char* pass;
        const char* db;
        const char* answer;
    };
    const Case cases[] = {
        {"ADMIN", ADMIN_PASS, "", "K"},
        {"admin", ADMIN_PASS, "SYSTEM", "K"},
        {"ADMIN", "ZOVUDX", "", ILLEGAL_USER.c_str()},
        {"NOBODY", ADMIN_PASS, "", ILLEGAL_USER.c_str()},
        {"ADMIN", ADMIN_PASS, "SALES", ILLEGAL_USER.c_str()},
    };
    for (const Case& c : cases) {
        Session s(f.port, c.user, c.pass, c.db);
        EXPECT_EQ(s.answer, c.answer) << c.user << " " << c.pass << " " << c.db;
        if (s.answer[0] == 'F') {
            EXPECT_TRUE(s.closed_within(5000)) << c.user;
        }
    }
    EXPECT_NE(f.read("ZVLOG/EVENT.LOG").find("Login failed,open database failed (127.0.0.1)"), std::string::npos)
        << f.read("ZVLOG/EVENT.LOG");
    // Logins that cannot be read as one: closed without a word.
    const std::string malformed[] = {
        std::string("LOGIN USER=A\0", 13),                                       // 15 bytes or fewer
        "LOGIN USER='" + std::string(128, 'A') + "' PASSWORD='x'" + std::string(1, '\0'),  // name of 128 bytes
        zvw::login_text("ADMIN", "").substr(0, 20) + std::string(1, '\0'),      // no password
        "HELO USER='ADMIN' PASSWORD='ZOVUDB'" + std::string(1, '\0'),
        std::string(1100, 'L'),                                                   // over 1023 bytes
    };
    for (const std::string& m : malformed) {
        Conn c(f.port);
        ASSERT_TRUE(c.ok());
        ASSERT_TRUE(c.put(m));
        EXPECT_EQ(c.message(10000), "closed") << m.substr(0, 40);
    }
    // A user name of 127 bytes reaches the credential check.
    Session long_name(f.port, std::string(127, 'A'), ADMIN_PASS);
    EXPECT_EQ(long_name.answer, ILLEGAL_USER);
    EXPECT_TRUE(Session(f.port).in());
    zvp::stop(f, pid);
}

class WireVariant : public ::testing::TestWithParam<bool> {};

TEST_P(WireVariant, StatementsErrorsAndPrefixBytes) {
    Folder f;
    pid_t pid = start_listening(f, GetParam() ? "std_nio = TRUE;\r\n" : "std_nio = FALSE;\r\n");
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    EXPECT_EQ(s.run("BEGIN"), Replies{"K"});
    EXPECT_EQ(s.run("COMMIT"), Replies{"K"});
    EXPECT_EQ(s.run("BEGIN; COMMIT"), Replies{"K"});
    Replies bad = s.run("SELEC 1");
    ASSERT_EQ(bad.size(), 2u);
    EXPECT_EQ(bad[0].rfind("E:[E", 0), 0u) << bad[0];
    EXPECT_EQ(bad[1], "K");
    // Prefix bytes alone are nothing; before a request they are skipped.
    ASSERT_TRUE(s.put(".>>."));
    EXPECT_EQ(s.message(300), "timeout");
    ASSERT_TRUE(s.put("..>" + zvw::request("CHECKPOINT")));
    EXPECT_EQ(s.reply(), Replies{"K"});
    // A request split right after its type byte.
    ASSERT_TRUE(s.put(".?"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(s.put(zvw::request("BEGIN").substr(1)));
    EXPECT_EQ(s.reply(), Replies{"K"});
    // Anything else closes the connection.
    ASSERT_TRUE(s.put("X"));
    EXPECT_TRUE(s.closed_within(5000));
    // A client that closes is forgotten; others go on.
    { Session gone(f.port); ASSERT_TRUE(gone.in()); }
    Session again(f.port);
    ASSERT_TRUE(again.in());
    EXPECT_EQ(again.run("BEGIN"), Replies{"K"});
    zvp::stop(f, pid);
}

// Requests a client sends without waiting for the replies between them,
// whole or cut anywhere, are each answered once, in order: a request whose
// bytes came with the previous one's is never dropped.
TEST_P(WireVariant, RequestsSentTogetherAreAnsweredOnceEachInOrder) {
    Folder f;
    pid_t pid = start_listening(f, GetParam() ? "std_nio = TRUE;\r\n" : "std_nio = FALSE;\r\n");
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    // Even requests succeed, odd ones fail: a lost or repeated request shifts
    // the pattern. Padding makes 40 of them overrun any one receive.
    auto nth = [](int i) {
        return zvw::request((i % 2 ? "SELEC " : "BEGIN ") + std::string(60, ' ') + "-- " + std::to_string(i));
    };
    struct Case {
        const char* what;
        int count;
        std::string gap;  // between two requests
        size_t cut;       // the bytes sent first, then after a pause the rest (0: all at once)
    };
    const Case cases[] = {
        {"two at once", 2, "", 0},
        {"prefix bytes between", 3, "..>", 0},
        {"the second cut after its type byte", 2, "", nth(0).size() + 1},
        {"the second cut in its length", 2, "", nth(0).size() + 3},
        {"forty at once", 40, "", 0},
        {"forty cut in the middle", 40, ".", 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes;
        for (int i = 0; i < c.count; ++i) bytes += (i ? c.gap : "") + nth(i);
        const size_t first = c.cut ? c.cut : bytes.size();
        ASSERT_TRUE(s.put(bytes.substr(0, first)));
        if (first < bytes.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_TRUE(s.put(bytes.substr(first)));
        }
        for (int i = 0; i < c.count; ++i) {
            const Replies r = s.reply(10000);
            if (i % 2 == 0) {
                EXPECT_EQ(r, Replies{"K"}) << "request " << i;
            } else {
                ASSERT_EQ(r.size(), 2u) << "request " << i << ": " << r[0];
                EXPECT_EQ(r[0].rfind("E:[E", 0), 0u) << "request " << i << ": " << r[0];
                EXPECT_EQ(r[1], "K");
            }
        }
        EXPECT_EQ(s.message(300), "timeout");
        EXPECT_EQ(s.run("COMMIT"), Replies{"K"});
    }
    zvp::stop(f, pid);
}

INSTANTIATE_TEST_SUITE_P(Listeners, WireVariant, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Poll" : "Epoll"; });

TEST(Wire, RequestLengthsAndCountsAreCheckedBeforeUse) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in());
    // An empty text: an error at once, nothing more of the request read,
    // and the session stays in step.
    ASSERT_TRUE(s.put("?" + zvw::be32(0)));
    Replies r = s.reply(10000);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NE(r[0].find("[E19196]"), std::string::npos) << r[0];
    EXPECT_NE(r[0].find("262144"), std::string::npos) << r[0];
    EXPECT_EQ(r[1], "K");
    EXPECT_EQ(s.run("BEGIN"), Replies{"K"});
    // The longest text is accepted.
    EXPECT_EQ(s.run("COMMIT" + std::string(262144 - 6, ' ')), Replies{"K"});
    // Parameters of the fixed and the free lengths.
    const std::vector<Param> good = {{5, zvw::be32(7), "a"}, {30, std::string("ab\0\0", 4), ""},
                                     {2, "", ""},           {9, std::string(8, '\1'), ""},
                                     {34, std::string(3000, 'z'), "blob"}, {44, std::string(8, '\2'), ""}};
    EXPECT_EQ(s.run("BEGIN", good), Replies{"K"});

    // Each of these drops its connection: too long a text (after its
    // error), too many parameters, a length the type does not admit, an
    // unknown type.
    {
        ASSERT_TRUE(s.put("?" + zvw::be32(262145)));
        Replies over = s.reply();
        ASSERT_EQ(over.size(), 2u);
        EXPECT_NE(over[0].find("[E19196]"), std::string::npos) << over[0];
        EXPECT_EQ(over[1], "K");
        EXPECT_TRUE(s.closed_within(5000));
    }
    const std::string drops[] = {
        "?" + zvw::be32(5) + "BEGIN" + std::string(1, '\0') + zvw::be32(10001),
        zvw::request("BEGIN", {{2, "ab", ""}}),
        zvw::request("BEGIN", {{7, "1", ""}}),
        zvw::request("BEGIN", {{36, std::string(15, 'x'), ""}}),
        zvw::request("BEGIN", {{33, "", ""}}).substr(0, 21) + zvw::be32(0xFFFFFFF0u),
    };
    for (const std::string& d : drops) {
        Session t(f.port);
        ASSERT_TRUE(t.in());
        ASSERT_TRUE(t.put(d));
        EXPECT_EQ(t.message(10000), "closed") << d.size();
    }
    Session after(f.port);
    ASSERT_TRUE(after.in());
    EXPECT_EQ(after.run("BEGIN"), Replies{"K"});
    zvp::stop(f, pid);
}

TEST(Wire, AClientThatStopsHalfWayIsDroppedWithoutHoldingOthers) {
    Folder f;
    pid_t pid = start_listening(f, "nio_timeout = 2;\r\n");
    Session half(f.port);
    ASSERT_TRUE(half.in());
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(half.put("?" + zvw::be32(100) + "BEG"));
    // Meanwhile others log in and run.
    for (int i = 0; i < 3; ++i) {
        Session other(f.port);
        ASSERT_TRUE(other.in());
        EXPECT_EQ(other.run("BEGIN"), Replies{"K"});
    }
    EXPECT_TRUE(half.closed_within(15000));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    Session after(f.port);
    EXPECT_TRUE(after.in());
    zvp::stop(f, pid);
}

TEST(Wire, TwoHundredSessionsAtOnceGetIdenticalReplies) {
    Folder f;
    pid_t pid = start_listening(f);
    const std::vector<std::string> script = {"BEGIN", "SELEC 1", "COMMIT", "BEGIN; COMMIT", "CHECKPOINT"};
    std::vector<Replies> ref;
    {
        Session s(f.port);
        ASSERT_TRUE(s.in());
        for (const std::string& q : script) ref.push_back(s.run(q));
    }
    constexpr int N = 200;
    std::atomic<int> same{0};
    std::vector<std::string> first_diff(N);
    std::vector<std::thread> threads;
    for (int i = 0; i < N; ++i)
        threads.emplace_back([&, i] {
            Session s(f.port);
            if (!s.in()) {
                first_diff[i] = "login: " + s.answer;
                return;
            }
            for (size_t k = 0; k < script.size(); ++k) {
                Replies r = s.run(script[k]);
                if (r != ref[k]) {
                    first_diff[i] = script[k] + ": " + (r.empty() ? "" : r[0]);
                    return;
                }
            }
            same.fetch_add(1);
        });
    for (auto& t : threads) t.join();
    std::string diffs;
    for (const std::string& d : first_diff)
        if (!d.empty() && diffs.size() < 400) diffs += d + "; ";
    EXPECT_EQ(same.load(), N) << diffs;
    zvp::stop(f, pid);
}

TEST(Wire, APortThatCannotBeBoundStopsTheStartWithStatus3) {
    Folder f;
    int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(f.port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    f.light_setup();
    pid_t pid = f.start({"-console", "-child"});
    EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3) << f.read("console.txt");
    const std::string console = f.read("console.txt");
    EXPECT_NE(console.find("The client port " + std::to_string(f.port) + " cannot be listened on"), std::string::npos)
        << console;
    EXPECT_EQ(console.find("All service started."), std::string::npos) << console;
    ::close(busy);
    // Nothing was laid out: the next start makes the database afresh.
    EXPECT_FALSE(zvp::exists(f.top + "/ZHOME/CTLS/ZOVU1.CTL"));
    pid = f.start({"-console", "-child"});
    EXPECT_TRUE(f.wait_text("console.txt", "Listening at port", START_MS)) << f.read("console.txt");
    zvp::stop(f, pid);
}

// A client that closes its side right after a request: the listener sees the
// end of the stream as soon as the session is idle again, and must not end
// the session while the worker that answered still holds its transaction.
TEST(Wire, ClientsThatCloseRightAfterARequestLeaveTheServerWhole) {
    Folder f;
    pid_t pid = start_listening(f);
    for (int i = 0; i < 150; ++i) {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << i << ": " << s.answer;
        ASSERT_TRUE(s.put(zvw::request("BEGIN")));
        ::shutdown(s.fd, SHUT_WR);
        ASSERT_TRUE(s.closed_within(20000)) << i;
        ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the server ended at " << i << ": " << f.read("console.txt");
    }
    Session after(f.port);
    ASSERT_TRUE(after.in());
    EXPECT_EQ(after.run("BEGIN"), Replies{"K"});
    zvp::stop(f, pid);
}
