// Client requests on a task worker: the task the listener queued for a
// session runs the login of a new connection, or one request of a
// logged-in session (its length word, text, parameters, statements and the
// closing 'K'). Every error ends in the request's frame: the transaction is
// undone as far as the error and the session's options ask, the client
// gets 'E' and 'K', or the session is closed after a network error.
#pragma once

#include <cstdint>

#include "net/ns.h"
#include "runtime/task_schedule.h"

namespace zv::net {

// Longest request text in bytes.
constexpr uint32_t MAX_REQ_TEXT = 262144;

// The runner of request tasks (task kind 1).
void run_request(Task* task);

// The statement layers' side of a session (streamed large objects): writes
// to and reads from the thread's current session.
void net_session_send(const void* bytes, uint32_t n);
void net_session_recv(void* buf, uint32_t n);

}  // namespace zv::net
