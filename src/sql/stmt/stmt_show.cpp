// The SHOW reports, one function each, found by name in REPORTS. Each
// writes its column description and then its rows (stmt_show_out.h).
#include "sql/stmt/stmt_show.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "catalog/auth/auth_load.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cache/cata_rec.h"
#include "catalog/domain/cata_dtype_list.h"
#include "catalog/registry/reg_list.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/setup.h"
#include "runtime/sga.h"
#include "runtime/thd_status.h"
#include "sql/stmt/stmt_show_out.h"
#include "sql/stmt/stmt_var.h"
#include "storage/buffer/buff.h"
#include "storage/ctl/ctl.h"
#include "types/charset/cs_sets.h"

namespace zv::sql {

namespace {

constexpr ReportCol col_text(const char* n) { return {n, RT_CHAR, -1}; }
constexpr ReportCol col_int(const char* n) { return {n, RT_INT, -1}; }
constexpr ReportCol col_big(const char* n) { return {n, RT_BIGINT, -1}; }

void one_text(DBC* s, const char* name, const char* text) { send_text_value(s, name, text); }

void send_thds_state(DBC* s) {
    // Row values go out without column names, so the report calls below must keep the order and
    // types of these columns; a column added here needs its value added in the loop.
    static const ReportCol COLS[] = {col_int("ID"),         col_int("TYPE"),        col_int("STATE"),
                                     col_big("CURR_TID"),   col_int("WAIT_OBJ_TYPE"), col_big("WAIT_OBJ_ID"),
                                     col_big("DB_ID"),      {"USER", RT_CHAR, 64},  col_big("LOOP_NUM")};
    report_head(s, COLS, static_cast<int>(std::size(COLS)));
    uint32_t n = 0;
    const ThdStatus* rows = collect_thd_status(curr_mem(), &n);
    for (uint32_t i = 0; i < n; ++i) {
        const ThdStatus& t = rows[i];
        report_row(s);
        report_i4(s, static_cast<int32_t>(t.id));
        report_i4(s, static_cast<int32_t>(t.kind));
        report_i4(s, t.state);
        // A thread that is not serving shows 0 for CURR_TID and DB_ID and an empty USER, whatever
        // its status record holds there.
        report_i8(s, t.serving ? static_cast<int64_t>(t.curr_tid) : 0);
        report_i4(s, static_cast<int32_t>(t.wait_type));
        report_i8(s, static_cast<int64_t>(t.wait_obj));
        report_i8(s, t.serving ? t.db_id : 0);
        report_text(s, t.serving ? t.user : "");
        report_i8(s, static_cast<int64_t>(t.loop_num));
        // Rows are counted from 1, hence i + 1: at i = 199 the 200th row is out, the session is
        // flushed and a waiting '.' ends the listing.
        if (report_cancelled(s, i + 1)) break;
    }
}

void send_mem_state(DBC* s) {
    static const ReportCol COLS[] = {col_int("BUFF_SIZE"),     col_int("TOTAL_BUFF_NUM"), col_int("FREE_BUFF_NUM"),
                                     col_int("DIRTY_BUFF_NUM"), col_int("LRU_BUFF_NUM"),  col_int("SGA_BLK_SIZE"),
                                     col_int("TOTAL_SGA_MEM"), col_int("FREE_SGA_MEM"),   col_int("PEAK_SGA_MEM")};
    int frames = 0, free_frames = 0, dirty = 0, aged = 0;
    get_buffer_info(frames, free_frames, dirty, aged);
    const SgaInfo sga = get_sga_mem_info();
    report_head(s, COLS, static_cast<int>(std::size(COLS)));
    report_row(s);
    // The order matches COLS, so 262144 lands under SGA_BLK_SIZE. A braced list in a range for
    // must hold a single type: an element that is not an int32_t needs a cast or the loop does not
    // compile.
    for (int32_t v : {g_data_block_size, frames, free_frames, dirty, aged, 262144, sga.blocks, sga.free, sga.peak})
        report_i4(s, v);
}

void send_version(DBC* s) { one_text(s, "VERSION", "Zovu SQL Server 7.0.0"); }
void send_os_type(DBC* s) { one_text(s, "OS_TYPE", "UNKNOW"); }
void send_machine_type(DBC* s) { one_text(s, "MACHINE_TYPE", "UNKNOW"); }

// One row per IPv4 address of the host.
void send_server_info(DBC* s) {
    // The buffer is zeroed and gethostname gets one byte less than its size, so the name stays
    // terminated even when the call cuts it short.
    char host[257] = {};
    addrinfo hints{}, *found = nullptr;
    hints.ai_family = AF_INET;
    // The address lookup runs only once the host name is known. Either failure raises before
    // report_head, so the client gets an error and no half-sent result.
    if (gethostname(host, sizeof host - 1) != 0 || getaddrinfo(host, nullptr, &hints, &found) != 0)
        rk_throw(LV_ERROR, ERR_SERVER_INFO);
    static const ReportCol COLS[] = {col_text("SERVER_NAME"), col_text("SERVER_IP"), col_int("SERVER_PORT")};
    report_head(s, COLS, 3);
    for (const addrinfo* a = found; a; a = a->ai_next) {
        char ip[INET_ADDRSTRLEN] = {};
        // The cast holds because hints asked for AF_INET only; other families would need a choice
        // by ai_family and a larger buffer.
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, ip, sizeof ip);
        report_row(s);
        report_text(s, host);
        report_text(s, ip);
        report_i4(s, g_port);
    }
    freeaddrinfo(found);
}

// Both refusals, a session whose db_id is 0 and a database the cache does not return, come before
// the header. After them the report is one row.
void send_db_info(DBC* s) {
    if (s->db_id == 0) rk_throw(LV_ERROR, ERR_NO_SYS_DB);
    DBInfo info{};
    if (!cache_get_dbinfo(static_cast<int32_t>(s->db_id), info)) rk_throw(LV_ERROR, ERR_NOT_BOUND_DB);
    static const ReportCol COLS[] = {col_text("DB_NAME"), col_int("DB_ID"), col_text("DB_OWNER"),
                                     col_text("DB_CHARSET"), col_text("DB_TIMEZ")};
    const char* owner = get_user_name(info.db_id, info.owner_id);
    report_head(s, COLS, 5);
    report_row(s);
    report_text(s, info.name);
    report_i4(s, info.db_id);
    report_text(s, owner ? owner : "");
    report_text(s, info.cs_name);
    report_text(s, info.time_zone);
}

// The variable catalogue: {name, type, system, access, description}.
struct VarInfo {
    const char* name;
    const char* type;
    bool system;
    const char* access;
    const char* descri;
};
// These rows only describe. Values come from variable_value_text, which looks names up in VARS of
// stmt_var.cpp, so an entry added here without a row there is listed with a blank value.
const VarInfo VAR_INFOS[] = {
    {"SERVER_INFO", "ROWS", true, "R", "Return server name,ip,port..."},
    {"VERSION", "STRING", true, "R", "Return server version"},
    {"DB_INFO", "ROW", true, "R", "Return current database informations"},
    {"THD_STATE", "ROWS", true, "R", "Return service threads current status"},
    {"DATA_TYPES", "ROWS", true, "R", "Return system data type informations"},
    {"METHODS", "ROWS", true, "R", "Return system buildin functions informations"},
    {"OPERATORS", "ROWS", true, "R", "Return system buildin operators informations"},
    {"CHARSETS", "ROWS", true, "R", "Return system charactor sets informations"},
    {"MEM_STATUS", "ROW", true, "R", "Return system memory status"},
    {"OS_TYPE", "VARCHAR", true, "R", "Return OS name"},
    {"MACHINE_TYPE", "VARCHAR", true, "R", "Return machine type"},
    {"RUN_INFO", "ROW", true, "R", "Return running informations"},
    {"ERR_LEVEL", "INTEGER", true, "R/W", "Return error information register level"},
    {"$ENABLE_AUDIT", "BOOL", true, "R/W", "Return whether or not enable audit"},
    {"CURRENT_SCHEMA", "INTETER", false, "R/W", "Return current schema name of current session"},
    {"PROCEDURE_LANGUAGE", "VARCHAR", false, "R/W", "Return procedure language of current session(maybe TSQL or PLSQL)"},
    {"CLIENT_ENCODING", "VARCHAR", false, "R/W", "Return client charactor set name of current session"},
    {"TIMEZONE", "VARCHAR", false, "R/W", "Return time zone of surrent session"},
    {"AUTO_COMMIT", "BOOL", false, "R/W", "Return whether or not automatic commit after command executed"},
    {"STRICT_COMMIT", "BOOL", false, "R/W", "Return whether or not strictly commit"},
    {"ROLLBACK_ALL", "BOOL", false, "R/W",
     "Return whether or not  rollback all transaction after error occur(if not,system may rollback last command only)"},
    {"ISO_LEVEL", "INTEGER", false, "R/W", "Return isolation level of current transaction"},
    {"SESSION_ISO_LEVEL", "INTEGER", false, "R/W", "Return default transaction isolation level of current session"},
    {"LOCK_TIMEOUT", "INTEGER", false, "R/W", "Return lock timeout of current session(unit:ms,if 0 then infinite)"},
    {"RETURN_ROWID", "BOOL", false, "R/W", "Return whether or not return additive rowid when query"},
    {"RETURN_REFCUR_ID", "BOOL", false, "R/W",
     "Return whether or not return ref cursor as cursor id(if not,system will return ref cursor as result set)"},
};

// Shared by send_variable_info and send_setups. The catalogue loop, setup_row and the title rows
// each write six values in this order, and both headers pass a literal 6, so a new column touches
// all of them.
const ReportCol SETUP_COLS[] = {col_text("VAR_NAME"), col_text("VAR_TYPE"), col_text("VALUE"),
                                {"IS_GLOBAL", RT_BOOL, -1}, col_text("ACCESS"), col_text("DESCRI")};

// Writes one row only; the caller must have sent SETUP_COLS first. IS_GLOBAL and ACCESS are fixed
// for a setting.
void setup_row(DBC* s, const SetupVar* v) {
    char value[512];
    setup_value_text(v, value, sizeof value);
    report_row(s);
    report_text(s, v->name);
    report_text(s, setup_type_name(v));
    // setup_value_text has filled the buffer for a secret setting too, so the mask is chosen here;
    // show_variable makes the same test for itself.
    report_text(s, setup_is_secret(v) ? "***" : value);
    report_bool(s, true);
    report_text(s, "R/W");
    report_text(s, v->descri);
}

void send_variable_info(DBC* s) {
    report_head(s, SETUP_COLS, 6);
    for (const VarInfo& v : VAR_INFOS) {
        // A name outside VARS, such as SERVER_INFO, makes variable_value_text return false and
        // gets a single blank, because an empty text would go out as length 0 and read as NULL.
        // With a session level of 5 the call succeeds with an empty text, and "5" replaces it.
        char value[160];
        // A session level outside 0-3 has no name: its number stands in.
        if (!variable_value_text(s, v.name, value, sizeof value)) std::snprintf(value, sizeof value, " ");
        else if (!value[0] && strcasecmp(v.name, "SESSION_ISO_LEVEL") == 0)
            std::snprintf(value, sizeof value, "%d", s->isolation);
        report_row(s);
        report_text(s, v.name);
        report_text(s, v.type);
        report_text(s, value);
        report_bool(s, v.system);
        report_text(s, v.access);
        report_text(s, v.descri);
    }
    list_setups([](const SetupVar* v, void* arg) { setup_row(static_cast<DBC*>(arg), v); }, s);
}

void send_setups(DBC* s) {
    report_head(s, SETUP_COLS, 6);
    for (const SetupVar& v : g_var) {
        if (v.type != SETUP_T_TITLE) {
            setup_row(s, &v);
            continue;
        }
        report_row(s);
        // A title has no name or value, yet all six values must be sent to keep the row aligned
        // with its columns.
        report_text(s, "");
        report_text(s, "TITLE");
        report_text(s, "");
        report_bool(s, true);
        report_text(s, "R");
        report_text(s, v.descri);
    }
}

void send_charsets_info(DBC* s) {
    static const ReportCol COLS[] = {col_text("CHARSET_NAME"), col_text("COLLATE_NAME"), col_int("MAX_BYTES"),
                                     col_int("MIN_BYTES"), col_text("COMMENT")};
    report_head(s, COLS, 5);
    for (const CharSet* cs : sys_charsets) {
        // The first null entry ends the listing: a character set placed after a gap in
        // sys_charsets would not be shown.
        if (!cs) break;
        report_row(s);
        report_text(s, cs->csname);
        report_text(s, cs->name);
        report_i4(s, static_cast<int32_t>(cs->mbmaxlen));
        report_i4(s, static_cast<int32_t>(cs->mbminlen));
        report_text(s, cs->comment);
    }
}

// A log position the header holds as none (48 one bits) shows 0.
int64_t shown_pos(uint64_t pos) { return pos == 0xFFFFFFFFFFFFull ? 0 : static_cast<int64_t>(pos); }

void send_ctl_info(DBC* s) {
    CtlHeader h;
    {
        // The header is copied whole while e is alive, and e is destroyed at the closing brace,
        // before the log size is loaded or anything is sent. The rest of the report reads the
        // copy.
        CtlEdit e;
        h = *e.operator->();
    }
    uint64_t file_size = 0;
    load_xlog_info(&file_size);
    // Dividing a log position by the file size gives the file it lies in, counted from 0: with a
    // size of 1000, position 2500 is in file 2. The test for 0 keeps an unset size from being a
    // divisor.
    auto file_no = [&](uint64_t pos) {
        return pos == 0xFFFFFFFFFFFFull || file_size == 0 ? 0 : static_cast<int32_t>(pos / file_size);
    };
    // The zone offset is added in seconds, then the sum becomes milliseconds: 10 seconds with an
    // offset of 3600 gives 3610000. The cast to signed comes first so that a negative offset can
    // be added.
    auto shown_ms = [](uint64_t secs) { return (static_cast<int64_t>(secs) + g_sys_timez) * 1000; };
    static const ReportCol COLS[] = {col_big("TRANS_ID"),        col_big("CHKPT_XPOS"),   col_big("RESTORE_XPOS"),
                                     col_big("REPAIR_XPOS"),     col_int("LAST_XFN"),     col_int("MIN_RESTORE_XFN"),
                                     col_int("MIN_REPAIR_XFN"),  {"FIRST_T", RT_DATETIME, -1},
                                     {"LAST_T", RT_DATETIME, -1}};
    report_head(s, COLS, static_cast<int>(std::size(COLS)));
    report_row(s);
    report_i8(s, static_cast<int64_t>(h.trans_id));
    report_i8(s, shown_pos(h.chkpt_xpos));
    report_i8(s, shown_pos(h.restore_xpos));
    report_i8(s, shown_pos(h.repair_xpos));
    report_i4(s, static_cast<int32_t>(h.last_xfn));
    report_i4(s, file_no(h.restore_xpos));
    report_i4(s, file_no(h.repair_xpos));
    report_i8(s, shown_ms(h.first_t));
    report_i8(s, shown_ms(h.last_t));
}

// Raises before any header is sent, so the client gets an error, not an empty result. The name
// still counts as a report, so show_variable does not go on to the settings.
[[noreturn]] void waits(const char* report, const char* what) { rk_throw(LV_ERROR, ERR_REPORT_WAITS, report, what); }
void send_run_info(DBC*) { waits("RUN_INFO", "the server's run counters"); }
void send_cursors_info(DBC*) { waits("CURSORS", "the session's cursors"); }
void send_gstores_info(DBC*) { waits("GSTORES", "the remote calls to the master node"); }
void send_cluster_info(DBC*) { waits("CLUSTERS", "the cluster's node table"); }

struct Report {
    const char* name;
    void (*send)(DBC*);
};
// show_variable searches the variables first, then this table, then the settings: a name in VARS
// hides a report, and a report hides a setting.
const Report REPORTS[] = {
    {"THD_STATUS", send_thds_state}, {"DATA_TYPES", send_datatype_info}, {"METHODS", send_method_info},
    {"OPERATORS", send_operator_info}, {"MEM_STATUS", send_mem_state}, {"VERSION", send_version},
    {"OS_TYPE", send_os_type}, {"MACHINE_TYPE", send_machine_type}, {"SERVER_INFO", send_server_info},
    {"DB_INFO", send_db_info}, {"SYS_VARS", send_variable_info}, {"INI_VARS", send_setups},
    {"CHARSETS", send_charsets_info}, {"RUN_INFO", send_run_info}, {"CURSORS", send_cursors_info},
    {"CTL_VARS", send_ctl_info}, {"GSTORES", send_gstores_info}, {"CLUSTERS", send_cluster_info},
};

}  // namespace

// name must not be null, as strcasecmp reads it. A failing report leaves by exception, so false
// means only that the name is unknown and nothing was sent.
bool show_report(DBC* s, const char* name) {
    for (const Report& r : REPORTS)
        if (strcasecmp(r.name, name) == 0) {
            r.send(s);
            return true;
        }
    return false;
}

}  // namespace zv::sql
