// A loopback port free at the moment of asking, for the servers that tests
// and benchmarks start. It lies outside the kernel's ephemeral range: a port
// from that range can be handed to any connecting socket (a test's client,
// another test's server child) between the asking and the server's bind.
// The search starts at a place of its own for each process and call, so
// parallel test programs seldom try the same port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

// The first port of the kernel's ephemeral range (32768 when unreadable).
inline int ephemeral_low() {
    int low = 32768, high = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
        std::fclose(f);
    }
    return low;
}

// Whether port can be bound on loopback now.
inline bool port_is_free(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

inline int free_port() {
    // Ports from 10000 up to the ephemeral range; a range too small for
    // that leaves the kernel's choice.
    constexpr int FIRST = 10000;
    const int span = ephemeral_low() - FIRST;
    static std::atomic<unsigned> calls{0};
    if (span >= 1000) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        const unsigned seed = static_cast<unsigned>(::getpid()) * 7919u + static_cast<unsigned>(now) +
                              calls.fetch_add(1) * 104729u;
        for (int i = 0; i < 200; ++i) {
            const int port = FIRST + static_cast<int>((seed + static_cast<unsigned>(i) * 613u) % span);
            if (port_is_free(port)) return port;
        }
    }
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
