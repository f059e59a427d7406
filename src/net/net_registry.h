// The session registry: the ring of registered sessions headed by a stub,
// its count and the session-id counter. net_mutex guards the ring, the
// count, every session's state and close reason, and the decision to close
// a session; a session is used by one thread at a time (the listener while
// it is idle, a task worker while it logs in or runs a request), and other
// threads only mark a busy session (close reason DBC_CLOSE_PENDING) or
// close an idle one under net_mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "net/ns.h"
#include "runtime/dbc.h"

namespace zv::net {

extern pthread_mutex_t net_mutex;
// Registered sessions, and those of them not logged in yet; under net_mutex.
extern int32_t conn_num;
extern int32_t login_wait_num;

// The next session id: 1 to 4294967295, then 1 again (0 is never handed out).
uint32_t alloc_session_id();
// For tests: the value the counter hands out next.
void set_next_session_id(uint32_t id);

// Links a session at the end of the ring: reg_dbc takes net_mutex, the
// other expects it held.
void reg_dbc(DBC* s);
void nolock_reg_dbc(DBC* s);
// Takes a session out of the ring (caller holds net_mutex); nothing for a
// session that is not registered.
void unlink_dbc(DBC* s);
// unlink_dbc under net_mutex.
void lock_unlink_dbc(DBC* s);
// Whether the session is in the ring (caller holds net_mutex).
inline bool dbc_registered(const DBC* s) { return s->reg_next != nullptr; }

// The registered session with that id, or null. Takes no lock: the caller
// must know the session cannot go meanwhile.
DBC* find_dbc(uint32_t id);
// Calls fn for every registered session in ring order; the caller holds
// net_mutex;
// fn may unlink (and delete) the session it is given, no other.
void each_dbc(void (*fn)(DBC*, void*), void* arg);

// The close mark that another thread sets on a busy session (under
// net_mutex) and its worker reads without it, where a mark seen one
// request late is as good as one set a moment later.
inline void mark_dbc_close(DBC* s) {
    std::atomic_ref<int32_t>(s->close_reason).store(DBC_CLOSE_PENDING, std::memory_order_release);
}
// A failed send or receive: the socket is closed and the session marked,
// under net_mutex, which the listener and the session listing hold to
// read both.
void mark_socket_failed(DBC* s);
inline bool dbc_close_pending(DBC* s) {
    return std::atomic_ref<int32_t>(s->close_reason).load(std::memory_order_acquire) == DBC_CLOSE_PENDING;
}

// Closes the session with that id: an idle one at once, a busy one once
// its request has ended (this call waits for it, 20 ms between passes).
void close_dbc(uint32_t id);
// The same for every session of a database (db < 0: every session).
void close_all_dbcs(int32_t db);
// DROP SESSION: another session is closed as close_dbc closes it; the
// calling thread's own session is marked, so that it closes once the
// reply to its request is sent.
void end_session(uint32_t id);

// The idle sweep: closes sessions idle for more than max_idle_time seconds
// (a busy one after its request). Nothing when max_idle_time is 0 or less.
void clear_dead_dbc();

// After a protocol violation on the thread's current session: marks it
// closed, unlinks it and raises ERR_NET_RECV at the network level.
[[noreturn]] void net_error();

// Dotted text of an IPv4 address in host order; out holds 16 bytes.
void ip_to_str(uint32_t address, char* out);

}  // namespace zv::net
