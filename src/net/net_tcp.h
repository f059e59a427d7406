// TCP client sessions: the record (a DBC followed by the socket, the
// 2048-byte session buffer of replies, the buffer of received bytes and the
// keystreams), its construction and release, gathering a login packet or a
// request whole before a task worker gets it, and the read, send, flush and
// test-input operations of the wire protocol. Replies collect in the buffer and go out in as few writes
// as possible; every write loops until all bytes are out, and a peer that
// takes nothing for nio_timeout seconds fails the write. A failed read or
// write closes the session for good (ERR_NET_RECV, ERR_NET_SEND at the
// network level): the byte stream is never read out of step.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "net/net_frame.h"
#include "runtime/dbc.h"

namespace zv::net {

constexpr uint32_t TCP_BUFF_SIZE = 2048;
// Sends larger than this bypass the buffer.
constexpr uint32_t TCP_DIRECT_MIN = 1536;
// The longest login packet.
constexpr uint32_t MAX_LOGIN_PACKET = 1023;

struct TcpConnect {
    DBC dbc;  // first: the record is handed out as a DBC
    int fd;   // the connected socket; -1 once closed
    uint32_t out_fill;
    // Received bytes not read yet, from in_pos to in_fill of in_buf (in_cap
    // bytes): a login packet or request being gathered, then the rest of
    // the request a worker reads, and whatever the client sent behind it.
    // in_buf is in_small, or while a longer request is gathered a block of
    // the session's memory.
    uint8_t* in_buf;
    uint32_t in_pos;
    uint32_t in_fill;
    uint32_t in_cap;
    FrameScan frame;        // the request that starts at in_pos, as far as gathered
    uint32_t login_seen;    // bytes of an enciphered login packet looked through for its end
    int64_t accepted_at;    // server seconds
    bool enciphered;
    bool epoll_variant;     // which listener watches it (std_nio off)
    void* recv_ks;          // keystreams of the session cipher, null until set
    void* send_ks;
    uint8_t* login;         // the login packet a worker is to check (net_mem)
    uint32_t login_len;
    uint8_t buf[TCP_BUFF_SIZE];     // replies being collected
    uint8_t in_small[TCP_BUFF_SIZE];
};

inline TcpConnect* as_tcp(DBC* s) { return reinterpret_cast<TcpConnect*>(s); }

// What the session cipher lends the wire protocol; unset entries mean no
// cipher: a key-exchange request closes the connection.
struct NetCipherOps {
    // Answers "~ssl~" with the public key; false when a send failed.
    bool (*exchange)(TcpConnect* s);
    // Whether a 32-byte block of an enciphered login packet (one after the
    // key block) ends the login text: its text bytes hold the zero byte.
    bool (*ends_login)(TcpConnect* s, const uint8_t* block);
    // Deciphers an enciphered login packet of n bytes in place and sets up
    // both keystreams; the login text then starts at *text and holds *len
    // bytes. False when the packet cannot be deciphered.
    bool (*open_login)(TcpConnect* s, uint8_t* packet, uint32_t n, uint8_t** text, uint32_t* len);
    // Combines n bytes with the next n bytes of a keystream.
    void (*apply)(void* ks, uint8_t* bytes, size_t n);
    void (*free_ks)(void* ks);
};
extern NetCipherOps g_net_cipher;

// Bytes read from and written to clients, without a lock.
extern std::atomic<uint64_t> net_r_n;
extern std::atomic<uint64_t> net_w_n;

// A new session for an accepted socket (peer in host order), not
// registered, with the operations of the listener variant epoll_variant
// chooses; set_state and close come from the listener (net_listen.h).
TcpConnect* make_tcp_connect(int fd, uint32_t peer, bool epoll_variant);

// Releases everything the session holds (its transaction rolled back, its
// variables, keystreams, memory, socket) and frees the record. The session
// must not be registered.
void del_tcp_conn(TcpConnect* s);

// Writes all n bytes; false when the socket failed or took nothing for
// nio_timeout seconds.
bool write_all(int fd, const uint8_t* bytes, size_t n);

// What the received bytes hold of the session's next request.
enum class Gather : uint8_t {
    NONE,   // nothing but prefix bytes
    PART,   // the start of a request
    WHOLE,  // a whole request from in_pos (its '?' consumed)
    BAD     // the peer closed, a receive failed, a byte that starts no request, or too long a request
};

// The session's next request as far as its bytes have come: those buffered
// first, then, with receive, what one receive takes without waiting
// (deciphered when the session is enciphered). WHOLE leaves in_pos just
// after the request's '?', for the worker's reads; the caller holds the
// session (the listener an idle one, or its worker).
Gather gather_request(TcpConnect* c, bool receive);
// After a request: frees a grown receive buffer once what it still holds
// fits the small one.
void shrink_input(TcpConnect* c);
// Frees what receive_into made of in_buf; for the session's release.
void free_input(TcpConnect* c);
// One receive without waiting into the free room of in_buf, growing it
// first (to at most want bytes) when full: the bytes taken, 0 when none
// were waiting, -1 when the peer closed or the receive or the growth failed.
// Nothing is deciphered.
int64_t receive_into(TcpConnect* c, uint64_t want);

// The TCP operations (the listener adds set_state and close).
void tcp_read(DBC* s, void* out, uint32_t n);
void tcp_send(DBC* s, const void* bytes, uint32_t n);
void tcp_flush(DBC* s);
int tcp_test_in(DBC* s);

// Whether the client of a session running a request cancelled it or went:
// the session is marked to close, its socket failed or was closed by the
// peer, or the next byte received (after prefix bytes '>') is the cancel
// byte '.', which is taken. Takes what the socket holds without waiting,
// into the received bytes; the session's worker alone calls it.
bool session_gone(DBC* s);

// Socket options of an accepted connection: no delay, keep-alive (5 s idle,
// 5 s interval, 3 probes), blocking, send and receive time-outs of
// nio_timeout seconds.
void set_conn_options(int fd);

}  // namespace zv::net
