// The servers' ports: one reserved by another test program is not handed
// out until that program ends, and a start whose port was taken before the
// server bound it is made again on another port.
#include "zv_proc.h"

using zvp::Folder;

namespace {

TEST(Ports, AReservedPortIsHandedOutAgainOnlyAfterItsHolderEnds) {
    const unsigned seed = static_cast<unsigned>(::getpid()) * 7919u;
    int port_pipe[2], hold_pipe[2];
    ASSERT_EQ(::pipe(port_pipe), 0);
    ASSERT_EQ(::pipe(hold_pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Reserves the seed's port, says which, and holds it until the
        // parent closes its end of the holding pipe.
        ::close(hold_pipe[1]);
        const int port = pick_free_port(seed);
        if (::write(port_pipe[1], &port, sizeof port) != sizeof port) _exit(1);
        char c;
        while (::read(hold_pipe[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    ::close(port_pipe[1]);
    ::close(hold_pipe[0]);
    int held = 0;
    ASSERT_EQ(::read(port_pipe[0], &held, sizeof held), static_cast<ssize_t>(sizeof held));
    ::close(port_pipe[0]);
    ASSERT_NE(held, 0);

    const int other = pick_free_port(seed);
    EXPECT_NE(other, 0);
    EXPECT_NE(other, held) << "handed out while another program holds it";
    EXPECT_TRUE(port_is_free(other)) << other;

    ::close(hold_pipe[1]);
    EXPECT_EQ(zvp::exit_code(zvp::wait_exit(child, 10000)), 0);
    EXPECT_EQ(pick_free_port(seed), held) << "still held after its holder ended";
    // This program's own ports are not handed out again either.
    const int third = pick_free_port(seed);
    EXPECT_NE(third, 0);
    EXPECT_NE(third, held);
    EXPECT_NE(third, other);
}

TEST(Ports, AStartOnATakenPortIsMadeAgainOnAnother) {
    Folder f;
    const int taken = f.port;
    const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(taken));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    const pid_t pid = zvp::start_listening(f);
    EXPECT_NE(f.port, taken);
    const std::string console = f.read("console.txt");
    EXPECT_EQ(console.find("cannot be listened on"), std::string::npos) << console;
    zvp::stop(f, pid);
    ::close(busy);
}

}  // namespace
