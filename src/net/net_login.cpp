// Parsing the login text (get_next_word over a private copy), the
// credential check, and the login itself, in the order: parse, trusted
// addresses, names' lengths, the database, the user; then the options of
// a successful login and the reply. Every path ends the read-only
// transaction the catalog reads ran in.
#include "net/net_login.h"

#include <cstring>
#include <strings.h>

#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_login.h"
#include "catalog/auth/auth_pass.h"
#include "catalog/db/cata_db.h"
#include "net/net_listen.h"
#include "net/net_registry.h"
#include "net/net_session.h"
#include "runtime/error.h"
#include "runtime/event_trace.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "runtime/trace.h"
#include "txn/trans/trans.h"
#include "types/charset/cs_convert.h"
#include "types/datetime/dt_text.h"

namespace zv::net {

int (*g_check_trust)(const char* user, uint32_t address) = nullptr;

namespace {

constexpr uint32_t MAX_NAME = 127;
const char ILLEGAL_USER[] = "Illegal user.";

// The next word at *cur: separators (blank, '=') are overwritten with zero
// bytes; a quoted word runs to the next quote; null at the end.
char* get_next_word(char** cur) {
    // Works in place, so a returned word points into the caller's buffer. From USER='bob' x the
    // calls give USER, bob and x. An empty value has to be quoted: in USER= PASSWORD=x the blank
    // is skipped as well and PASSWORD becomes the user.
    char* p = *cur;
    while (*p == ' ' || *p == '=') *p++ = 0;
    if (!*p) {
        *cur = p;
        return nullptr;
    }
    if (*p == '\'') {
        // A blank or '=' inside the quotes belongs to the word, and '' gives an empty word, not
        // null. Without a closing quote the word runs to the end of the text.
        char* w = ++p;
        while (*p && *p != '\'') ++p;
        if (*p) *p++ = 0;
        *cur = p;
        return w;
    }
    char* w = p;
    while (*p && *p != ' ' && *p != '=') ++p;
    if (*p) *p++ = 0;
    *cur = p;
    return w;
}

bool on_word(const char* v) { return !strcasecmp(v, "ON") || !strcasecmp(v, "TRUE"); }

// Blanks, an optional '-', digits; stops at the first other character and
// saturates at the 32-bit bounds.
int32_t int_word(const char* v) {
    while (*v == ' ') ++v;
    bool neg = *v == '-';
    if (neg) ++v;
    // 64 bits wide, so the capped value times ten plus a digit cannot overflow before the next
    // cap: 99999999999 stays at 2147483647, and with a minus sign gives -2147483647.
    int64_t n = 0;
    for (; *v >= '0' && *v <= '9'; ++v) {
        n = n * 10 + (*v - '0');
        if (n > INT32_MAX) n = INT32_MAX;
    }
    return static_cast<int32_t>(neg ? -n : n);
}

void upper(char* s) {
    for (; *s; ++s)
        if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
}

// A word converted from the client set to UTF-8, in the current context.
char* to_utf8(const CharSet* cs, char* w) {
    if (!w) return nullptr;
    ConvText t = ccs2nutf(cs, w, static_cast<int>(std::strlen(w)), nullptr, 0);
    char* out = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint32_t>(t.len) + 1));
    std::memcpy(out, t.text, static_cast<size_t>(t.len));
    out[t.len] = 0;
    return out;
}

// Stores pointers into the copy split_login made, not new strings. A name given twice keeps its
// last value, and an unknown name is passed over.
void apply_pair(SessionParam* o, char* name, char* v) {
    if (!strcasecmp(name, "DATABASE")) o->database = v;
    else if (!strcasecmp(name, "USER")) o->user = v;
    else if (!strcasecmp(name, "PASSWORD")) o->password = v;
    else if (!strcasecmp(name, "ENCRYPTOR")) o->encryptor = v;
    else if (!strcasecmp(name, "CHAR_SET")) upper(o->char_set = v);
    else if (!strcasecmp(name, "TIME_ZONE")) upper(o->time_zone = v);
    else if (!strcasecmp(name, "ISO_LEVEL")) upper(o->iso_level = v);
    else if (!strcasecmp(name, "LOCK_TIMEOUT")) o->lock_timeout = int_word(v);
    else if (!strcasecmp(name, "AUTO_COMMIT")) o->auto_commit = on_word(v);
    else if (!strcasecmp(name, "STRICT_COMMIT")) o->strict_commit = on_word(v) ? true : !strcasecmp(v, "OFF") ? false : o->strict_commit;
    else if (!strcasecmp(name, "VERSION")) o->version = int_word(v);
    else if (!strcasecmp(name, "RESULT")) o->text_results = !strcasecmp(v, "CHAR");
    else if (!strcasecmp(name, "LANGUAGE")) o->language = !strcasecmp(v, "TSQL") ? 1 : 0;
    else if (!strcasecmp(name, "RETURN_ROWID")) o->return_rowid = on_word(v);
    else if (!strcasecmp(name, "RETURN_SCHEMA")) o->return_schema = on_word(v);
    else if (!strcasecmp(name, "RETURN_CURSOR_ID")) o->return_cursor_id = on_word(v);
    else if (!strcasecmp(name, "LOB_RET")) o->lob_ret = !strcasecmp(v, "DESCRIPTOR");
    else if (!strcasecmp(name, "EMPTY_STR_AS_NULL")) o->empty_str_as_null = on_word(v);
}

void copy_field(char* dst, size_t size, const char* src) {
    std::strncpy(dst, src ? src : "", size - 1);
    dst[size - 1] = 0;
}

void trace_ids(int kind, const DBC* s, int32_t user, const char* text) {
    reg_trace_info(kind, s->session_id, static_cast<int32_t>(s->db_id), user, text, 0);
}

// Sends the refusal and flushes; a client gone meanwhile changes nothing.
void send_refusal(DBC* s, const char* text) {
    // Errors are swallowed so that init_tcp_dbc still goes on to end the transaction and drop the
    // session. The text follows its 32-bit length, without a zero byte.
    ex_run([&] {
        const char f = 'F';
        const auto n = static_cast<uint32_t>(std::strlen(text));
        s->ops->send(s, &f, 1);
        dbc_send_u32(s, n);
        s->ops->send(s, text, n);
        s->ops->flush(s);
    }, [](int) {});
}

// The options of an accepted login, in the session.
void apply_options(DBC* s, const SessionParam& p) {
    copy_field(s->cs_name, sizeof s->cs_name, p.char_set && check_charset(p.char_set) ? p.char_set : g_default_char_set);
    copy_field(s->time_zone, sizeof s->time_zone,
               p.time_zone && check_timez(p.time_zone) ? p.time_zone : g_default_timezone);
    // An exact comparison is enough because apply_pair has upper-cased the word: 'read committed',
    // quoted for its blank, gives 1.
    if (!p.iso_level) s->isolation = g_def_iso_level;
    else if (!std::strcmp(p.iso_level, "READ COMMITTED")) s->isolation = 1;
    else if (!std::strcmp(p.iso_level, "REPEATABLE READ")) s->isolation = 2;
    else if (!std::strcmp(p.iso_level, "SERIALIZABLE")) s->isolation = 3;
    s->trans->iso_level = s->isolation;
    show_trans(s->trans);
    s->lock_timeout = p.lock_timeout;
    s->client_version = p.version;
    s->sql_dialect = p.language;
    s->optimize_level = p.optimize_level;
    s->text_results = p.text_results;
    s->return_rowid = p.return_rowid;
    s->return_cursor_id = p.return_cursor_id;
    s->return_schema = p.return_schema;
    s->auto_commit = p.auto_commit;
    s->ddl_auto_commit = p.ddl_auto_commit;
    s->strict_commit = p.strict_commit;
    s->lob_descriptor = p.lob_ret;
    s->empty_str_as_null = p.empty_str_as_null;
    // Goes by cs_name, so it has to follow the copy above; send_out_value in net_named.cpp
    // converts character values to this set.
    s->client_cs = load_charset(s->cs_name);
}

// Drops a session whose login failed.
void drop_session(TcpConnect* c) {
    lock_unlink_dbc(&c->dbc);
    del_tcp_conn(c);
}

}  // namespace

bool split_login(const char* text, uint32_t len, SessionParam* o) {
    *o = SessionParam{};
    o->version = 100;
    o->auto_commit = g_def_auto_commit;
    o->ddl_auto_commit = g_def_ddl_auto_commit;
    o->strict_commit = g_def_strictly_commit;
    o->optimize_level = g_def_optimize_level;
    o->empty_str_as_null = g_empty_str_as_null;
    if (len <= 15) return false;
    // A private copy with a zero byte at the end, since get_next_word writes into its text and
    // stops at a zero, while the caller's text may end without one.
    char* buf = static_cast<char*>(mc_alloc(curr_mem(), len + 1));
    std::memcpy(buf, text, len);
    buf[len] = 0;
    char* cur = buf;
    char* first = get_next_word(&cur);
    if (!first || (strcasecmp(first, "LOGIN") && strcasecmp(first, "HELLO"))) return false;
    for (;;) {
        char* name = get_next_word(&cur);
        char* value = name ? get_next_word(&cur) : nullptr;
        if (!value) break;
        apply_pair(o, name, value);
    }
    if (o->user && !g_cata_case_sensitive) upper(o->user);
    if (!o->char_set) o->char_set = mc_strdup(curr_mem(), g_default_char_set);
    const CharSet* cs = load_charset(o->char_set);
    if (!cs) {
        *o = SessionParam{};
        return false;
    }
    // Kept aside because to_utf8 replaces o->password with its copy, and the word in buf is what
    // has to be wiped, also when a conversion raised an error.
    char* raw_password = o->password;
    int level = ex_run([&] {
        o->database = to_utf8(cs, o->database);
        o->user = to_utf8(cs, o->user);
        o->password = to_utf8(cs, o->password);
        o->encryptor = to_utf8(cs, o->encryptor);
    }, [](int) {});
    // The other words stay where they were read; the password only in its copy.
    if (raw_password) explicit_bzero(raw_password, std::strlen(raw_password));
    return level == 0;
}

int32_t check_login(int32_t db, const char* user, const char* password, uint32_t address, QuotaCtl* quota) {
    if (!user || !*user || !password || !*password || db == 0) return 0;
    int32_t id = 0;
    bool ok = sys_check_login(db, user, password, address, &id, quota);
    // A user whose password was accepted can still be refused here, when a session limit above 0
    // is set and check_session_quota says no.
    if (ok && quota && quota->w[QUOTA_SESSION] > 0) ok = check_session_quota(db, user);
    // After a quota refusal id may still be above 0, and the definitions are then looked up for
    // that user, otherwise for 0. In the result, 2 asks for rows of failed logins and 1 for rows
    // of successful ones.
    const int32_t audit = find_audit_def(db, id > 0 ? id : 0, 0, AUDIT_LOGIN);
    if (!ok) {
        if (audit & 2) reg_audit_row(AUDIT_LOGIN, db, 0, 0, user, 0, AUDIT_ACT_LOGIN, 0, 0);
        return 0;
    }
    if (audit & 1) reg_audit_row(AUDIT_LOGIN, db, 0, 0, nullptr, 0, AUDIT_ACT_LOGIN, id, 1);
    return id;
}

bool init_tcp_dbc(TcpConnect* c, const char* text, uint32_t len) {
    DBC* s = &c->dbc;
    Thd* thd = curr_thd();
    SessionParam p;
    // A text that split_login refuses, or one without user or password, gets no reply: the
    // connection is just dropped.
    if (!split_login(text, len, &p) || !p.user || !p.password) {
        drop_session(c);
        return false;
    }
    const char* db_name = p.database ? p.database : "SYSTEM";
    char ip[16];
    ip_to_str(s->client_ip, ip);
    const int trust = g_check_trust ? g_check_trust(p.user, s->client_ip) : 1;
    if (trust == 0) reg_sys_event("LOGIN_ERR", db_name, p.user, "Trust check failed(%s)", ip);
    if (trust == 2) reg_sys_event("LOGIN_OK", db_name, p.user, "Trust check ok(%s)", ip);
    // Settled before the names are copied, as copy_field cuts a name too long for its field
    // without a word. No transaction has begun yet, so there is none to end.
    if (trust == 0 || std::strlen(db_name) > MAX_NAME || std::strlen(p.user) > MAX_NAME ||
        std::strlen(p.password) > MAX_NAME) {
        explicit_bzero(p.password, std::strlen(p.password));
        drop_session(c);
        return false;
    }
    copy_field(s->login_name, sizeof s->login_name, p.user);
    copy_field(s->user_name, sizeof s->user_name, p.user);
    s->login_pass = mc_strdup(s->mem, p.password);
    // From here on the thread points at s. Each way out below sets it back to null before the
    // session is deleted or given back, or the worker would keep a pointer to a session it no
    // longer owns.
    thd_set_session(thd, s);
    bool found = false;
    bool admin = false;
    QuotaCtl quota{};
    int32_t id = 0;
    // An error in here only makes level non-zero: the login is then refused like one with a wrong
    // password, even if id was already found, and the clean-up below still runs.
    int level = ex_run([&] {
        begin_trans(true);
        DBInfo info{};
        // An offline database (one being dropped) takes no logins.
        found = get_db_info(db_name, &info) && info.online;
        if (found) {
            s->db_id = static_cast<uint32_t>(info.db_id);
            s->db_cs = info.charset;
            thd->db_id = s->db_id;
            id = check_login(info.db_id, p.user, p.password, s->client_ip, &quota);
            if (id > 0) {
                s->login_user_id = s->user_id = s->schema_id = static_cast<uint32_t>(id);
                admin = session_is_admin();
            }
        } else {
            verify_no_account(p.password);  // the time of the refusal tells nothing
        }
    }, [](int) {});
    // Wiped as soon as the check is over, and outside ex_run so that an error cannot skip it.
    explicit_bzero(p.password, std::strlen(p.password));
    if (level) found = false, id = 0;
    if (!found) reg_sys_event("LOGIN_ERR", db_name, p.user, "Login failed,open database failed (%s)", ip);
    // The last slots are kept for administrators.
    const bool at_limit = id > 0 && !admit_login(s, static_cast<uint8_t>(trust), admin);
    // The credentials were right but no slot is open to this user: id goes to 0 to take the
    // refusal path, where at_limit picks the session-limit text.
    if (at_limit) id = 0;
    if (id > 0) {
        // quota.w holds the limits first and, DBC_QUOTA_ITEMS further on, the amounts used.
        std::memcpy(s->quota_limit, quota.w, sizeof s->quota_limit);
        std::memcpy(s->quota_used, quota.w + DBC_QUOTA_ITEMS, sizeof s->quota_used);
        if (g_trace_login) trace_ids(1, s, id, nullptr);
    } else if (g_trace_login_faild) {
        trace_ids(2, s, 0, p.user);
    }
    bool ok = false;
    if (id > 0) {
        s->login_time = sys_time.load(std::memory_order_relaxed);
        level = ex_run([&] {
            // The options come before 'K', so an error in them is never followed by a success
            // reply, and they are in force once the client reads it.
            apply_options(s, p);
            const char k = 'K';
            s->ops->send(s, &k, 1);
            s->ops->flush(s);
        }, [](int) {});
        ok = level == 0 && s->socket_open;
    } else {
        send_refusal(s, at_limit ? SESSION_LIMIT_TEXT : ILLEGAL_USER);
    }
    // Reached by accepted and refused logins alike, as nothing between begin_trans and here
    // returns early; a transaction that fails to end is aborted.
    ex_run([] { stop_trans(); }, [](int) { abort_trans(); });
    thd->db_id = 0;
    if (!ok) {
        thd_set_session(thd, nullptr);
        drop_session(c);
        return false;
    }
    thd_set_session(thd, nullptr);
    // A close asked for while the login ran is carried out here, although 'K' has gone out; such a
    // session does not go back to the listener.
    if (s->close_reason == DBC_CLOSE_PENDING) {
        lock_unlink_dbc(s);
        del_tcp_conn(c);
        return false;
    }
    // A first request sent with the login runs at once.
    give_back_session(s, false);
    // Neither s nor c may be touched after the hand-over: give_back_session may have closed the
    // session, or another thread may already be running it.
    return true;
}

}  // namespace zv::net
