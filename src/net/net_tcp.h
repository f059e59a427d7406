// TCP client sessions: the record (a DBC followed by the socket, the
// 2048-byte session buffers of replies and of received bytes, and the
// keystreams), its construction and release, and the read, send, flush and
// test-input operations of the wire protocol. Replies collect in the buffer and go out in as few writes
// as possible; every write loops until all bytes are out, and a peer that
// takes nothing for nio_timeout seconds fails the write. A failed read or
// write closes the session for good (ERR_NET_RECV, ERR_NET_SEND at the
// network level): the byte stream is never read out of step.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/dbc.h"

constexpr uint32_t TCP_BUFF_SIZE = 2048;
// Sends larger than this bypass the buffer.
constexpr uint32_t TCP_DIRECT_MIN = 1536;

struct TcpConnect {
    DBC dbc;  // first: the record is handed out as a DBC
    int fd;   // the connected socket; -1 once closed
    uint32_t out_fill;
    uint32_t in_pos;
    uint32_t in_fill;
    bool enciphered;
    bool epoll_variant;     // which listener watches it (std_nio off)
    void* recv_ks;          // keystreams of the session cipher, null until set
    void* send_ks;
    uint8_t* login;         // the login packet a worker is to check (net_mem)
    uint32_t login_len;
    uint8_t buf[TCP_BUFF_SIZE];     // replies being collected
    // Received bytes not read yet, from in_pos to in_fill: the rest of a
    // request's first chunk and whatever the client sent behind it, which
    // starts its next request.
    uint8_t in_buf[TCP_BUFF_SIZE];
};

inline TcpConnect* as_tcp(DBC* s) { return reinterpret_cast<TcpConnect*>(s); }

// What the session cipher lends the wire protocol; unset entries mean no
// cipher: a key-exchange request closes the connection.
struct NetCipherOps {
    // Answers "~ssl~" with the public key; false when a send failed.
    bool (*exchange)(TcpConnect* s);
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
