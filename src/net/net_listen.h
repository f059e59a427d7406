// The listener: one thread accepts client connections, refuses them while
// the server recovers or at the session limit, reads the first packet of a
// new connection and the first chunk of each request of an idle session,
// and hands logins and requests to the task workers. It never waits for a
// client beyond one receive of what is already there, nor for the catalog.
// Two variants share the handling: poll (std_nio on, at most 1023
// sessions) and epoll (std_nio off, at most 10000); neither puts a
// descriptor into an fd_set.
#pragma once

#include <cstdint>

#include "runtime/dbc.h"
#include "runtime/thd.h"

// Makes the listening socket (family 2, every local address): 0 and the
// socket in *fd, or 1 after a message on standard error.
int create_server_port(int family, const char* host, uint16_t port, int* fd);

// Start-up: binds the port of the setting `port`; false (message printed)
// when it cannot be bound.
bool open_tcp_listen();
// The listener thread's loop (variant by std_nio); returns when stopped.
void tcp_listen_loop(Thd* thd);
// Stops the listener and closes the listening socket.
void stop_net_listen();
// Shut-down, once the task workers have stopped: deletes every session.
void close_all_sessions_on_exit();

// The end of a request whose session stays open, on its worker (which
// must hold no other state of the session): the session goes back to the
// listener through its set-state operation. A TCP session's worker first
// takes a next request the client sent behind this one, or waits a moment
// for one while the pool has idle workers and nothing queued, sparing the
// hand-off through the listener: a
// closed or broken connection is closed here; a request that arrives is
// left to the caller (true) when may_keep allows and the pool still has
// room, else queued at the end of the pool's queue as the listener would.
bool give_back_session(DBC* s, bool may_keep);

// The operations of a TCP session of the listener variant.
const DBCOps* tcp_ops(bool epoll_variant);
