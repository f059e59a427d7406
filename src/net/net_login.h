// Logins of TCP sessions: the login text (LOGIN or HELLO, then name and
// value words) parsed into a SessionParam, the credential check shared with
// other ways in (check_login), and the login of a session, which a task
// worker runs so that the listener never waits for the catalog or a
// password hash. A refused login never tells which check failed: a wrong
// user, password or database all get 'F' "Illegal user.".
#pragma once

#include <cstdint>

#include "catalog/auth/auth_cache.h"
#include "net/net_tcp.h"

namespace zv::net {

struct SessionParam {
    int32_t version;
    char* database;
    char* user;
    char* password;
    char* encryptor;
    char* char_set;
    char* time_zone;
    char* iso_level;
    int32_t lock_timeout;
    int32_t language;
    int32_t optimize_level;
    bool auto_commit;
    bool strict_commit;
    bool text_results;
    bool return_rowid;
    bool return_schema;
    bool return_cursor_id;
    bool ddl_auto_commit;
    bool lob_ret;
    bool empty_str_as_null;
};

// Parses a login text of len bytes (it need not be NUL-terminated: the
// words end at the first zero byte or at len). The words are copied into
// the current memory context; database, user and password come out in
// UTF-8. False when the text is shorter than 16 bytes, does not begin with
// LOGIN or HELLO, or names an unknown CHAR_SET.
bool split_login(const char* text, uint32_t len, SessionParam* out);

// The id (above 0) of the user when it may log in to db from address with
// password, else 0. Writes the login audit row the definitions ask for;
// fills quota with the user's block when given.
int32_t check_login(int32_t db, const char* user, const char* password, uint32_t address, QuotaCtl* quota);

// Whether a user may log in from an address: 0 refused, 1 trusted, 2
// trusted and recorded. Unset: every login is trusted.
extern int (*g_check_trust)(const char* user, uint32_t address);

// Runs the login of session c on its login text, on the calling thread (a
// task worker). True when the session logged in ('K' sent) and was given
// back (give_back_session, net_listen.h), which runs a first request sent
// with the login; false when it was unlinked and deleted. A login that
// would take one of the last slots, kept for users with the administrator
// right, without it gets 'F' with the session-limit refusal. The caller
// holds no lock.
bool init_tcp_dbc(TcpConnect* c, const char* text, uint32_t len);

}  // namespace zv::net
