// The listener: one thread accepts client connections, refuses them while
// the server recovers or at the session limit, gathers the login packet of
// a new connection and each request of an idle session across as many
// receives as their bytes take, and hands each to the task workers once it
// is whole. It never waits for a client beyond one receive of what is
// already there, nor for the catalog; a connection that has not logged in
// within login_timeout seconds is closed, and so is a session whose request
// stopped half-way for nio_timeout seconds. At most half the session limit
// are not logged in at once, and the last two slots are kept for users
// with the administrator right. Two variants share the handling: poll
// (std_nio on, at most 1023 sessions) and epoll (std_nio off, at most
// 10000); neither puts a descriptor into an fd_set.
#pragma once

#include <cstdint>

#include "net/ns.h"
#include "runtime/dbc.h"
#include "runtime/thd.h"

namespace zv::net {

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

// The end of a request (or of a login) whose session stays open, on its
// worker (which must hold no other state of the session): the session goes
// back to the listener through its set-state operation. A TCP session's
// worker first takes a next request the client sent whole behind this one,
// or waits a moment for one while the pool has idle workers and nothing
// queued (and no longer once a task waits for a worker), sparing the
// hand-off through the listener: a closed or broken connection is closed
// here; a request that arrives is
// left to the caller (true) when may_keep allows and the pool still has
// room, else queued at the end of the pool's queue as the listener would.
bool give_back_session(DBC* s, bool may_keep);

// The refusal at the session limit.
inline constexpr char SESSION_LIMIT_TEXT[] = "The number of connections has reached its limit.";

// The operations of a TCP session of the listener variant.
const DBCOps* tcp_ops(bool epoll_variant);

// The end of a successful login, on its worker: the session counts as
// logged in (logged_in = trust), unless only the slots kept for users with
// the administrator right are left and admin is false (then false, and the
// login is to be refused). Takes net_mutex.
bool admit_login(DBC* s, uint8_t trust, bool admin);

}  // namespace zv::net
