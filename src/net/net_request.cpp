// One request, in the order of the wire: the big-endian text length (a bad
// one is answered 'E' and 'K' at once, nothing more of its request read;
// an over-long one closes the session after the reply, since its text
// cannot be skipped safely), the text and its terminator byte, the
// parameter block, then the statements in text order. The success tail
// and the error path both end with 'K'; once the request's state is
// released the session is given back (net_listen.h), unless it is gone or
// was marked to close.
#include "net/net_request.h"

#include <cstring>
#include <string>
#include <string_view>

#include "net/net_listen.h"
#include "net/net_login.h"
#include "net/net_named.h"
#include "net/net_params.h"
#include "net/net_registry.h"
#include "net/net_session.h"
#include "net/net_tcp.h"
#include "runtime/cmd_log.h"
#include "runtime/error.h"
#include "runtime/event_trace.h"
#include "runtime/mem.h"
#include "runtime/redact.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/task_schedule.h"
#include "runtime/thd.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_base.h"
#include "sql/nodes/sql_nodes.h"
#include "sql/stmt/stmt_dispatch.h"
#include "sql/stmt/stmt_cursor.h"
#include "sql/stmt/stmt_prep.h"
#include "sql/stmt/stmt_result.h"
#include "txn/lock/lock.h"
#include "txn/trans/trans.h"
#include "txn/trans/undo.h"
#include "types/charset/cs_sets.h"

namespace zv::net {

namespace {

constexpr uint32_t TAG_TRANSACTION = 438;
constexpr uint32_t TAG_CURSOR_DEF = 718;

void clear_error(Thd* thd) {
    thd->err.level = thd->err.row = thd->err.code = 0;
    thd->err.text[0] = '\0';
    clear_parse_errors(thd);
}

uint32_t read_len(DBC* s) {
    uint8_t b[4];
    s->ops->read(s, b, 4);
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// Reads the request up to its statements: its text, which is used with
// its length (a NUL byte in it is the parser's to refuse, never its end).
// Raises ERR_CMD_TOO_LONG for a length out of bounds, having read nothing
// more of the request.
std::string_view read_request(DBC* s, Thd* thd, Request* r) {
    const uint32_t len = read_len(s);
    if (len == 0) rk_throw(LV_ERROR, ERR_CMD_TOO_LONG, static_cast<int>(MAX_REQ_TEXT));
    if (len > MAX_REQ_TEXT) {
        mark_dbc_close(s);
        rk_throw(LV_ERROR, ERR_CMD_TOO_LONG, static_cast<int>(MAX_REQ_TEXT));
    }
    req_n.fetch_add(1, std::memory_order_relaxed);
    char* text = static_cast<char*>(mc_alloc(curr_mem(), len + 8));
    thd->request_text = text;
    s->ops->read(s, text, len + 1);
    text[len] = text[len + 1] = 0;
    r->params = net_read_params(s, &r->param_count);
    thd->params = r->params;
    thd->param_count = r->param_count;
    return {text, len};
}

// The request in the query trace and the command log (which hide password
// clauses themselves).
void log_request(DBC* s, Thd* thd, const char* text, size_t len) {
    if (g_trace_query)
        reg_trace_info(4, s->session_id, static_cast<int32_t>(thd->db_id), static_cast<int32_t>(s->user_id), text,
                       trans_id_of(thd->curr_trans));
    if (g_reg_command) reg_command(s, text, static_cast<int32_t>(len));
}

void append_piece(void* out, const char* bytes, size_t len) { static_cast<std::string*>(out)->append(bytes, len); }

// A copy of a text that did not parse, for the logs (runtime/redact.h), in
// the current memory context.
char* unparsed_copy(std::string_view text, size_t* len) {
    std::string masked;
    redact_unparsed_sql(text.data(), text.size(), append_piece, &masked);
    char* out = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint32_t>(masked.size() + 1)));
    std::memcpy(out, masked.data(), masked.size() + 1);
    *len = masked.size();
    return out;
}

// A text the client's character set cannot read is refused before anything
// reads it, as the text of a parameter is: ERR_DATA_FORMAT at the byte where
// it goes wrong. Nothing malformed reaches a literal, a name or the catalog.
void check_request_text(DBC* s, std::string_view text) {
    const CharSet* cs = s->client_cs;
    if (!cs) return;
    int error = 0;
    const size_t whole = cs->cset->well_formed_len(cs, text.data(), text.data() + text.size(), text.size(), &error);
    if (error || whole < text.size()) rk_throw(LV_ERROR, ERR_DATA_FORMAT, static_cast<int64_t>(whole));
}

// The request's statements, its text logged once it is known to parse.
// The password clauses of a text that does not parse cannot be told, so
// while it is parsed a line of the error log hides every literal and every
// word after a password keyword in it (request_unparsed), and when it fails
// a copy so hidden replaces it: what the trace, the command log and every
// later line get.
List* parse_logged(DBC* s, Thd* thd, std::string_view request) {
    if (List* kept = kept_call_request(s, request, s->sql_dialect)) {
        log_request(s, thd, request.data(), request.size());
        return kept;
    }
    struct Unparsed {
        Thd* t;
        explicit Unparsed(Thd* thd) : t(thd) { t->request_unparsed = 1; }
        ~Unparsed() { t->request_unparsed = 0; }
        Unparsed(const Unparsed&) = delete;
        Unparsed& operator=(const Unparsed&) = delete;
    } unparsed(thd);
    List* stmts = nullptr;
    ExFrame fr;
    try {
        check_request_text(s, request);
        stmts = parse_request(s, request);
    } catch (const RkError& e) {
        fr.caught(e);
        // No text shows until the hidden copy is made (none if it cannot be).
        thd->request_text = nullptr;
        thd->request_unparsed = 0;
        size_t masked_len = 0;
        thd->request_text = unparsed_copy(request, &masked_len);
        log_request(s, thd, thd->request_text, masked_len);
        throw;
    }
    thd->request_unparsed = 0;
    log_request(s, thd, request.data(), request.size());
    keep_call_request(s, request, s->sql_dialect, stmts);
    return stmts;
}

// A request of several statements of which one is procedural (a tag from
// 617 to 741 but the cursor declaration), or of one control statement that
// runs only inside code (a block, assignment, jump or raise: tags 719 to
// 736), runs as one anonymous block whose statements they are, written in
// the dialect the request was parsed in; any other list runs statement by
// statement.
List* as_one_block(List* stmts, int32_t dialect) {
    if (!stmts) return stmts;
    for (List* c = stmts; c; c = lnext(c)) {
        const uint32_t tag = tag_of(lfirst(c));
        const bool code_only = tag >= 719 && tag <= 736;
        if (lnext(stmts) ? tag >= 617 && tag <= 741 && tag != TAG_CURSOR_DEF : code_only) {
            ProcDef* block = make_node<ProcDef>();
            block->stmts = stmts;
            if (dialect == DIALECT_TSQL) block->language = const_cast<char*>("TSQL");
            return lappend(nullptr, block);
        }
    }
    return stmts;
}

void run_statements(DBC* s, Thd* thd, std::string_view request) {
    List* stmts = as_one_block(parse_logged(s, thd, request), s->sql_dialect);
    TransCtl* t = curr_trans();
    if (t && t->killed) {
        t->killed = 0;
        rk_throw(LV_ABORT, ERR_ABORT);
    }
    for (List* c = stmts; c; c = lnext(c)) {
        auto* stmt = static_cast<Node*>(lfirst(c));
        run_command(stmt);
        if (tag_of(stmt) != TAG_TRANSACTION) end_command();
        send_held_counts(s);
        if (thd->err.level == LV_NOTICE && lnext(c)) {
            send_err_info(s);
            clear_error(thd);
        }
    }
}

// What an error undoes: a deadlock, a lost connection or a transaction
// failed for holding the log (its error says it was rolled back) the
// transaction; otherwise, in auto-commit or roll-back-all mode, the transaction back to
// its current savepoint, else the failed command alone. The session's
// cursors are closed either way.
void undo_after_error(DBC* s, int level) {
    drop_held_counts(s);
    do_all_on_cmd_err();
    close_all_cursor(s);
    TransCtl* t = curr_trans();
    if (level == LV_DEADLOCK || level == LV_NETWORK || curr_thd()->err.row == ERR_XLOG_HELD) {
        abort_trans();
    } else if (s->rollback_all || commits_each_statement(s)) {
        if (t->sp_level > 0) rollback_trans_to(t->sp_level);
        else abort_trans();
    } else if (t->cmd_running) {
        rollback_cmd();
    }
}

// Ends the request with 'K'. True when the session stays (given back once
// the request's state is released); it is closed here when it was marked to
// close meanwhile.
bool finish(DBC* s, Thd* thd) {
    const char k = 'K';
    s->ops->send(s, &k, 1);
    s->ops->flush(s);
    if (s->close_reason != DBC_CLOSE_PENDING) return true;
    s->ops->close(s);
    thd_set_session(thd, nullptr);
    return false;
}

// The error path: undo, reply, and when any of it fails, close. True when
// the session stays.
bool after_error(DBC* s, Thd* thd, int level) {
    if (level >= LV_FATAL) sys_exit(3);
    ExFrame fr;
    try {
        undo_after_error(s, level);
        if (s->socket_open && level != LV_NETWORK) {
            send_err_info(s);
            clear_error(thd);
            return finish(s, thd);
        }
        s->ops->close(s);
        thd_set_session(thd, nullptr);
    } catch (const RkError& e) {
        fr.caught(e);
        abort_trans();
        if (thd->session == s) {
            s->ops->close(s);
            thd_set_session(thd, nullptr);
        }
    }
    return false;
}

// True when the session stays open after the request.
bool process_request(Request* r) {
    DBC* s = r->session;
    Thd* thd = curr_thd();
    thd->plan_ctx = nullptr;
    thd_set_session(thd, s);
    thd->db_id = s->db_id;
    thd->schema_id = s->schema_id;
    thd->user_id = s->user_id;
    if (s->db_cs) thd->charset = s->db_cs;
    clear_error(thd);
    attach_trans(thd, s->trans);
    bool stays = false;
    {
        ExFrame fr;
        try {
            run_statements(s, thd, read_request(s, thd, r));
            send_qry_out_params(s, r->params, r->param_count);
            thd->request_text = nullptr;
            if (thd->err.level == LV_NOTICE) send_err_info(s);
            clear_error(thd);
            stays = finish(s, thd);
        } catch (const RkError& e) {
            fr.caught(e);
            thd->request_text = nullptr;
            stays = after_error(s, thd, e.level);
        }
    }
    thd->request_text = nullptr;
    thd->params = nullptr;
    thd->param_count = 0;
    clear_error(thd);
    attach_trans(thd, thd->own_trans);
    return stays;
}

// A login on a copy of the first packet, wiped once read.
void run_login(TcpConnect* c) {
    uint8_t* login = c->login;
    const uint32_t len = c->login_len;
    c->login = nullptr;
    c->login_len = 0;
    ExFrame fr;
    try {
        init_tcp_dbc(c, reinterpret_cast<char*>(login), len);
    } catch (const RkError& e) {
        fr.caught(e);
    }
    explicit_bzero(login, len);
    mc_free(net_mem, login);
}

// The worker runs its session's next requests itself while nothing else
// waits for a worker, up to TURNS_IN_A_ROW of them; then the next one is
// queued behind any others.
constexpr int TURNS_IN_A_ROW = 64;

void run_turns(Request* r) {
    DBC* s = r->session;
    Thd* thd = curr_thd();
    for (int n = 1; process_request(r) && give_back_session(s, n < TURNS_IN_A_ROW); ++n) {
        renew_task_thd(thd);
        r->params = nullptr;
        r->param_count = 0;
    }
}

}  // namespace

void run_request(Task* task) {
    auto* r = reinterpret_cast<Request*>(task);
    DBC* s = r->session;
    if (s->conn_kind == DBC_TCP && s->state == DBC_LOGGING_IN) run_login(as_tcp(s));
    else run_turns(r);
}

void net_session_send(const void* bytes, uint32_t n) {
    DBC* s = curr_thd()->session;
    if (!s) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    s->ops->send(s, bytes, n);
}

void net_session_recv(void* buf, uint32_t n) {
    DBC* s = curr_thd()->session;
    if (!s) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    s->ops->read(s, buf, n);
}

}  // namespace zv::net
