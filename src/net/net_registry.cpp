// The ring is circular through conn_stub; an empty ring links the stub to
// itself. Closing loops release net_mutex while they sleep, so that a busy
// session's request can end and be closed by its worker.
#include "net/net_registry.h"

#include <cstdio>
#include <unistd.h>

#include "catalog/auth/auth_login.h"
#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"

namespace zv::net {

pthread_mutex_t net_mutex = PTHREAD_MUTEX_INITIALIZER;
int32_t conn_num = 0;
// unlink_dbc lowers this only for a session still not logged in, so the count must be lowered
// separately when a registered session logs in.
int32_t login_wait_num = 0;

namespace {

// Linked to itself on first use.
DBC conn_stub{};
// The first call writes the links of the stub, so even a walk over an empty ring may change shared
// state.
DBC* ring() {
    if (!conn_stub.reg_next) conn_stub.reg_next = conn_stub.reg_prev = &conn_stub;
    return &conn_stub;
}

// Guards curr_sess_id alone. Being separate from net_mutex, it lets an id be drawn while sessions
// are being closed under that lock.
pthread_mutex_t sess_id_spin = PTHREAD_MUTEX_INITIALIZER;
uint32_t curr_sess_id = 1;

constexpr int CLOSE_WAIT_US = 20000;

// One pass over the sessions that match: idle ones are unlinked and closed,
// busy ones marked. True when a busy one was met.
template <class Match>
bool close_pass(Match match, bool stop_at_first) {
    MutexGuard g(&net_mutex);
    bool busy = false;
    DBC* head = ring();
    for (DBC* s = head->reg_next; s != head;) {
        // Taken before s is touched, since unlinking clears its links and closing may delete it.
        DBC* next = s->reg_next;
        if (match(s)) {
            if (s->state != DBC_IDLE) {
                // A busy session stays in the ring; the true result makes the caller sleep and try
                // again until a pass meets no busy match.
                mark_dbc_close(s);
                busy = true;
            } else {
                // net_mutex is already held here, so lock_unlink_dbc would block on it.
                unlink_dbc(s);
                s->ops->close(s);
                if (stop_at_first) break;
            }
        }
        s = next;
    }
    return busy;
}

}  // namespace

uint32_t alloc_session_id() {
    MutexGuard g(&sess_id_spin);
    uint32_t id = curr_sess_id;
    curr_sess_id = id == UINT32_MAX ? 1 : id + 1;
    return id;
}

void set_next_session_id(uint32_t id) {
    MutexGuard g(&sess_id_spin);
    curr_sess_id = id ? id : 1;
}

void nolock_reg_dbc(DBC* s) {
    DBC* head = ring();
    s->reg_next = head;
    s->reg_prev = head->reg_prev;
    // The old last session must be linked before head->reg_prev moves on to s. In an empty ring
    // that last session is the stub itself, so no special case is needed.
    head->reg_prev->reg_next = s;
    head->reg_prev = s;
    ++conn_num;
    if (!s->logged_in) ++login_wait_num;
}

void reg_dbc(DBC* s) {
    MutexGuard g(&net_mutex);
    nolock_reg_dbc(s);
}

void unlink_dbc(DBC* s) {
    forget_debug_session(s);
    // A null link means not registered, so a second call lowers no count twice. The links are
    // cleared below for this test and for dbc_registered.
    if (!s->reg_next) return;
    if (s->logged_in && s->quota_limit[DBC_QUOTA_ITEMS - 1] > 0)
        quota_notify_disconnect(static_cast<int32_t>(s->db_id), static_cast<int32_t>(s->login_user_id));
    s->reg_prev->reg_next = s->reg_next;
    s->reg_next->reg_prev = s->reg_prev;
    s->reg_next = s->reg_prev = nullptr;
    --conn_num;
    if (!s->logged_in) --login_wait_num;
}

void lock_unlink_dbc(DBC* s) {
    MutexGuard g(&net_mutex);
    unlink_dbc(s);
}

DBC* find_dbc(uint32_t id) {
    DBC* head = ring();
    for (DBC* s = head->reg_next; s != head; s = s->reg_next)
        if (static_cast<uint32_t>(s->session_id) == id) return s;
    return nullptr;
}

void each_dbc(void (*fn)(DBC*, void*), void* arg) {
    DBC* head = ring();
    for (DBC* s = head->reg_next; s != head;) {
        DBC* next = s->reg_next;
        fn(s, arg);
        s = next;
    }
}

void close_dbc(uint32_t id) {
    // An id that is not in the ring ends the loop after one pass.
    while (close_pass([id](DBC* s) { return static_cast<uint32_t>(s->session_id) == id; }, true))
        ::usleep(CLOSE_WAIT_US);
}

void end_session(uint32_t id) {
    DBC* own = curr_thd()->session;
    // The caller's own session is busy with this very request, so close_dbc would wait for it
    // without end.
    if (own && static_cast<uint32_t>(own->session_id) == id) {
        mark_dbc_close(own);
        return;
    }
    close_dbc(id);
}

void close_all_dbcs(int32_t db) {
    while (close_pass([db](DBC* s) { return db < 0 || static_cast<int32_t>(s->db_id) == db; }, false))
        ::usleep(CLOSE_WAIT_US);
}

void clear_dead_dbc() {
    if (g_max_idle_time <= 0) return;
    Thd* thd = curr_thd();
    MutexGuard g(&net_mutex);
    const int64_t now = sys_time.load(std::memory_order_relaxed);
    DBC* head = ring();
    for (DBC* s = head->reg_next; s != head;) {
        DBC* next = s->reg_next;
        // A session whose last_active is 0 is exempt from the sweep. For the others the limit
        // itself is still allowed: with 600, an idle time of 600 stays and 601 is closed.
        if (s->last_active != 0) {
            const int64_t idle = now - s->last_active;
            bool close = false;
            if (idle > g_max_idle_time) {
                // The sweep only marks a busy session and does not wait for it, unlike the closing
                // loops above.
                if (s->state != DBC_IDLE) mark_dbc_close(s);
                else close = true;
            }
            if (close) {
                s->socket_open = false;
                // The session is made the thread's current one while it closes, and afterwards the
                // thread has none. A thread that is serving a session must therefore not run the
                // sweep.
                thd_set_session(thd, s);
                unlink_dbc(s);
                // The empty handler drops an error raised by one close, so the sweep goes on to
                // the next session.
                ex_run([&] { s->ops->close(s); }, [](int) {});
                thd_set_session(thd, nullptr);
            }
        }
        s = next;
    }
}

// Takes net_mutex itself, so the caller must not hold it.
void mark_socket_failed(DBC* s) {
    MutexGuard g(&net_mutex);
    s->socket_open = false;
    mark_dbc_close(s);
}

void net_error() {
    Thd* thd = curr_thd();
    if (DBC* s = thd->session) {
        // Each of the two calls takes and releases net_mutex on its own. A thread without a
        // session goes straight to the error.
        mark_socket_failed(s);
        lock_unlink_dbc(s);
    }
    rk_throw(LV_NETWORK, ERR_NET_RECV);
}

void ip_to_str(uint32_t a, char* out) {
    // The highest byte comes first. The longest text has 15 characters, which with the terminator
    // fills the 16 bytes.
    std::snprintf(out, 16, "%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

}  // namespace zv::net
