// The client session as the lower layers see it: six operations with
// variants per kind of session (TCP, internal, database link), the ids and
// character sets of the session, and its output flags. The wire-protocol
// layer fills these in; the value types and the error reply only call them.
#pragma once

#include <cstdint>

#include "runtime/mem.h"

namespace zv::types { struct CharSet; }
namespace zv::txn { struct TransCtl; }
namespace zv::types { struct SessVar; }

namespace zv::runtime {

using zv::types::CharSet;
using zv::txn::TransCtl;
using zv::types::SessVar;

// The last value a session took from a sequence (CURRVAL): a list in the
// session's memory, one entry per sequence, kept by the catalog.
struct SeqLast {
    SeqLast* next;
    int32_t db_id;
    int32_t seq_id;
    int64_t value;
};
struct DBC;

// conn_kind values.
enum DbcKind : int32_t { DBC_TCP = 1, DBC_UDP = 2, DBC_INTERNAL = 3 };

// The per-session limits of the user (-1: unlimited) and their use; the
// fourth counts open cursors, the seventh limit is the user's session quota.
constexpr int DBC_QUOTA_ITEMS = 7;

struct DBCOps {
    void (*read)(DBC*, void* buf, uint32_t len);   // exactly len bytes or raises (level 27)
    void (*send)(DBC*, const void* bytes, uint32_t len);
    void (*set_state)(DBC*, int state);
    int (*test_input)(DBC*);                        // bytes waiting
    void (*flush)(DBC*);
    void (*close)(DBC*);
};

struct DBC {
    const DBCOps* ops;
    int32_t session_id;
    uint32_t db_id;
    uint32_t login_user_id;
    uint32_t user_id;
    uint32_t schema_id;
    char user_name[132];
    char login_name[132];
    // The password of the login, kept only in the session's own memory for
    // checks in other databases; wiped when the session ends, never logged.
    char* login_pass;
    uint32_t client_ip;       // host order
    int32_t conn_kind;        // DbcKind
    const CharSet* client_cs;
    const CharSet* db_cs;
    TransCtl* trans;
    bool auto_commit;
    // BEGIN opened a block: auto-commit waits for its COMMIT or ROLLBACK.
    bool in_block;
    bool rollback_all;
    // Non-zero stops the session's stored code before its next instruction:
    // DBC_CLOSE_PENDING and above when the session is to close, 1 to 9 the
    // run mode a procedure debugger set (pl/debug/pl_debug.h). Written by
    // other threads: read and written atomically.
    int32_t close_reason;
    bool socket_open;
    bool text_results;        // login option RESULT=CHAR: numbers go as text
    bool lob_descriptor;      // login option LOB_RET=DESCRIPTOR
    MemCtx* mem;              // session memory: lives as long as the session
    SessVar* session_vars;    // newest first (types/type_sess_var.h); the session's thread only
    SeqLast* seq_last;        // the session's thread only
    int32_t sql_dialect;      // the procedure-language number: 1 TSQL, else the default dialect
    // Settings of the session that analysis and statement execution read.
    int32_t isolation;        // IsoLevel of new transactions: 1, 2 or 3
    bool ddl_auto_commit;
    bool strict_commit;
    uint8_t logged_in;        // 0 not yet; else the trust level of the login (1 or 2)
    int64_t last_active;      // server seconds: made, last readable or state change
    char cs_name[32];         // client character-set name, e.g. "GBK"
    char time_zone[32];       // "GMT+08:00"
    int32_t quota_limit[DBC_QUOTA_ITEMS];
    int32_t quota_used[DBC_QUOTA_ITEMS];
    // The session registry (net/net_registry.h): ring links, null while the
    // session is not registered, and the state (DbcState) under net_mutex.
    DBC* reg_next;
    DBC* reg_prev;
    int32_t state;
    // Options of the login.
    int32_t client_version;   // VERSION; 100 when not given
    int32_t lock_timeout;
    int32_t optimize_level;
    bool return_rowid;
    bool return_schema;
    bool return_cursor_id;
    bool empty_str_as_null;
    int32_t filter_policy;    // label filter policy of the session's statistics
    // The large objects whose descriptors the session was sent: a ring of
    // DBC_LOB_IDS ids in the session memory, made on first use. A fetch by
    // descriptor reads only these, so a client cannot read an object by
    // guessing its id.
    uint64_t* sent_lobs;
    uint32_t sent_lob_n;      // ids noted so far
    int64_t login_time;       // server seconds at the login
    // The rows the last query produced, and whether it found any.
    int64_t row_count;
    bool row_found;
    // The value an identity column last took in the session by default
    // (TSQL's @@IDENTITY); 0 before any.
    int64_t identity;
    // A cursor of stored code was opened and not closed since (TSQL's
    // @@FETCH_STATUS reads it with row_found).
    bool cursor_opened;
    // Statement execution's records of the session (sql/stmt): its cursors,
    // its prepared statements and the count replies its running statement
    // holds back, null when none; the session's thread only.
    void* cursors;
    void* prepares;
    void* held_counts;
    // The catalog's record of the session's temporary tables
    // (catalog/table/cata_temp.h), null when it has none; the session's
    // threads only.
    void* temp_tables;
    // The procedural layer's instances of the packages the session used
    // (pl/package/pl_pack_state.h), in the session memory; null when none.
    void* packages;
    // The dynamic-SQL package's open statements (pl/builtin/pl_bldin_sql.h),
    // in the session memory; null when none.
    void* dyn_stmts;
    // The procedure debugger's record (pl/debug/pl_debug.h) this session
    // debugs or is debugged by; null when none. Read and written only under
    // the debugger's mutex.
    void* tracer;
};

// Whether each statement commits on its own when it ends: auto-commit is
// on and no BEGIN block is open.
inline bool commits_each_statement(const DBC* s) { return s->auto_commit && !s->in_block; }

// Session states: idle, logging in, suspect (readable with nothing to
// read), running a request.
enum DbcState : int32_t { DBC_IDLE = 0, DBC_LOGGING_IN = 1, DBC_SUSPECT = 2, DBC_RUNNING = 3 };
// close_reason: close once the running request has ended.
constexpr int32_t DBC_CLOSE_PENDING = 10;

// The session being debugged (SET DEBUG_PIPE), or null. Thread-safe; the
// session layer forgets a session when it ends.
void set_debug_session(DBC* s);
DBC* debug_session();
void forget_debug_session(DBC* s);  // when s is the debug session

constexpr uint32_t DBC_LOB_IDS = 4096;

// A session without memory of its own keeps no ids: its fetches are refused.
inline void dbc_note_lob(DBC* s, uint64_t id) {
    if (!s->mem) return;
    if (!s->sent_lobs) s->sent_lobs = static_cast<uint64_t*>(mc_alloc0(s->mem, DBC_LOB_IDS * sizeof(uint64_t)));
    s->sent_lobs[s->sent_lob_n++ % DBC_LOB_IDS] = id;
}
inline bool dbc_lob_was_sent(const DBC* s, uint64_t id) {
    const uint32_t n = s->sent_lob_n < DBC_LOB_IDS ? s->sent_lob_n : DBC_LOB_IDS;
    for (uint32_t i = 0; i < n; ++i)
        if (s->sent_lobs[i] == id) return true;
    return false;
}

inline void dbc_send(DBC* s, const void* bytes, uint32_t len) { s->ops->send(s, bytes, len); }
inline void dbc_flush(DBC* s) { s->ops->flush(s); }

// Sends a 4-byte big-endian integer.
inline void dbc_send_u32(DBC* s, uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    s->ops->send(s, b, 4);
}

}  // namespace zv::runtime
