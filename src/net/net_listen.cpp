// Organisation: the listening socket and the refusals at accept; serving a
// ready session (the login packet, or the first chunk of a request), which
// both variants share and which runs under net_mutex; the set-state and
// close operations of TCP sessions; then the two loops. A session being
// logged in or running a request belongs to its worker and is not watched:
// the epoll variant takes its socket out of the set and the set-state
// operation puts it back. The worker of a finished request may keep its
// session for the next request (give_back_session) and run or queue it.
// The idle sweep runs from the loop every 30 s.
#include "net/net_listen.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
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

namespace {

int listen_fd = -1;
int ep_fd = -1;
// Wakes the poll variant when a session becomes idle again, so that its
// next request is watched at once, and at shut-down.
int wake_fd = -1;
std::atomic<bool> b_shutdown_tcp{false};
uint8_t g_buff[1028];

constexpr int32_t POLL_LIMIT = 1023;
constexpr int32_t EPOLL_LIMIT = 10000;
constexpr int SWEEP_SECONDS = 30;
// The poll variant's longest wait: whatever changes its set wakes it
// (wake_fd, the listening socket), so the bound only paces the idle sweep;
// a short one would cost an idle server a wake-up every few milliseconds.
constexpr int POLL_WAIT_MS = 100;

const char RECOVERING[] = "系统正在恢复.";
const char TOO_MANY[] = "连接数已到最大极限.";
const char ILLEGAL[] = "非法用户.";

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

// The first packet of a connection: the key exchange, or the login, which
// a worker checks on a copy of exactly the bytes received.
void serve_login(TcpConnect* c) {
    DBC* s = &c->dbc;
    if (s->state != DBC_IDLE) return;
    ssize_t n = ::recv(c->fd, g_buff, 1024, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n < 1 || n > 1023) {
        delete_session(c);
        return;
    }
    const auto len = static_cast<uint32_t>(n);
    if (!c->enciphered && len == 5 && !strncasecmp(reinterpret_cast<char*>(g_buff), "~ssl~", 5)) {
        if (!g_net_cipher.exchange || !g_net_cipher.exchange(c)) delete_session(c);
        return;
    }
    uint8_t* text = g_buff;
    uint32_t text_len = len;
    if (c->enciphered) {
        if (len < 40) {
            unlink_dbc(s);
            send_plain_refusal(c->fd, ILLEGAL);
            explicit_bzero(g_buff, len);
            delete_session(c);
            return;
        }
        if (!g_net_cipher.open_login || !g_net_cipher.open_login(c, g_buff, len, &text, &text_len)) {
            explicit_bzero(g_buff, len);
            delete_session(c);
            return;
        }
    }
    c->login = static_cast<uint8_t*>(mc_alloc(net_mem, text_len + 1));
    std::memcpy(c->login, text, text_len);
    c->login[text_len] = 0;
    c->login_len = text_len;
    explicit_bzero(g_buff, len);
    s->state = DBC_LOGGING_IN;
    unwatch(c);
    queue_request(c);
}

// What the start of a request's reading found.
enum class Chunk { NONE, PREFIX, REQUEST, BAD };

// Finds the start of a request in the received bytes not read yet, after
// one receive into the session's input buffer when there are none: prefix
// bytes alone leave it empty; a request's start leaves the input position
// just after its '?'. BAD: the peer closed, the receive failed or another
// type byte came (the session is to be deleted).
Chunk read_first_chunk(TcpConnect* c) {
    if (c->in_pos >= c->in_fill) {
        ssize_t n = ::recv(c->fd, c->in_buf, TCP_BUFF_SIZE, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Chunk::NONE;
        if (n <= 0) return Chunk::BAD;
        if (c->enciphered && g_net_cipher.apply) g_net_cipher.apply(c->recv_ks, c->in_buf, static_cast<size_t>(n));
        net_r_n.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
        c->in_pos = 0;
        c->in_fill = static_cast<uint32_t>(n);
    }
    uint32_t i = c->in_pos;
    while (i < c->in_fill && (c->in_buf[i] == '>' || c->in_buf[i] == '.')) ++i;
    if (i == c->in_fill) {
        c->in_pos = c->in_fill = 0;
        return Chunk::PREFIX;
    }
    if (c->in_buf[i] != '?') return Chunk::BAD;
    c->in_pos = i + 1;
    c->out_fill = 0;
    return Chunk::REQUEST;
}

// A logged-in idle session: prefix bytes, or the start of a request.
void serve_idle(TcpConnect* c) {
    DBC* s = &c->dbc;
    int pending = 0;
    if (::ioctl(c->fd, FIONREAD, &pending) != 0 || pending == 0) {
        if (s->state == DBC_SUSPECT) delete_session(c);
        else s->state = DBC_SUSPECT;
        return;
    }
    switch (read_first_chunk(c)) {
        case Chunk::NONE: return;
        case Chunk::PREFIX: s->state = DBC_IDLE; return;
        case Chunk::BAD: delete_session(c); return;
        case Chunk::REQUEST: break;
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
    const int32_t limit = epoll_variant ? EPOLL_LIMIT : POLL_LIMIT;
    if (sys_state.load() == SYS_RECOVERING) {
        send_plain_refusal(fd, RECOVERING);
        ::close(fd);
        return;
    }
    {
        MutexGuard g(&net_mutex);
        if (conn_num >= limit) {
            g.unlock();
            send_plain_refusal(fd, TOO_MANY);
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
        if (dbc_registered(s)) {
            MutexGuard g(&net_mutex);
            unlink_dbc(s);
            unwatch(c);
        } else {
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
// one: a client on the same host answers within tens of microseconds.
constexpr int64_t NEXT_REQUEST_WAIT_NS = 1000000;

int64_t mono_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The worker's wait for the next request of its session (state running,
// unwatched): Chunk::NONE when none came in time. A client that ran while
// the reply was sent has often sent its next request already: one receive
// then takes it without a poll.
Chunk wait_next_chunk(TcpConnect* c) {
    const Chunk first = read_first_chunk(c);
    if (first == Chunk::REQUEST || first == Chunk::BAD) return first;
    const int64_t end = mono_ns() + NEXT_REQUEST_WAIT_NS;
    for (int64_t now = mono_ns(); now < end; now = mono_ns()) {
        pollfd p{c->fd, POLLIN, 0};
        const timespec left{0, static_cast<long>(end - now)};
        const int n = ::ppoll(&p, 1, &left, nullptr);
        if (n < 0 && errno != EINTR) return Chunk::NONE;
        if (n <= 0) continue;
        const Chunk k = read_first_chunk(c);
        if (k == Chunk::REQUEST || k == Chunk::BAD) return k;
    }
    return Chunk::NONE;
}

const DBCOps POLL_OPS = {tcp_read, tcp_send, set_dbc_state, tcp_test_in, tcp_flush, tcp_close};
const DBCOps EPOLL_OPS = {tcp_read, tcp_send, set_dbc_state1, tcp_test_in, tcp_flush, tcp_close};

void maybe_sweep(int64_t* last) {
    const int64_t now = sys_time.load(std::memory_order_relaxed);
    if (now - *last < SWEEP_SECONDS) return;
    *last = now;
    clear_dead_dbc();
}

void poll_loop(Thd* thd) {
    std::vector<pollfd> fds;
    int64_t swept = sys_time.load();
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
    int64_t swept = sys_time.load();
    while (!b_shutdown_tcp.load()) {
        thd->own_mem.head.reset(as_ctx(&thd->own_mem));
        int n = ::epoll_wait(ep_fd, events.data(), static_cast<int>(events.size()), 100);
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
        // Bytes the client sent behind the request start its next one: the
        // listener watches the socket only, so they are taken here.
        Chunk k = c->in_pos < c->in_fill ? read_first_chunk(c) : Chunk::NONE;
        if (k == Chunk::PREFIX) k = Chunk::NONE;
        // The worker waits only while others are idle and no task waits, so
        // that no queued work waits for the wait to end.
        if (k == Chunk::NONE && task_pool_has_room()) k = wait_next_chunk(c);
        if (k != Chunk::NONE) {
            s->last_active = sys_time.load(std::memory_order_relaxed);
            // A close asked for meanwhile wins over the new request. The
            // mark is read without net_mutex: one set just after the read
            // is seen at the end of the request that follows, as it would
            // be had it come a moment later.
            const bool close = k == Chunk::BAD || dbc_close_pending(s);
            if (!close) {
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
            wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (wake_fd < 0) {
                std::fprintf(stderr, "Fatal: the listener's wake-up descriptor cannot be made (%s)\n", std::strerror(errno));
                sys_exit(1);
            }
            poll_loop(thd);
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
