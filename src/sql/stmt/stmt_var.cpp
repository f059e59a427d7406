// SET, SHOW and RESET of variables. The variable table VARS lists every
// variable by kind: session booleans, integers and texts live at an offset
// of the session record; system ones are settings of the setup file (named
// by their key, changed through modify_setup so that the file and the
// key's action follow) or server-wide values of this file. set_variable
// first takes the names with rules of their own (AUTO_COMMIT to
// MAINTENANCE_MODE), then a row of the table by its kind, and last a
// setting key of that name. After a row or a key, the transaction's
// read-only flag follows its isolation level again.
#include "sql/stmt/stmt_var.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>

#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_load.h"
#include "catalog/auth/auth_login.h"
#include "catalog/schema/cata_schema.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/setup.h"
#include "runtime/thd.h"
#include "sql/stmt/stmt_handlers.h"
#include "sql/stmt/stmt_show.h"
#include "sql/stmt/stmt_show_out.h"
#include "txn/trans/snapshot.h"
#include "txn/trans/trans.h"
#include "types/charset/cs_sets.h"
#include "types/datetime/dt_text.h"

namespace zv::sql {

const char* g_trace_info = "./ZVLOG/TRACE.DAT";
bool g_enable_audit = false;
int32_t g_filter_policy = 0;
bool g_maintenance_mode = false;

namespace {

// The directory the trace file must lie in.
const char LOG_DIR[] = "./ZVLOG";

// The users the rules name: the administrator and the auditor.
constexpr uint32_t USER_SYSDBA = 1, USER_AUDITOR = 3;

struct Var {
    char kind;          // b i s: session; B I S P: system
    const char* name;
    size_t field;       // session kinds: offset in DBC
    size_t size;        // 's': room of the field
    const char* key;    // setting that holds the system value or the session default; null when none
    void* global;       // system value kept here (no key), or null
};

#define SF(f) offsetof(DBC, f), sizeof(DBC::f)
const Var VARS[] = {
    {'b', "AUTO_COMMIT", SF(auto_commit), "def_auto_commit", nullptr},
    {'b', "DDL_AUTO_COMMIT", SF(ddl_auto_commit), "def_ddl_auto_commit", nullptr},
    {'i', "CURRENT_SCHEMA", SF(schema_id), nullptr, nullptr},
    {'i', "SCHEMA", SF(schema_id), nullptr, nullptr},
    {'i', "SESSION_ISO_LEVEL", SF(isolation), "def_iso_level", nullptr},
    {'b', "ROLLBACK_ALL", SF(rollback_all), "def_rollback_all", nullptr},
    {'b', "STRICT_COMMIT", SF(strict_commit), "def_strictly_commit", nullptr},
    {'b', "STRICTLY_COMMIT", SF(strict_commit), "def_strictly_commit", nullptr},
    {'s', "TIMEZONE", SF(time_zone), "default_timezone", nullptr},
    {'s', "CLIENT_ENCODING", SF(cs_name), "default_char_set", nullptr},
    {'i', "LOCK_TIMEOUT", SF(lock_timeout), "def_lock_timeout", nullptr},
    {'i', "FILTER_POLICY", SF(filter_policy), nullptr, &g_filter_policy},
    {'i', "PROCEDURE_LANGUAGE", SF(sql_dialect), nullptr, nullptr},
    {'b', "RETURN_ROWID", SF(return_rowid), nullptr, nullptr},
    {'b', "RETURN_REFCUR_ID", SF(return_cursor_id), nullptr, nullptr},
    {'b', "RETURN_LOB_DESCRI", SF(lob_descriptor), nullptr, nullptr},
    {'b', "EMPTY_STR_AS_NULL", SF(empty_str_as_null), nullptr, nullptr},
    {'B', "REG_COMMAND", 0, 0, "reg_command", nullptr},
    {'B', "CATA_CAPS", 0, 0, nullptr, &g_cata_fold_case},
    {'B', "TRACER", 0, 0, "tracer", nullptr},
    {'B', "TRACE_LOGIN", 0, 0, "trace_login", nullptr},
    {'B', "TRACE_LOGIN_FAILD", 0, 0, "trace_login_faild", nullptr},
    {'B', "TRACE_LOGOUT", 0, 0, "trace_logout", nullptr},
    {'B', "TRACE_QUERY", 0, 0, "trace_query", nullptr},
    {'B', "TRACE_ERROR", 0, 0, "trace_error", nullptr},
    {'B', "TRACE_LOCK", 0, 0, "trace_lock", nullptr},
    {'B', "TRACE_UNLOCK", 0, 0, "trace_unlock", nullptr},
    {'B', "TRACE_DEAD_LOCK", 0, 0, "trace_dead_lock", nullptr},
    {'B', "TRACE_COMMIT", 0, 0, "trace_commit", nullptr},
    {'B', "TRACE_ABORT", 0, 0, "trace_abort", nullptr},
    {'B', "TRACE_ROLLBACK", 0, 0, "trace_abort", nullptr},
    {'I', "ERR_LEVEL", 0, 0, "err_level", nullptr},
    {'S', "TRACE_INFO", 0, 0, nullptr, &g_trace_info},
    {'P', "$ENABLE_AUDIT", 0, 0, nullptr, &g_enable_audit},
};
#undef SF

const Var* find_var(const char* name) {
    for (const Var& v : VARS)
        if (strcasecmp(v.name, name) == 0) return &v;
    return nullptr;
}

bool same(const char* a, const char* b) { return a && strcasecmp(a, b) == 0; }
bool word_true(const char* v) { return same(v, "TRUE") || same(v, "ON"); }
bool word_false(const char* v) { return same(v, "FALSE") || same(v, "OFF"); }

// The truth value of an ON/OFF word; anything else raises row 559.
bool on_off(const char* v) {
    if (word_true(v)) return true;
    if (!word_false(v)) rk_throw(LV_ERROR, ERR_VAR_NOT_ON_OFF);
    return false;
}

// Leading blanks, an optional '-', then digits up to the first other
// character; no digit gives 0. Saturates instead of overflowing.
int32_t atoi4(const char* s) {
    if (!s) return 0;
    while (*s == ' ') ++s;
    const bool neg = *s == '-';
    if (neg) ++s;
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        if (v <= INT32_MAX) v = v * 10 + (*s - '0');
    if (v > INT32_MAX) v = neg ? int64_t{INT32_MAX} + 1 : INT32_MAX;
    return static_cast<int32_t>(neg ? -v : v);
}

// Every character a digit (the empty text too), else row 560.
void need_digits(const char* v) {
    for (const char* p = v ? v : ""; *p; ++p)
        if (*p < '0' || *p > '9') rk_throw(LV_ERROR, ERR_VAR_NOT_INT);
}

uint32_t curr_user(const DBC* s) { return s->user_id; }
bool is_sysdba(const DBC* s) {
    return curr_user(s) == USER_SYSDBA || curr_user(s) == static_cast<uint32_t>(INTERNAL_USER_ID);
}
// The trace switches, the trace file and the debug session reach files and
// other sessions' work: they need the administrator right.
void need_admin() {
    if (!session_is_admin()) rk_throw(LV_ERROR, ERR_NO_AUTH);
}
void need_db(const DBC* s) {
    if (s->db_id == 0) rk_throw(LV_ERROR, ERR_NO_SYS_DB);
}

template <class T>
T& field(DBC* s, const Var* v) {
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(s) + v->field);
}
template <class T>
T key_value(const char* key) {
    const SetupVar* sv = find_setup(key);
    return sv ? *static_cast<const T*>(sv->value) : T{};
}

bool system_bool(const Var* v) { return v->key ? key_value<bool>(v->key) : *static_cast<bool*>(v->global); }

// The canonical path of a file inside the log directory, or "" when path
// leads anywhere else (through "..", a link or an absolute path) or names
// a link.
std::string path_in_log_dir(const char* path) {
    char dir[PATH_MAX], parent[PATH_MAX];
    if (!path || !*path || !realpath(LOG_DIR, dir)) return "";
    const std::string p = path;
    const size_t slash = p.rfind('/');
    const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    const std::string up = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    if (base.empty() || base == "." || base == ".." || !realpath(up.c_str(), parent)) return "";
    const size_t n = std::strlen(dir);
    if (std::strncmp(parent, dir, n) != 0 || (parent[n] != '\0' && parent[n] != '/')) return "";
    const std::string full = std::string(parent) + "/" + base;
    struct stat st;
    if (lstat(full.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return "";
    return full;
}

void upper_ascii(char* v) {
    for (; *v; ++v)
        if (*v >= 'a' && *v <= 'z') *v = static_cast<char>(*v - 'a' + 'A');
}

void copy_field(char* dst, size_t room, const char* src) {
    std::strncpy(dst, src, room - 1);
    dst[room - 1] = '\0';
}

// Read-only exactly at isolation level 0.
void follow_iso_level() {
    if (TransCtl* t = curr_trans()) t->begun_ro = t->iso_level == ISO_READ_ONLY;
}

void set_trans_readonly(char* value) {
    TransCtl* t = curr_trans();
    if (t->active && t->cmd_id != 0) rk_throw(LV_ERROR, ERR_SET_TRANS_NOT_FIRST);
    if (on_off(value)) {
        if (t->active && t->last_undo != XPOS_NONE) rk_throw(LV_ERROR, ERR_TRANS_ALREADY_WROTE);
        t->begun_ro = 1;
    } else {
        t->begun_ro = 0;
    }
}

void set_schema(DBC* s, const char* value) {
    need_db(s);
    Thd* thd = curr_thd();
    int32_t id;
    if (same(value, "DEFAULT")) {
        id = static_cast<int32_t>(s->user_id);
    } else {
        id = get_schema_id(static_cast<int32_t>(s->db_id), value);
        if (id < 1) rk_throw(LV_ERROR, SCHEMA_NOT_EXIST, value);
    }
    s->schema_id = static_cast<uint32_t>(id);
    thd->schema_id = static_cast<uint32_t>(id);
}

void set_iso_level(DBC* s, const char* value) {
    const int32_t v = atoi4(value);
    if (v < 0 || v > 3) rk_throw(LV_ERROR, ERR_ISO_LEVEL_RANGE);
    s->isolation = v;
    TransCtl* t = curr_trans();
    t->iso_level = v;
    t->begun_ro = v == ISO_READ_ONLY;
}

void set_session_user(DBC* s, const char* value) {
    if (std::strlen(value) > 127) rk_throw(LV_ERROR, NAME_TOO_LONG, 128);
    const auto db = static_cast<int32_t>(s->db_id);
    uint64_t full = 0x7FFFFF;
    if (s->login_user_id != USER_SYSDBA && !check_auth(db, static_cast<int32_t>(s->login_user_id), 0, 0, &full))
        rk_throw(LV_ERROR, ERR_NO_AUTH);
    const int32_t id = get_user_id(db, value);
    if (id < 1) rk_throw(LV_ERROR, ERR_NO_USER_OR_ROLE, value);
    uint64_t officer = 0x10000000, auditor = 0x40000000;
    if (static_cast<uint32_t>(id) != s->login_user_id &&
        (check_auth(db, id, 0, 0, &officer) || check_auth(db, id, 0, 0, &auditor)))
        rk_throw(LV_ERROR, ERR_USER_OFFICER);
    copy_field(s->user_name, sizeof s->user_name, value);
    s->user_id = s->schema_id = static_cast<uint32_t>(id);
    Thd* thd = curr_thd();
    thd->user_id = thd->schema_id = static_cast<uint32_t>(id);
}

void set_debug_pipe(DBC* s, const char* value) {
    need_admin();
    set_debug_session(same(value, "ON") ? s : nullptr);
}

void set_maintenance(DBC* s, const char* value) {
    if (!is_sysdba(s)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    g_maintenance_mode = on_off(value);
}

// A row of the table by its kind.
void set_row(DBC* s, const Var* v, char* value) {
    switch (v->kind) {
    case 'S': {
        need_admin();
        // The trace file's name is taken only inside the log directory.
        const std::string path = path_in_log_dir(value);
        if (path.empty()) rk_throw(LV_ERROR, ERR_PATH_OUTSIDE, value ? value : "");
        static std::string kept;
        kept = value;
        *static_cast<const char**>(v->global) = kept.c_str();
        break;
    }
    case 'I':
        need_digits(value);
        if (!is_sysdba(s)) rk_throw(LV_ERROR, ERR_NO_AUTH);
        modify_setup(v->key, value);
        break;
    case 'P': {
        if (curr_user(s) != USER_AUDITOR) rk_throw(LV_ERROR, ERR_NO_AUTH);
        if (!word_true(value) && !word_false(value)) rk_throw(LV_ERROR, ERR_T_V_MISMATCH, v->name, value);
        *static_cast<bool*>(v->global) = word_true(value);
        break;
    }
    case 'B': {
        need_admin();
        const bool on = on_off(value);
        if (v->key) modify_setup(v->key, on ? "TRUE" : "FALSE");
        else *static_cast<bool*>(v->global) = on;
        break;
    }
    case 'i': {
        need_digits(value);
        const int32_t n = atoi4(value);
        if (v->global == &g_filter_policy && (n == 0 || n == 2) && g_filter_policy != 0 && g_filter_policy != 2)
            rk_throw(LV_ERROR, ERR_FILTER_POLICY_LOWER);
        field<int32_t>(s, v) = n;
        break;
    }
    case 's':
        if (same(v->name, "CLIENT_ENCODING")) {
            if (!check_charset(value)) rk_throw(LV_ERROR, ERR_NO_CHAR_SET, value);
            upper_ascii(value);
            copy_field(s->cs_name, sizeof s->cs_name, value);
            s->client_cs = load_charset(value);
        } else if (same(v->name, "TIMEZONE")) {
            need_db(s);
            upper_ascii(value);
            // The field has fixed room: a longer text is refused, never cut.
            if (!check_timez(value) || std::strlen(value) >= v->size) rk_throw(LV_ERROR, ERR_TIME_ERR, value);
            copy_field(s->time_zone, sizeof s->time_zone, value);
        } else {
            copy_field(&field<char>(s, v), v->size, value);
        }
        break;
    case 'b': field<bool>(s, v) = on_off(value); break;
    default: break;
    }
}

}  // namespace

const char* iso_level_name(int32_t level) {
    static const char* const NAMES[] = {"READ ONLY", "READ COMMITTED", "REPEATABLE READ", "SERIALIZABLE"};
    return level >= 0 && level <= 3 ? NAMES[level] : nullptr;
}

void set_variable(DBC* s, const char* name, char* value) {
    const Var* v = find_var(name);
    if (!value) {
        // A null value asks for the default.
        if (!v) rk_throw(LV_ERROR, ERR_SESSION_VAR, name);
        return reset_variable(s, name);
    }
    if (same(name, "AUTO_COMMIT")) {
        s->auto_commit = on_off(value);
        return;
    }
    if (same(name, "TRANS_READONLY")) return set_trans_readonly(value);
    if (same(name, "CURRENT_SCHEMA") || same(name, "SCHEMA")) return set_schema(s, value);
    if (same(name, "ISO_LEVEL") || same(name, "SESSION_ISO_LEVEL")) return set_iso_level(s, value);
    if (same(name, "PROCEDURE_LANGUAGE")) {
        if (same(value, "TSQL")) s->sql_dialect = 1;
        else if (same(value, "PL/SQL")) s->sql_dialect = 0;
        else rk_throw(LV_ERROR, ERR_PROC_LANGUAGE, value);
        return;
    }
    if (same(name, "DEBUG_PIPE")) return set_debug_pipe(s, value);
    if (same(name, "SESSION_USER")) return set_session_user(s, value);
    if (same(name, "MAINTENANCE_MODE")) return set_maintenance(s, value);
    if (v) set_row(s, v, value);
    else if (!modify_setup(name, value)) rk_throw(LV_ERROR, ERR_SESSION_VAR, name);
    follow_iso_level();
}

bool variable_value_text(DBC* s, const char* name, char* out, int size) {
    const Var* v = find_var(name);
    if (!v || size < 2) return false;
    const auto put = [&](const char* t) { std::snprintf(out, static_cast<size_t>(size), "%s", t ? t : ""); };
    if (same(v->name, "SESSION_ISO_LEVEL")) {
        put(iso_level_name(s->isolation));
    } else if (v->field == offsetof(DBC, schema_id) && (v->kind == 'i')) {
        if (s->db_id == 0) return put(" "), true;
        const auto db = static_cast<int32_t>(s->db_id), id = static_cast<int32_t>(s->schema_id);
        const char* n = get_schema_name(db, id);
        put(n ? n : get_user_name(db, id));
    } else if (same(v->name, "PROCEDURE_LANGUAGE")) {
        put(s->sql_dialect == 1 ? "TSQL" : "PL/SQL");
    } else {
        switch (v->kind) {
        case 'b': put(field<bool>(s, v) ? "TRUE" : "FALSE"); break;
        case 'i': std::snprintf(out, static_cast<size_t>(size), "%d", field<int32_t>(s, v)); break;
        case 's': put(&field<char>(s, v)); break;
        case 'B':
        case 'P': put(system_bool(v) ? "TRUE" : "FALSE"); break;
        case 'I': std::snprintf(out, static_cast<size_t>(size), "%d", key_value<int32_t>(v->key)); break;
        case 'S': put(*static_cast<const char**>(v->global)); break;
        default: return false;
        }
    }
    return true;
}

void show_variable(DBC* s, const char* name) {
    // The current transaction's level, which SET ISO_LEVEL changes with the
    // session's: no variable of its own.
    if (same(name, "ISO_LEVEL")) {
        if (const char* level = iso_level_name(curr_trans()->iso_level)) send_text_value(s, "ISO_LEVEL", level);
        return;
    }
    if (const Var* v = find_var(name)) {
        if (same(v->name, "SESSION_ISO_LEVEL")) {
            if (const char* level = iso_level_name(s->isolation)) send_text_value(s, v->name, level);
            return;
        }
        if (v->field == offsetof(DBC, schema_id) && v->kind == 'i') need_db(s);
        if (same(v->name, "PROCEDURE_LANGUAGE") && (s->sql_dialect < 0 || s->sql_dialect > 1)) return;
        switch (v->kind) {
        case 'b':
        case 'B':
        case 'P': {
            send_bool_value(s, v->name, v->kind == 'b' ? field<bool>(s, v) : system_bool(v));
            return;
        }
        case 'i':
            if (v->field != offsetof(DBC, schema_id) && !same(v->name, "PROCEDURE_LANGUAGE"))
                return send_int_value(s, v->name, field<int32_t>(s, v));
            break;
        case 'I': return send_int_value(s, v->name, key_value<int32_t>(v->key));
        default: break;
        }
        char text[160];
        variable_value_text(s, v->name, text, sizeof text);
        return send_text_value(s, v->name, text);
    }
    if (show_report(s, name)) return;
    const SetupVar* sv = find_setup(name);
    if (!sv) rk_throw(LV_ERROR, ERR_SESSION_VAR, name);
    switch (sv->type) {
    case SETUP_T_INT: return send_int_value(s, sv->name, *static_cast<const int32_t*>(sv->value));
    case SETUP_T_BOOL: return send_bool_value(s, sv->name, *static_cast<const bool*>(sv->value));
    case SETUP_T_REAL: {
        const ReportCol col{sv->name, RT_DOUBLE, -1};
        report_head(s, &col, 1);
        report_row(s);
        return report_f8(s, *static_cast<const double*>(sv->value));
    }
    default: {
        char text[512];
        setup_value_text(sv, text, sizeof text);
        return send_text_value(s, sv->name, setup_is_secret(sv) ? "***" : text);
    }
    }
}

void reset_variable(DBC* s, const char* name) {
    const Var* v = find_var(name);
    if (!v) rk_throw(LV_ERROR, ERR_SESSION_VAR, name);
    if (!v->key && !v->global) return;
    switch (v->kind) {
    case 'i': {
        int64_t value = v->key ? key_value<int32_t>(v->key) : *static_cast<int32_t*>(v->global);
        // def_lock_timeout counts seconds; the session's LOCK_TIMEOUT milliseconds.
        if (same(v->name, "LOCK_TIMEOUT")) value = std::clamp<int64_t>(value * 1000, 0, INT32_MAX);
        field<int32_t>(s, v) = static_cast<int32_t>(value);
        break;
    }
    case 'b': field<bool>(s, v) = key_value<bool>(v->key); break;
    case 's': {
        const char* text = key_value<const char*>(v->key);
        copy_field(&field<char>(s, v), v->size, text ? text : "");
        if (same(v->name, "CLIENT_ENCODING")) s->client_cs = load_charset(s->cs_name);
        break;
    }
    default: break;
    }
}

namespace {

DBC* session_or_raise() {
    DBC* s = curr_thd()->session;
    if (!s) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    return s;
}

}  // namespace

// Outside a transaction the catalog is read under a fresh snapshot; inside
// one, SET keeps the command count that tells whether SET TRANSACTION
// comes first.
void stmt_set(const char* name, char* value) {
    if (!curr_trans()->active) renew_trans_visibility();
    set_variable(session_or_raise(), name, value);
}

void stmt_show(const char* name) {
    renew_trans_visibility();
    show_variable(session_or_raise(), name);
}

void stmt_reset(const char* name) {
    renew_trans_visibility();
    reset_variable(session_or_raise(), name);
}

}  // namespace zv::sql
