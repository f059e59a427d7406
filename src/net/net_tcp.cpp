// The session record and its byte operations. Reading takes the bytes
// already received first, then the socket; sending queues in a buffer of
// its own and writes large blocks directly. Enciphered sessions pass every byte through the
// keystream of its direction exactly once, in stream order.
#include "net/net_tcp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

#include "net/net_listen.h"
#include "net/net_registry.h"
#include "net/net_session.h"
#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "txn/lock/lock.h"
#include "txn/trans/trans.h"
#include "types/type_sess_var.h"

namespace zv::net {

NetCipherOps g_net_cipher{};
std::atomic<uint64_t> net_r_n{0};
std::atomic<uint64_t> net_w_n{0};

namespace {

// strncpy leaves no terminator when src fills the field, so the last byte is set by hand: at most
// 31 characters survive. A null src gives an empty setting.
void copy_setting(char (&dst)[32], const char* src) {
    std::strncpy(dst, src ? src : "", sizeof dst - 1);
    dst[sizeof dst - 1] = '\0';
}

// A failed write: the session is unusable from now on.
[[noreturn]] void send_failed(TcpConnect* c) {
    mark_socket_failed(&c->dbc);
    // The queued replies are dropped: part of them may already be out, and sending them again
    // would repeat bytes in the stream.
    c->out_fill = 0;
    rk_throw(LV_NETWORK, ERR_NET_SEND);
}

void write_or_fail(TcpConnect* c, const uint8_t* bytes, size_t n) {
    if (!write_all(c->fd, bytes, n)) send_failed(c);
}

}  // namespace

bool write_all(int fd, const uint8_t* bytes, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE
        // would by default end the whole server.
        ssize_t w = ::send(fd, bytes, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        // A send that hits SO_SNDTIMEO ends here too, with EAGAIN. Earlier rounds may have sent
        // part of the bytes, so the caller cannot simply retry.
        if (w <= 0) return false;
        bytes += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

void set_conn_options(int fd) {
    // With these values an idle peer that has vanished is noticed after about 5 + 3 * 5 = 20
    // seconds.
    int on = 1, idle = 5, intvl = 5, cnt = 3;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
    ::fcntl(fd, F_SETFL, 0);
    // The time-outs act only on blocking calls, which is why the flags are cleared first,
    // O_NONBLOCK with them.
    timeval tv{g_nio_timeout, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int64_t receive_into(TcpConnect* c, uint64_t want) {
    if (c->in_pos > 0) {
        // What was read goes; the rest moves to the front.
        std::memmove(c->in_buf, c->in_buf + c->in_pos, c->in_fill - c->in_pos);
        c->in_fill -= c->in_pos;
        c->in_pos = 0;
    }
    // Past this block there is free room in in_buf. That matters below: a recv of length 0 would
    // return 0 and pass for a closed peer.
    if (c->in_fill == c->in_cap) {
        // want is the least the request needs, which a parameter block
        // moves on by one field at a time: growing by at least half keeps
        // the copies and receives of a long request linear in its length.
        uint64_t cap = uint64_t{c->in_cap} * 2;
        // From 2048 bytes, want 2100 gives max(2100, 3072) = 3072 and want 3500 gives 3500, while
        // want 10000 only doubles to 4096: one call never more than doubles the buffer, however
        // long the request says it is.
        if (cap > want) cap = std::max<uint64_t>(want, uint64_t{c->in_cap} * 3 / 2);
        if (cap > MAX_FRAME) cap = MAX_FRAME;
        // A buffer already at MAX_FRAME cannot grow, so the request fails instead of waiting for
        // room that never comes.
        if (cap <= c->in_cap) return -1;
        uint8_t* grown = nullptr;
        // An allocation failure is caught here and becomes -1, with the old buffer still in place.
        if (ex_run([&] { grown = static_cast<uint8_t*>(mc_alloc(c->dbc.mem, static_cast<uint32_t>(cap))); }) != 0)
            return -1;
        // Copy first: free_input wipes the old block and resets in_buf and in_cap, which are then
        // set to the new one.
        std::memcpy(grown, c->in_buf, c->in_fill);
        free_input(c);
        c->in_buf = grown;
        c->in_cap = static_cast<uint32_t>(cap);
    }
    for (;;) {
        const ssize_t n = ::recv(c->fd, c->in_buf + c->in_fill, c->in_cap - c->in_fill, MSG_DONTWAIT);
        if (n > 0) {
            c->in_fill += static_cast<uint32_t>(n);
            net_r_n.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
            return n;
        }
        if (n < 0 && errno == EINTR) continue;
        // Nothing waiting is 0, not an error; an orderly close by the peer (n == 0) is -1.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

Gather gather_request(TcpConnect* c, bool receive) {
    // Runs at most twice: once over the buffered bytes and once more after a single receive.
    // Prefix bytes '>' are skipped, and so is a '.' that comes between requests, where no running
    // request is left to cancel.
    for (bool received = false;;) {
        while (c->in_pos < c->in_fill && (c->in_buf[c->in_pos] == '>' || c->in_buf[c->in_pos] == '.')) ++c->in_pos;
        Gather have = Gather::NONE;
        if (c->in_pos < c->in_fill) {
            if (c->in_buf[c->in_pos] != '?') return Gather::BAD;
            uint64_t len = 0;
            switch (scan_frame(&c->frame, c->in_buf + c->in_pos, c->in_fill - c->in_pos, &len)) {
            case FrameEnd::TOO_LONG: return Gather::BAD;
            case FrameEnd::WHOLE:
                // The scan state belongs to one request and survives calls that return PART, so it
                // starts afresh for the next request.
                c->frame = FrameScan{};
                ++c->in_pos;
                return Gather::WHOLE;
            case FrameEnd::PART: have = Gather::PART; break;
            }
        } else {
            // Everything is consumed, so the next receive gets the whole buffer without moving
            // bytes.
            c->in_pos = c->in_fill = 0;
        }
        if (!receive || received) return have;
        // Room for what the request is known to need: up to its next field's
        // head (at most 8 bytes) past the least length the scan found.
        const int64_t n = receive_into(c, c->in_pos < c->in_fill ? c->frame.at + 8 : TCP_BUFF_SIZE);
        if (n < 0) return Gather::BAD;
        if (n == 0) return have;
        // Just the n new bytes at the end are deciphered; the earlier ones already were, and a
        // second pass would garble them and put the keystream out of step. The position is counted
        // back from in_fill because receive_into may have moved the data.
        if (c->enciphered && g_net_cipher.apply)
            g_net_cipher.apply(c->recv_ks, c->in_buf + c->in_fill - n, static_cast<size_t>(n));
        received = true;
    }
}

void free_input(TcpConnect* c) {
    // in_small is part of the record and is never freed. A grown block is wiped before it goes
    // back, as it held client data in plain form.
    if (c->in_buf != c->in_small) {
        explicit_bzero(c->in_buf, c->in_cap);
        mc_free(c->dbc.mem, c->in_buf);
    }
    c->in_buf = c->in_small;
    c->in_cap = TCP_BUFF_SIZE;
}

void shrink_input(TcpConnect* c) {
    const uint32_t left = c->in_fill - c->in_pos;
    // Bytes the client sent ahead of its next request may still need the large buffer; it then
    // stays until a later call.
    if (c->in_buf == c->in_small || left > TCP_BUFF_SIZE) return;
    // Must come before free_input, which wipes the source.
    std::memcpy(c->in_small, c->in_buf + c->in_pos, left);
    free_input(c);
    c->in_pos = 0;
    c->in_fill = left;
}

void tcp_read(DBC* s, void* out, uint32_t n) {
    auto* c = as_tcp(s);
    if (!s->socket_open) rk_throw(LV_NETWORK, ERR_NET_RECV);
    auto* dst = static_cast<uint8_t*>(out);
    if (c->in_pos < c->in_fill) {
        uint32_t have = c->in_fill - c->in_pos;
        uint32_t take = have < n ? have : n;
        std::memcpy(dst, c->in_buf + c->in_pos, take);
        c->in_pos += take;
        dst += take;
        n -= take;
    }
    // From here on n counts only the bytes still missing: with 100 wanted and 30 buffered, 70 come
    // from the socket.
    uint8_t* from_socket = dst;
    size_t left = n;
    while (left > 0) {
        ssize_t r = ::recv(c->fd, dst, left, 0);
        if (r < 0 && errno == EINTR) continue;
        // A receive time-out (EAGAIN) counts as a failure too: part of the item may be read, and
        // the stream could not be resumed at the right place.
        if (r <= 0) {
            {
                // The closing mark and the removal from the registry happen under one hold of
                // net_mutex, so others who take it see both or neither.
                MutexGuard g(&net_mutex);
                s->socket_open = false;
                mark_dbc_close(s);
                unlink_dbc(s);
            }
            rk_throw(LV_NETWORK, ERR_NET_RECV);
        }
        dst += r;
        left -= static_cast<size_t>(r);
    }
    // The buffered part was deciphered and counted when receive_into's bytes came in, so both the
    // keystream and net_r_n take only the socket's part.
    if (c->enciphered && n && g_net_cipher.apply) g_net_cipher.apply(c->recv_ks, from_socket, n);
    net_r_n.fetch_add(n, std::memory_order_relaxed);
}

void tcp_send(DBC* s, const void* bytes, uint32_t n) {
    auto* c = as_tcp(s);
    if (!s->socket_open) send_failed(c);
    const bool cipher = c->enciphered && g_net_cipher.apply;
    // The sum is made in 64 bits so that a large n cannot wrap and seem to fit. Bytes are
    // enciphered as they are queued, which lets tcp_flush write the buffer as it is.
    if (static_cast<uint64_t>(c->out_fill) + n <= TCP_BUFF_SIZE) {
        std::memcpy(c->buf + c->out_fill, bytes, n);
        if (cipher) g_net_cipher.apply(c->send_ks, c->buf + c->out_fill, n);
        c->out_fill += n;
    } else {
        // Queued bytes go out first to keep the stream in order. With 1000 queued, 1200 more would
        // make 2200 > 2048: the 1000 are written and the 1200, not above 1536, start the buffer
        // anew.
        if (c->out_fill) {
            write_or_fail(c, c->buf, c->out_fill);
            c->out_fill = 0;
        }
        if (n > TCP_DIRECT_MIN) {
            const auto* out = static_cast<const uint8_t*>(bytes);
            uint8_t* copy = nullptr;
            // The cipher works in place and the caller's bytes are const, so a copy is enciphered.
            if (cipher) {
                copy = static_cast<uint8_t*>(mc_alloc(curr_mem(), n));
                std::memcpy(copy, bytes, n);
                g_net_cipher.apply(c->send_ks, copy, n);
                out = copy;
            }
            write_or_fail(c, out, n);
            if (copy) mc_free(curr_mem(), copy);
        } else {
            std::memcpy(c->buf, bytes, n);
            if (cipher) g_net_cipher.apply(c->send_ks, c->buf, n);
            c->out_fill = n;
        }
    }
    // Counts bytes once accepted, including those still waiting in the buffer.
    net_w_n.fetch_add(n, std::memory_order_relaxed);
}

void tcp_flush(DBC* s) {
    auto* c = as_tcp(s);
    if (!s->socket_open) send_failed(c);
    if (!c->out_fill) return;
    write_or_fail(c, c->buf, c->out_fill);
    c->out_fill = 0;
}

int tcp_test_in(DBC* s) {
    auto* c = as_tcp(s);
    // Sees only what the kernel holds for the socket; bytes already in in_buf are not counted.
    int n = 0;
    if (c->fd < 0 || ::ioctl(c->fd, FIONREAD, &n) != 0) return 0;
    return n;
}

bool session_gone(DBC* s) {
    if (dbc_close_pending(s)) return true;
    if (s->conn_kind != DBC_TCP) return false;
    auto* c = as_tcp(s);
    if (c->fd < 0 || !s->socket_open) return true;
    for (;;) {
        while (c->in_pos < c->in_fill && c->in_buf[c->in_pos] == '>') ++c->in_pos;
        if (c->in_pos < c->in_fill) {
            // Another byte is the start of the client's next request and stays in in_buf for
            // gather_request.
            if (c->in_buf[c->in_pos] != '.') return false;
            ++c->in_pos;
            return true;
        }
        c->in_pos = c->in_fill = 0;
        // One byte at a time is enough to tell a cancel from a request, and what follows stays in
        // the socket.
        ssize_t n = ::recv(c->fd, c->in_buf, 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
        if (n <= 0) return true;
        // This byte uses up one keystream byte like any other; skipping it would garble all later
        // input.
        if (c->enciphered && g_net_cipher.apply) g_net_cipher.apply(c->recv_ks, c->in_buf, 1);
        net_r_n.fetch_add(1, std::memory_order_relaxed);
        c->in_fill = 1;
    }
}

TcpConnect* make_tcp_connect(int fd, uint32_t peer, bool epoll_variant) {
    // Zeroed memory: fields not set below, such as the keystreams, login and out_fill, start as
    // null, 0 or false.
    auto* c = static_cast<TcpConnect*>(mc_alloc0(net_mem, sizeof(TcpConnect)));
    DBC* s = &c->dbc;
    c->fd = fd;
    c->epoll_variant = epoll_variant;
    c->in_buf = c->in_small;
    c->in_cap = TCP_BUFF_SIZE;
    c->accepted_at = sys_time.load(std::memory_order_relaxed);
    s->ops = tcp_ops(epoll_variant);
    s->client_ip = peer;
    s->conn_kind = DBC_TCP;
    s->session_id = static_cast<int32_t>(alloc_session_id());
    s->socket_open = true;
    s->return_cursor_id = true;
    s->isolation = ISO_READ_COMMITTED;
    s->rollback_all = g_def_rollback_all;
    s->auto_commit = g_def_auto_commit;
    s->ddl_auto_commit = g_def_ddl_auto_commit;
    s->strict_commit = g_def_strictly_commit;
    s->client_version = 100;
    copy_setting(s->cs_name, g_default_char_set);
    copy_setting(s->time_zone, g_default_timezone);
    for (int i = 0; i < DBC_QUOTA_ITEMS; ++i) s->quota_limit[i] = -1;
    s->last_active = sys_time.load(std::memory_order_relaxed);
    ExFrame fr;
    try {
        s->mem = as_ctx(create_bin_mem(net_mem, 2048, false));
        s->trans = take_trans_ctl();
        s->trans->iso_level = ISO_READ_COMMITTED;
        show_trans(s->trans);
    } catch (const RkError& e) {
        fr.caught(e);
        // Undoes the allocations made here. The socket is not closed, so on a throw fd still
        // belongs to the caller.
        if (s->mem) destroy_mem(s->mem);
        mc_free(net_mem, c);
        throw;
    }
    return c;
}

void del_tcp_conn(TcpConnect* c) {
    DBC* s = &c->dbc;
    Thd* thd = curr_thd();
    end_session_stmts(s);
    if (TransCtl* t = s->trans) {
        // The transaction to put back afterwards: the thread's own if it is working on t now,
        // since t is about to be given away, else whichever it has.
        TransCtl* back = thd->curr_trans == t ? thd->own_trans : thd->curr_trans;
        if (thd->curr_trans != t) attach_trans(thd, t);
        // A rollback that throws falls back to abort_trans, so the release goes on in either case.
        ex_run([&] { if (t->active) rollback_trans(); }, [&](int) { abort_trans(); });
        ex_run([&] { end_session_temps(s); });
        // The thread has to let go of t before it is given back, or it would keep pointing at a
        // control that may be reused.
        attach_trans(thd, back);
        give_back_trans_ctl(t);
        s->trans = nullptr;
    }
    del_all_session_var(s);
    if (c->enciphered && g_net_cipher.free_ks) {
        g_net_cipher.free_ks(c->recv_ks);
        g_net_cipher.free_ks(c->send_ks);
    }
    // Wiped while the session's memory still exists; destroy_mem comes later.
    if (s->login_pass) explicit_bzero(s->login_pass, std::strlen(s->login_pass));
    if (c->login) {
        explicit_bzero(c->login, c->login_len);
        mc_free(net_mem, c->login);
    }
    if (thd->session == s) thd_set_session(thd, nullptr);
    // A grown input buffer lives in s->mem, so it is wiped and freed before that memory is
    // destroyed.
    free_input(c);
    destroy_mem(s->mem);
    if (c->fd >= 0) ::close(c->fd);
    // Both buffers are part of the record, whose memory returns to net_mem for reuse.
    explicit_bzero(c->buf, sizeof c->buf);
    explicit_bzero(c->in_small, sizeof c->in_small);
    mc_free(net_mem, c);
}

}  // namespace zv::net
