// The byte-level client's waits (process/wire_client.h): a signal that cuts
// a wait short (the fuzzer's timer does, every half minute) must not read
// as a time-out; the client waits on for what is left of its time.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "wire_client.h"

namespace {

void ignore_wake(int) {}

// A loopback listener on a free port.
struct WaitListener {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    WaitListener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~WaitListener() { ::close(fd); }
};

TEST(WireClientWait, ASignalDuringAWaitIsNoTimeOut) {
    struct sigaction act {}, old{};
    act.sa_handler = ignore_wake;  // no SA_RESTART: the wait returns EINTR
    sigemptyset(&act.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &act, &old), 0);
    struct Case {
        const char* what;
        bool close;  // the peer closes instead of answering
    } cases[] = {{"a reply", false}, {"a close", true}};
    for (const Case& c : cases) {
        WaitListener l;
        ASSERT_NE(l.port, 0);
        zvw::Conn conn(l.port);
        ASSERT_TRUE(conn.ok());
        const int peer = ::accept(l.fd, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        const pthread_t waiter = pthread_self();
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            pthread_kill(waiter, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (c.close) ::close(peer);
            else EXPECT_EQ(::write(peer, "K", 1), 1);
        });
        if (c.close) EXPECT_TRUE(conn.closed_within(5000)) << c.what;
        else EXPECT_EQ(conn.message(5000), "K") << c.what;
        other.join();
        if (!c.close) ::close(peer);
    }
    ::sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
