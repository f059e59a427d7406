// Organisation: the listening socket and the refusals at accept (the
// session limit, and the cap on connections not logged in, where the
// oldest such gives way to the new one); gathering the login packet of a
// new connection and the requests of an idle session, which both variants
// share and which runs under net_mutex; the set-state and close operations
// of TCP sessions; then the two loops. A session being logged in or running
// a request belongs to its worker and is not watched: the epoll variant
// takes its socket out of the set and the set-state operation puts it back.
// A worker gets a login or a request only once it is whole, so that no
// worker ever waits for a client's bytes. The worker of a finished request
// may keep its session for the next request (give_back_session) and run or
// queue it. Every second the loop closes connections that did not log in
// within login_timeout and sessions that stopped half-way through a request
// for nio_timeout; the idle sweep runs every 30 s.
#include "net/net_listen.h"

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "net/net_registry.h"
#include "net/net_session.h"
#include "net/net_tcp.h"
#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/task_schedule.h"
#include "runtime/trace.h"
#include "runtime/event_trace.h"

namespace zv::net {

namespace {

int listen_fd = -1;
int ep_fd = -1;
// Wakes the poll variant when a session becomes idle again, so that its
// next request is watched at once, and at shut-down. The listener makes it
// and closes it under net_mutex, which every other thread holds to write to
// it; the listener alone reads it without.
int wake_fd = -1;
std::atomic<bool> b_shutdown_tcp{false};

constexpr int32_t POLL_LIMIT = 1023;
constexpr int32_t EPOLL_LIMIT = 10000;
// Session slots that only users with the administrator right may take.
constexpr int32_t ADMIN_SLOTS = 2;
constexpr int SWEEP_SECONDS = 30;
// An enciphered login packet under this length is refused in clear when
// the client ends its side.
constexpr uint32_t MIN_CIPHER_LOGIN = 40;
// The enciphered login packet's blocks: the session key, then the text.
constexpr uint32_t LOGIN_BLOCK = 32;
// The longest wait of either variant: whatever changes its set wakes it
// (wake_fd, the listening socket), so the bound only paces the sweeps,
// which run once a second; a shorter one would only wake an idle server
// for nothing.
constexpr int POLL_WAIT_MS = 1000;

const char RECOVERING[] = "The system is recovering.";
const char ILLEGAL[] = "Illegal user.";

// 'F', the length, the text, in clear; the connection then closes.
void send_plain_refusal(int fd, const char* text) {
    const auto n = static_cast<uint32_t>(std::strlen(text));
    uint8_t head[5] = {'F', static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                       static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    if (write_all(fd, head, 5)) write_all(fd, reinterpret_cast<const uint8_t*>(text), n);
}

void watch(TcpConnect* c) {
    if (!c->epoll_variant || ep_fd < 0 || c->fd < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = c->fd;
    ::epoll_ctl(ep_fd, EPOLL_CTL_ADD, c->fd, &ev);
}

void unwatch(TcpConnect* c) {
    if (c->epoll_variant && ep_fd >= 0 && c->fd >= 0) ::epoll_ctl(ep_fd, EPOLL_CTL_DEL, c->fd, nullptr);
}

// Unlinks and deletes a session; caller holds net_mutex.
void delete_session(TcpConnect* c) {
    unlink_dbc(&c->dbc);
    unwatch(c);
    del_tcp_conn(c);
}

void queue_request(TcpConnect* c) {
    Request* r = make_request(&c->dbc);
    add_task(&r->head);
}

int32_t session_limit(bool epoll_variant) { return epoll_variant ? EPOLL_LIMIT : POLL_LIMIT; }

// Hands the login packet, the first len bytes received, to a worker, which
// checks a copy of it; the bytes after it stay for the first request.
void queue_login(TcpConnect* c, uint32_t len) {
    uint8_t* text = c->in_buf;
    uint32_t text_len = len;
    if (c->enciphered &&
        (!g_net_cipher.open_login || !g_net_cipher.open_login(c, c->in_buf, len, &text, &text_len))) {
        delete_session(c);
        return;
    }
    c->login = static_cast<uint8_t*>(mc_alloc(net_mem, text_len + 1));
    std::memcpy(c->login, text, text_len);
    c->login[text_len] = 0;
    c->login_len = text_len;
    explicit_bzero(c->in_buf, len);
    c->in_pos = len;
    // What came behind the packet was enciphered with the keystream the
    // packet set up.
    if (c->enciphered && g_net_cipher.apply && c->in_fill > len)
        g_net_cipher.apply(c->recv_ks, c->in_buf + len, c->in_fill - len);
    c->dbc.state = DBC_LOGGING_IN;
    unwatch(c);
    queue_request(c);
}

// The length of the login packet among the bytes received, 0 while it is
// not whole, -1 when it cannot be one: in clear, the text up to its zero
// byte; enciphered, the key block and the 32-byte blocks up to the one
// whose text holds the zero byte. Either at most MAX_LOGIN_PACKET bytes.
int64_t login_packet_len(TcpConnect* c) {
    const uint32_t have = c->in_fill;
    if (!c->enciphered) {
        const uint32_t look = have < MAX_LOGIN_PACKET ? have : MAX_LOGIN_PACKET;
        if (const void* z = std::memchr(c->in_buf, 0, look)) return static_cast<const uint8_t*>(z) - c->in_buf + 1;
        return have < MAX_LOGIN_PACKET ? 0 : -1;
    }
    for (; c->login_seen + LOGIN_BLOCK <= have; c->login_seen += LOGIN_BLOCK) {
        if (c->login_seen + LOGIN_BLOCK > MAX_LOGIN_PACKET) return -1;
        if (c->login_seen > 0 && g_net_cipher.ends_login && g_net_cipher.ends_login(c, c->in_buf + c->login_seen))
            return c->login_seen + LOGIN_BLOCK;
    }
    return 0;
}

// Whether the bytes received begin "~ssl~" (any letter case) as far as
// they go.
bool may_ask_exchange(const TcpConnect* c) {
    static const char ASK[] = "~ssl~";
    for (uint32_t i = 0; i < c->in_fill && i < 5; ++i)
        if (std::tolower(c->in_buf[i]) != ASK[i]) return false;
    return true;
}

// A connection not logged in: the bytes of the key exchange's request and
// of the login packet, gathered across receives.
void serve_login(TcpConnect* c) {
    DBC* s = &c->dbc;
    if (s->state != DBC_IDLE) return;
    const int64_t n = receive_into(c, TCP_BUFF_SIZE);
    if (n == 0) return;
    if (n < 0) {
        // A peer that ends its side before an enciphered packet could be one.
        if (c->enciphered && c->in_fill < MIN_CIPHER_LOGIN) {
            unlink_dbc(s);
            send_plain_refusal(c->fd, ILLEGAL);
        }
        delete_session(c);
        return;
    }
    if (!c->enciphered && may_ask_exchange(c)) {
        if (c->in_fill < 5) return;
        c->in_pos = 5;
        if (!g_net_cipher.exchange || !g_net_cipher.exchange(c)) delete_session(c);
        return;
    }
    const int64_t len = login_packet_len(c);
    if (len < 0) delete_session(c);
    else if (len > 0) queue_login(c, static_cast<uint32_t>(len));
}

// A logged-in idle session: prefix bytes, or the bytes of a request, which
// goes to a worker once it is whole.
void serve_idle(TcpConnect* c) {
    DBC* s = &c->dbc;
    switch (gather_request(c, true)) {
        case Gather::NONE:
        case Gather::PART: return;
        case Gather::BAD: delete_session(c); return;
        case Gather::WHOLE: break;
    }
    s->state = DBC_RUNNING;
    unwatch(c);
    queue_request(c);
}

// Ready descriptors of one pass, by descriptor number.
std::vector<short> ready_by_fd;

void serve_ready(DBC* s, void*) {
    if (s->conn_kind != DBC_TCP) return;
    TcpConnect* c = as_tcp(s);
    if (c->fd < 0 || static_cast<size_t>(c->fd) >= ready_by_fd.size() || !ready_by_fd[c->fd]) return;
    ready_by_fd[c->fd] = 0;
    s->last_active = sys_time.load(std::memory_order_relaxed);
    if (!s->logged_in) serve_login(c);
    else if (s->state == DBC_IDLE || s->state == DBC_SUSPECT) serve_idle(c);
}

// Closes the connection not logged in that waits longest for its login
// packet (caller holds net_mutex); false when there is none.
bool drop_oldest_login_wait() {
    TcpConnect* oldest = nullptr;
    each_dbc([](DBC* s, void* arg) {
        auto** found = static_cast<TcpConnect**>(arg);
        if (!*found && s->conn_kind == DBC_TCP && !s->logged_in && s->state == DBC_IDLE) *found = as_tcp(s);
    }, &oldest);
    if (!oldest) return false;
    delete_session(oldest);
    return true;
}

// Every second: closes the connections that have not logged in within
// login_timeout seconds, and the idle sessions holding part of a request
// whose bytes stopped coming nio_timeout seconds ago (0: no limit). The
// clock counts whole seconds, so a time is past only once a whole second
// more has gone. Caller holds net_mutex.
void drop_late(DBC* s, void*) {
    if (s->conn_kind != DBC_TCP || s->state != DBC_IDLE) return;
    TcpConnect* c = as_tcp(s);
    const int64_t now = sys_time.load(std::memory_order_relaxed);
    const bool late_login = !s->logged_in && now - c->accepted_at > g_login_timeout;
    const bool stopped = s->logged_in && c->in_pos < c->in_fill && g_nio_timeout > 0 &&
                         now - s->last_active > g_nio_timeout;
    if (late_login || stopped) delete_session(c);
}

void mark_ready(int fd, short events) {
    if (fd < 0) return;
    if (static_cast<size_t>(fd) >= ready_by_fd.size()) ready_by_fd.resize(static_cast<size_t>(fd) + 1, 0);
    ready_by_fd[fd] = events ? events : 1;
}

void accept_one(bool epoll_variant) {
    sockaddr_in a{};
    socklen_t alen = sizeof a;
    int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&a), &alen, SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) ::usleep(1000);
        return;
    }
    set_conn_options(fd);
    const int32_t limit = session_limit(epoll_variant);
    if (sys_state.load() == SYS_RECOVERING) {
        send_plain_refusal(fd, RECOVERING);
        ::close(fd);
        return;
    }
    {
        // At most half the limit not logged in: the oldest of those makes
        // room for the new one, so that silent connections never keep out
        // a client that logs in at once.
        MutexGuard g(&net_mutex);
        if ((conn_num >= limit || login_wait_num >= limit / 2) && !drop_oldest_login_wait()) {
            g.unlock();
            send_plain_refusal(fd, SESSION_LIMIT_TEXT);
            ::close(fd);
            return;
        }
    }
    TcpConnect* c = nullptr;
    int level = ex_run([&] { c = make_tcp_connect(fd, ntohl(a.sin_addr.s_addr), epoll_variant); },
                       [&](int) { ::close(fd); });
    if (level) return;
    MutexGuard g(&net_mutex);
    nolock_reg_dbc(&c->dbc);
    if (epoll_variant) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        if (::epoll_ctl(ep_fd, EPOLL_CTL_ADD, fd, &ev) != 0) delete_session(c);
    }
}

// Replaces the wake-up descriptor (closing the one before) under net_mutex.
void set_wake_fd(int fd) {
    MutexGuard g(&net_mutex);
    if (wake_fd >= 0) ::close(wake_fd);
    wake_fd = fd;
}

// Caller holds net_mutex.
void wake_poll_loop() {
    if (wake_fd < 0) return;
    const uint64_t one = 1;
    // A full counter already wakes the loop: nothing is lost.
    [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
}

void set_dbc_state(DBC* s, int state) {
    MutexGuard g(&net_mutex);
    s->state = state;
    s->last_active = sys_time.load(std::memory_order_relaxed);
    if (state == DBC_IDLE) wake_poll_loop();
}

void set_dbc_state1(DBC* s, int state) {
    MutexGuard g(&net_mutex);
    s->state = state;
    if (state == DBC_IDLE && s->socket_open) watch(as_tcp(s));
    s->last_active = sys_time.load(std::memory_order_relaxed);
}

// Closing: by the thread the session works for (after its request, or the
// idle sweep), which writes what is queued and deletes it; by another
// thread for an idle session already unlinked (under net_mutex), deleted at
// once; a busy one only loses its socket and its worker ends it.
void tcp_close(DBC* s) {
    TcpConnect* c = as_tcp(s);
    if (g_trace_logout && !c->epoll_variant)
        reg_trace_info(3, s->session_id, static_cast<int32_t>(s->db_id), static_cast<int32_t>(s->login_user_id),
                       nullptr, 0);
    Thd* thd = curr_thd();
    if (thd && thd->session == s) {
        if (s->socket_open && c->out_fill) write_all(c->fd, c->buf, c->out_fill);
        {
            // Under net_mutex also when the session may be unlinked already:
            // the listener links new sessions after it meanwhile.
            MutexGuard g(&net_mutex);
            unlink_dbc(s);
            unwatch(c);
        }
        del_tcp_conn(c);
        return;
    }
    if (s->state == DBC_IDLE || s->state == DBC_SUSPECT || exit_signal.load()) {
        unwatch(c);
        del_tcp_conn(c);
        return;
    }
    ::shutdown(c->fd, SHUT_RDWR);
    s->socket_open = false;
}

// How long the worker of a finished request waits for the session's next
// one. A busy client on the same host answers within tens of microseconds,
// but on a machine with more runnable threads than processors often only
// after a few milliseconds, and each request that misses the wait costs the
// hand-off through the listener (three wake-ups). The wait ends at once
// when a task waits for a worker, so it holds back no other work.
constexpr int64_t NEXT_REQUEST_WAIT_NS = 20000000;

int64_t mono_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The worker's wait for the next request of its session (state running,
// unwatched): WHOLE or BAD, else what came in time or before a task waited
// for a worker. It polls first and receives only what the poll found: the
// client mostly sends its next request only after it read the reply, so a
// receive tried at once mostly finds nothing and costs a system call per
// request (a request already there makes the poll return at once).
Gather wait_next_request(TcpConnect* c) {
    Gather k = Gather::NONE;
    const int64_t end = mono_ns() + NEXT_REQUEST_WAIT_NS;
    for (int64_t now = mono_ns(); (k == Gather::NONE || k == Gather::PART) && now < end; now = mono_ns()) {
        pollfd p[2] = {{c->fd, POLLIN, 0}, {task_pool_short_fd(), POLLIN, 0}};
        const timespec left{0, static_cast<long>(end - now)};
        const int n = ::ppoll(p, 2, &left, nullptr);
        if (n < 0 && errno != EINTR) break;
        // What came is taken even when a task waits too.
        if (p[0].revents) k = gather_request(c, true);
        if (p[1].revents) break;
    }
    return k;
}

const DBCOps POLL_OPS = {tcp_read, tcp_send, set_dbc_state, tcp_test_in, tcp_flush, tcp_close};
const DBCOps EPOLL_OPS = {tcp_read, tcp_send, set_dbc_state1, tcp_test_in, tcp_flush, tcp_close};

// When the last sweeps ran, in server seconds.
struct Sweeps {
    int64_t late = 0;
    int64_t idle = sys_time.load();
};

void maybe_sweep(Sweeps* last) {
    const int64_t now = sys_time.load(std::memory_order_relaxed);
    if (now != last->late) {
        last->late = now;
        MutexGuard g(&net_mutex);
        each_dbc(drop_late, nullptr);
    }
    if (now - last->idle < SWEEP_SECONDS) return;
    last->idle = now;
    clear_dead_dbc();
}

void poll_loop(Thd* thd) {
    std::vector<pollfd> fds;
    Sweeps swept;
    while (!b_shutdown_tcp.load()) {
        thd->own_mem.head.reset(as_ctx(&thd->own_mem));
        fds.clear();
        fds.push_back({listen_fd, POLLIN, 0});
        fds.push_back({wake_fd, POLLIN, 0});
        {
            MutexGuard g(&net_mutex);
            each_dbc([](DBC* s, void* arg) {
                auto* out = static_cast<std::vector<pollfd>*>(arg);
                TcpConnect* c = as_tcp(s);
                if (s->conn_kind == DBC_TCP && s->socket_open && c->fd >= 0 &&
                    (s->state == DBC_IDLE || s->state == DBC_SUSPECT))
                    out->push_back({c->fd, POLLIN, 0});
            }, &fds);
        }
        int n = ::poll(fds.data(), fds.size(), POLL_WAIT_MS);
        maybe_sweep(&swept);
        if (n <= 0) continue;
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] ssize_t r = ::read(wake_fd, &count, sizeof count);
        }
        bool any = false;
        for (size_t i = 2; i < fds.size(); ++i)
            if (fds[i].revents) {
                mark_ready(fds[i].fd, fds[i].revents);
                any = true;
            }
        if (any) {
            MutexGuard g(&net_mutex);
            each_dbc(serve_ready, nullptr);
        }
        if (fds[0].revents & POLLIN) accept_one(false);
    }
}

void epoll_loop(Thd* thd) {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < static_cast<rlim_t>(EPOLL_LIMIT)) {
        lim.rlim_cur = lim.rlim_max < static_cast<rlim_t>(EPOLL_LIMIT) ? lim.rlim_max : EPOLL_LIMIT;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    ep_fd = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event lev{};
    lev.events = EPOLLIN;
    lev.data.fd = listen_fd;
    if (ep_fd < 0 || ::epoll_ctl(ep_fd, EPOLL_CTL_ADD, listen_fd, &lev) != 0) {
        std::fprintf(stderr, "epoll set insertion error: fd=%d\n", listen_fd);
        sys_exit(1);
    }
    std::vector<epoll_event> events(256);
    Sweeps swept;
    while (!b_shutdown_tcp.load()) {
        thd->own_mem.head.reset(as_ctx(&thd->own_mem));
        int n = ::epoll_wait(ep_fd, events.data(), static_cast<int>(events.size()), POLL_WAIT_MS);
        maybe_sweep(&swept);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "epoll wait error.\n");
            return;
        }
        bool listen_ready = false, any = false;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == listen_fd) {
                listen_ready = true;
            } else {
                mark_ready(events[i].data.fd, static_cast<short>(events[i].events));
                any = true;
            }
        }
        if (any) {
            MutexGuard g(&net_mutex);
            each_dbc(serve_ready, nullptr);
        }
        if (listen_ready) accept_one(true);
    }
}

}  // namespace

bool give_back_session(DBC* s, bool may_keep) {
    Thd* thd = curr_thd();
    if (thd->session == s) thd_set_session(thd, nullptr);
    if (s->conn_kind == DBC_TCP && s->socket_open && as_tcp(s)->fd >= 0) {
        TcpConnect* c = as_tcp(s);
        shrink_input(c);
        // Bytes the client sent behind the request start its next one: the
        // listener watches the socket only, so they are taken here. The
        // worker waits only while others are idle and no task waits, and
        // stops waiting once one does, so that no queued work waits for the
        // wait to end.
        Gather k = gather_request(c, false);
        if ((k == Gather::NONE || k == Gather::PART) && task_pool_has_room()) k = wait_next_request(c);
        if (k == Gather::WHOLE || k == Gather::BAD) {
            s->last_active = sys_time.load(std::memory_order_relaxed);
            // A close asked for meanwhile wins over the new request. The
            // mark is read without net_mutex: one set just after the read
            // is seen at the end of the request that follows, as it would
            // be had it come a moment later.
            const bool close = k == Gather::BAD || dbc_close_pending(s);
            if (!close) {
                // After a login the session is still marked as logging in.
                if (s->state != DBC_RUNNING) {
                    MutexGuard g(&net_mutex);
                    s->state = DBC_RUNNING;
                }
                if (may_keep && task_pool_has_room()) return true;
                queue_request(c);
                return false;
            }
            thd_set_session(thd, s);
            s->ops->close(s);
            thd_set_session(thd, nullptr);
            return false;
        }
    }
    s->ops->set_state(s, DBC_IDLE);
    return false;
}

bool admit_login(DBC* s, uint8_t trust, bool admin) {
    MutexGuard g(&net_mutex);
    const int32_t logged_in = conn_num - login_wait_num;
    if (!admin && logged_in >= session_limit(as_tcp(s)->epoll_variant) - ADMIN_SLOTS) return false;
    s->logged_in = trust;
    --login_wait_num;
    return true;
}

const DBCOps* tcp_ops(bool epoll_variant) { return epoll_variant ? &EPOLL_OPS : &POLL_OPS; }

int create_server_port(int family, const char* host, uint16_t port, int* fd) {
    if (family != AF_INET) {
        std::fprintf(stderr, "Fatal: Address family error!\n");
        return 1;
    }
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        std::fprintf(stderr, "Fatal: Create TCP socket faild! \n");
        return 1;
    }
    int on = 1;
    if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        std::fprintf(stderr, "Fatal: error occur at setsockopt!\n");
        ::close(s);
        return 1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (host && *host && ::inet_pton(AF_INET, host, &a.sin_addr) != 1) {
        std::fprintf(stderr, "Fatal: gethostbyname failed!\n");
        ::close(s);
        return 1;
    }
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::fprintf(stderr, "Fatal: Socket bind error! (port %u: %s)\n", port, std::strerror(errno));
        ::close(s);
        return 1;
    }
    if (::listen(s, 128) != 0) {
        std::fprintf(stderr, "Fatal: Socket listen error! (port %u: %s)\n", port, std::strerror(errno));
        ::close(s);
        return 1;
    }
    *fd = s;
    return 0;
}

bool open_tcp_listen() {
    if (create_server_port(AF_INET, "", static_cast<uint16_t>(g_port), &listen_fd) != 0) {
        std::fprintf(stderr, "Fatal: create_server_port faild!\n");
        std::printf("The client port %d cannot be listened on; the server stops.\r\n", g_port);
        std::fflush(stdout);
        return false;
    }
    b_shutdown_tcp.store(false);
    return true;
}

void tcp_listen_loop(Thd* thd) {
    ExFrame fr;
    try {
        if (g_std_nio) {
            const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (fd < 0) {
                std::fprintf(stderr, "Fatal: the listener's wake-up descriptor cannot be made (%s)\n", std::strerror(errno));
                sys_exit(1);
            }
            set_wake_fd(fd);
            poll_loop(thd);
            set_wake_fd(-1);
        }
        else epoll_loop(thd);
    } catch (const RkError& e) {
        fr.caught(e);
        std::printf("Tcp listen error\r\n");
        std::fflush(stdout);
        sys_exit(1);
    }
}

void stop_net_listen() {
    b_shutdown_tcp.store(true);
    if (listen_fd >= 0) ::shutdown(listen_fd, SHUT_RDWR);
    MutexGuard g(&net_mutex);
    wake_poll_loop();
}

void close_all_sessions_on_exit() {
    MutexGuard g(&net_mutex);
    each_dbc([](DBC* s, void*) {
        unlink_dbc(s);
        if (s->conn_kind == DBC_TCP) {
            unwatch(as_tcp(s));
            del_tcp_conn(as_tcp(s));
        }
    }, nullptr);
}

}  // namespace zv::net
