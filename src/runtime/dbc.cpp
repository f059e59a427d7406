/*
 * Holds one debug session pointer for the whole process behind a mutex; forgetting a session
 * clears the pointer only if it still names that session.
 */
#include "runtime/dbc.h"

#include <pthread.h>

#include "runtime/guard.h"

namespace zv::runtime {

namespace {

pthread_mutex_t dbg_mutex = PTHREAD_MUTEX_INITIALIZER;
DBC* dbg_dbc = nullptr;

}  // namespace

void set_debug_session(DBC* s) {
    MutexGuard g(&dbg_mutex);
    dbg_dbc = s;
}

DBC* debug_session() {
    MutexGuard g(&dbg_mutex);
    return dbg_dbc;
}

void forget_debug_session(DBC* s) {
    MutexGuard g(&dbg_mutex);
    if (dbg_dbc == s) dbg_dbc = nullptr;
}

}  // namespace zv::runtime
