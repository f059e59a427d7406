// A loopback port for the servers that tests and benchmarks start, free at
// the moment of asking and reserved for this process until it ends. It lies
// outside the kernel's ephemeral range: a port from that range can be handed
// to any connecting socket (a test's client, another test's server child)
// between the asking and the server's bind. The reservation is a lock on a
// file named for the port in a folder every test program shares: a port
// free now may be chosen by another test program before this one's server
// binds it, unless each takes only ports that none other holds. The lock
// ends with the process that took it, so the ports of ended programs are
// free again. The search starts at a place of its own for each process and
// call, so parallel test programs seldom try the same port.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

// The first port of the kernel's ephemeral range (32768 when unreadable).
inline int ephemeral_low() {
    int low = 32768, high = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
        std::fclose(f);
    }
    return low;
}

// Whether port can be bound now on every address, as the servers bind it.
inline bool port_is_free(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// Reserves port for this process until it ends; false when any process,
// this one included, holds it already. The folder of the locks is the same
// for every test program whatever its TMPDIR, and open to every user. The
// descriptor is kept open, and closed on exec: the lock is this process's,
// not its server children's.
inline bool reserve_port(int port) {
    const char* const dir = "/tmp/zv_ports";
    if (::mkdir(dir, 0777) == 0) ::chmod(dir, 0777);
    const std::string path = std::string(dir) + "/" + std::to_string(port);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    int r;
    do r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0) ::close(fd);
    return r == 0;
}

// A port from 10000 up to the ephemeral range that can be bound now and is
// reserved by this call, searched in an order that seed sets; 0 when there
// is none (or the range is too small for a search).
inline int pick_free_port(unsigned seed) {
    constexpr int FIRST = 10000;
    const int span = ephemeral_low() - FIRST;
    if (span < 1000) return 0;
    for (int i = 0; i < 200; ++i) {
        const int port = FIRST + static_cast<int>((seed + static_cast<unsigned>(i) * 613u) % static_cast<unsigned>(span));
        if (port_is_free(port) && reserve_port(port)) return port;
    }
    return 0;
}

// A port that can be bound now, reserved for this process: from the search
// above, else the kernel's choice.
inline int free_port() {
    static std::atomic<unsigned> calls{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const unsigned seed = static_cast<unsigned>(::getpid()) * 7919u + static_cast<unsigned>(now) +
                          calls.fetch_add(1) * 104729u;
    if (const int port = pick_free_port(seed)) return port;
    for (int i = 0; i < 200; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof a;
        int port = 0;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        ::close(s);
        if (port != 0 && reserve_port(port)) return port;
    }
    return 0;
}
