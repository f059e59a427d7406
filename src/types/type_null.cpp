// The NULL type and the system functions that read the calling thread's
// record and its session.
#include "types/type_null.h"

#include <cstdio>
#include <ctime>
#include <iterator>

#include "runtime/setup.h"
#include "runtime/upcall.h"
#include "types/charset/cs_convert.h"
#include "types/type_numops.h"

namespace zv::types {

using namespace numops;


// The NULL type gets neither of the two routines, compare and output, that make_type_numeric
// passes for its type.
TType* make_type_null() { return new_type("NULL", TypeID::Null, 0, nullptr, nullptr); }

namespace {

constexpr uint32_t SYS_DBA_ID = 2;

Thd* thd() { return curr_thd(); }
// Null for a thread without a session; a caller tests it before reading a field.
DBC* session() { return curr_thd()->session; }

// Does not return, so a caller may call the upcall pointer straight after its check.
[[noreturn]] void raise_no_hook() { rk_throw(LV_ERROR, ERR_NO_SUPPORT); }

// Sets UTF-8 text into the result in the thread's database set.
void set_db_text(ZVVar* r, const char* utf8) {
    char buf[256];
    ConvText t = utf2dbs(utf8, buf, sizeof buf);
    // The result is taken from the returned pointer and length, not from buf and a fresh count of
    // its bytes.
    SetStrVar(r, t.text, static_cast<uint32_t>(t.len));
}

// A name field of the session, read no further than its array.
template <size_t N>
void set_name(ZVVar* r, const char (&field)[N]) {
    // One byte more than the field: a name that fills all N bytes has no terminator of its own,
    // and set_db_text needs one.
    char name[N + 1];
    size_t n = strnlen(field, N);
    std::memcpy(name, field, n);
    name[n] = 0;
    set_db_text(r, name);
}

}  // namespace

// The session's fields are null without a session: such a thread gets NULL.
void get_sys_userid(ZVVar*, ZVVar* r) {
    if (!session()) return var_set_null(r);
    var_set<int32_t>(r, static_cast<int32_t>(session()->login_user_id));
}
void get_curr_userid(ZVVar*, ZVVar* r) { var_set<int32_t>(r, static_cast<int32_t>(thd()->user_id)); }
void get_curr_schema_id(ZVVar*, ZVVar* r) { var_set<int32_t>(r, static_cast<int32_t>(thd()->schema_id)); }
void get_curr_dbid(ZVVar*, ZVVar* r) { var_set<int64_t>(r, static_cast<int32_t>(thd()->db_id)); }
void is_sys_dba(ZVVar*, ZVVar* r) { var_set_bool(r, thd()->user_id == SYS_DBA_ID ? BOOL_TRUE : BOOL_FALSE); }

void get_curr_schema(ZVVar*, ZVVar* r) {
    // Both tests come before the hook check, so a thread without a database or session gets NULL
    // even when the catalog is not built.
    if (!thd()->db_id || !session()) return var_set_null(r);
    if (!g_catalog_up.schema_name || !g_catalog_up.user_name) raise_no_hook();
    uint32_t id = session()->schema_id;
    const char* name = g_catalog_up.schema_name(thd()->db_id, id);
    // An id the catalog does not know as a schema is looked up as a user id; only when both
    // lookups fail is the result NULL.
    if (!name) name = g_catalog_up.user_name(id);
    if (!name) return var_set_null(r);
    set_db_text(r, name);
}

void get_curr_dbname(ZVVar*, ZVVar* r) {
    if (!thd()->db_id) return var_set_null(r);
    if (!g_catalog_up.db_name) raise_no_hook();
    const char* name = g_catalog_up.db_name(thd()->db_id);
    // An open database whose name is not found gives an empty text, while no database at all gives
    // NULL.
    set_db_text(r, name ? name : "");
}

// The names are copied into the result: the session's user name may be
// rewritten by a rename while the statement runs.
void get_curr_user(ZVVar*, ZVVar* r) {
    if (!session()) return var_set_null(r);
    set_name(r, session()->login_name);
}
void get_sys_user(ZVVar*, ZVVar* r) {
    if (!session()) return var_set_null(r);
    set_name(r, session()->user_name);
}

void get_curr_ip(ZVVar*, ZVVar* r) {
    if (!session()) return var_set_null(r);
    uint32_t ip = session()->client_ip;
    char buf[16];
    // The highest byte is printed first: 0x7F000001 gives 127.0.0.1.
    int n = std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
    SetStrVar(r, buf, static_cast<uint32_t>(n));
}

void get_err_code(ZVVar*, ZVVar* r) {
    const ErrState& e = thd()->err;
    // Without a recorded error the code is 0, where get_err_str gives NULL for the same state.
    var_set<int32_t>(r, e.level > 0 ? e.row : 0);
}

void get_err_str(ZVVar*, ZVVar* r) {
    const ErrState& e = thd()->err;
    if (e.level < 1) return var_set_null(r);
    set_db_text(r, e.text[0] ? e.text : "System running normally.");
}

void get_dbts(ZVVar*, ZVVar* r) {
    // Tested before the hook, so a thread outside a transaction gets NULL and never the
    // unsupported error.
    if (!thd()->curr_trans) return var_set_null(r);
    if (!g_txn_up.trans_id_of) raise_no_hook();
    var_set<uint64_t>(r, g_txn_up.trans_id_of(thd()->curr_trans));
}

int64_t sys_func_now_us() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // The offset is in seconds, so it is added before the scaling to microseconds; nanoseconds are
    // cut to whole microseconds.
    return (static_cast<int64_t>(ts.tv_sec) + g_sys_timez) * 1000000 + ts.tv_nsec / 1000;
}

void get_curr_datetime(ZVVar*, ZVVar* r) { var_set<int64_t>(r, sys_func_now_us()); }
// Whole days since 1970-01-01: a reading of 86401000000, one second into the second day, gives 1.
void get_curr_date(ZVVar*, ZVVar* r) { var_set<int32_t>(r, static_cast<int32_t>(sys_func_now_us() / 86400000000LL)); }
// Milliseconds since midnight: the same reading of 86401000000 becomes 86401000, and the remainder
// by one day's 86400000 is 1000.
void get_curr_time(ZVVar*, ZVVar* r) { var_set<int32_t>(r, static_cast<int32_t>((sys_func_now_us() / 1000) % 86400000)); }

namespace {

// Several names share one routine. The declared result type must agree with the cell type the
// routine writes: the INTEGER, DATE and TIME rows store an int32_t, the BIGINT and DATETIME rows
// an int64_t.
Method mthds[] = {
    {"SYS_USERID", "INTEGER", 0, nullptr, get_sys_userid, 0},
    {"CURRENT_USERID", "INTEGER", 0, nullptr, get_curr_userid, 0},
    {"CURRENT_SCHEMAID", "INTEGER", 0, nullptr, get_curr_schema_id, 0},
    {"CURRENT_SCHEMA", "CHAR", 0, nullptr, get_curr_schema, 0},
    {"CURRENT_TIMESTAMP", "DATETIME", 0, nullptr, get_curr_datetime, 0},
    {"CURRENT_DATETIME", "DATETIME", 0, nullptr, get_curr_datetime, 0},
    {"SYSDATE", "DATETIME", 0, nullptr, get_curr_datetime, 0},
    {"SYSDATETIME", "DATETIME", 0, nullptr, get_curr_datetime, 0},
    {"NOW", "DATETIME", 0, nullptr, get_curr_datetime, 0},
    {"CURRENT_DATE", "DATE", 0, nullptr, get_curr_date, 0},
    {"CURRENT_TIME", "TIME", 0, nullptr, get_curr_time, 0},
    {"SYSTIME", "TIME", 0, nullptr, get_curr_time, 0},
    {"CURRENT_USER", "CHAR", 0, nullptr, get_curr_user, 0},
    {"SESSION_USER", "CHAR", 0, nullptr, get_curr_user, 0},
    {"SYSTEM_USER", "CHAR", 0, nullptr, get_sys_user, 0},
    {"CURRENT_DB", "CHAR", 0, nullptr, get_curr_dbname, 0},
    {"CURRENT_DATABASE", "CHAR", 0, nullptr, get_curr_dbname, 0},
    {"CURRENT_DB_ID", "BIGINT", 0, nullptr, get_curr_dbid, 0},
    {"SQLCODE", "INTEGER", 0, nullptr, get_err_code, 0},
    {"SQLERRM", "CHAR", 0, nullptr, get_err_str, 0},
    {"CURRENT_IP", "CHAR", 0, nullptr, get_curr_ip, 0},
    {"DBTS", "ROWVERSION", 0, nullptr, get_dbts, 0},
    {"IS_SYS_DBA", "BOOLEAN", 0, nullptr, is_sys_dba, 0},
};

}  // namespace

// The count comes from the array, so a new row needs no other change here.
TypeRows get_null_rows() { return TypeRows{nullptr, 0, mthds, static_cast<int>(std::size(mthds)), nullptr, 0}; }

}  // namespace zv::types
