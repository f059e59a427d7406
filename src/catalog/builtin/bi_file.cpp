// The file and message functions. The helpers first turn an argument cell
// into a UTF-8 path and confine it to the mounted directories; each body
// below then follows one row of the registry.
#include "catalog/builtin/bi_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "catalog/builtin/bi_rights.h"
#include "catalog/builtin/bi_text.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "runtime/trace.h"
#include "storage/file/mount.h"
#include "types/charset/cs_convert.h"
#include "types/charset/cs_sets.h"

namespace zv::catalog {

namespace {

std::string confined_db_path(const std::string& db_path, bool follow) {
    std::string os;
    return map_db_path(db_path.c_str(), &os) ? confine_to_mounts(os, follow) : std::string();
}

void refuse_protected(const std::string& path) {
    std::string up = path;
    for (char& c : up)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const char* ext : {".DBF", ".CTL", ".LOG"})
        if (up.find(ext) != std::string::npos) rk_throw(LV_ERROR, ERR_SYS_FILE_PROTECTED, path.c_str());
}

// The lock file of a database directory keeps a second server off its
// files: neither it nor a mounted directory (moving one carries its lock
// away) is dropped, moved or replaced. resolved is the confined path of
// given (empty: nothing is touched anyway).
void refuse_lock_file(const std::string& given, const std::string& resolved) {
    if (resolved.empty()) return;
    bool locked = strcasecmp(resolved.c_str() + resolved.rfind('/') + 1, "zovu.lock") == 0;
    for (const MountEntry& m : mount_entries()) locked = locked || resolved == real_os_path(m.os_path);
    if (locked) rk_throw(LV_ERROR, ERR_SYS_FILE_PROTECTED, given.c_str());
}

bool exists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

void os_path(ZVVar* args, ZVVar* result) {
    need_admin_right();
    const std::string os = var_is_null(&args[0]) ? std::string() : confined_db_path(bi_utf8_of(&args[0]), true);
    if (os.empty()) return var_set_null(result);
    bi_set_text(result, os);
}

void dir_exists(ZVVar* args, ZVVar* result) {
    std::string os;
    var_set_bool(result, !var_is_null(&args[0]) && map_db_path(bi_utf8_of(&args[0]).c_str(), &os) &&
                             !confine_to_mounts(os, true).empty());
}

void file_exists(ZVVar* args, ZVVar* result) {
    var_set_bool(result, !var_is_null(&args[0]) && exists(confined_db_path(bi_utf8_of(&args[0]), true)));
}

void os_file_exists(ZVVar* args, ZVVar* result) {
    var_set_bool(result, !var_is_null(&args[0]) && exists(confine_to_mounts(bi_utf8_of(&args[0]), true)));
}

void file_len(ZVVar* args, ZVVar* result) {
    need_admin_right();
    if (var_is_null(&args[0])) return var_set_null(result);
    const std::string arg(var_data(&args[0]), var_len(&args[0]));
    const std::string path = confined_db_path(arg.substr(0, arg.find('\0')), true);
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDWR | O_NOATIME | O_CLOEXEC);
    if (fd < 0) return var_set_null(result);
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!ok) return var_set_null(result);
    var_set<int64_t>(result, static_cast<int64_t>(st.st_size));
}

template <bool DB_PATH>
void drop(ZVVar* args, ZVVar* result) {
    need_admin_right();
    if (var_is_null(&args[0])) return var_set_bool(result, BOOL_FALSE);
    const std::string given = bi_utf8_of(&args[0]);
    refuse_protected(given);
    const std::string path = DB_PATH ? confined_db_path(given, false) : confine_to_mounts(given, false);
    refuse_lock_file(given, path);
    var_set_bool(result, !path.empty() && std::remove(path.c_str()) == 0);
}

template <bool DB_PATH>
void move(ZVVar* args, ZVVar* result) {
    need_admin_right();
    if (var_is_null(&args[0]) || var_is_null(&args[1])) return var_set_bool(result, BOOL_FALSE);
    const std::string from = bi_utf8_of(&args[0]), to = bi_utf8_of(&args[1]);
    refuse_protected(from);
    refuse_protected(to);
    const std::string a = DB_PATH ? confined_db_path(from, false) : confine_to_mounts(from, false);
    const std::string b = DB_PATH ? confined_db_path(to, false) : confine_to_mounts(to, false);
    refuse_lock_file(from, a);
    refuse_lock_file(to, b);
    var_set_bool(result, !a.empty() && !b.empty() && std::rename(a.c_str(), b.c_str()) == 0);
}

// One message to the client at once, in the middle of the statement's
// reply: 'M', the length and the text in the client's set ("NULL" for
// NULL), then a flush.
void send_msg(ZVVar* args, ZVVar* result) {
    need_admin_right();
    DBC* s = curr_thd()->session;
    if (s) {
        dbc_send(s, "M", 1);
        if (var_is_null(&args[0])) {
            dbc_send_u32(s, 4);
            dbc_send(s, "NULL", 4);
        } else if (!s->client_cs || !s->db_cs || cs_same_set(s->client_cs, s->db_cs)) {
            dbc_send_u32(s, var_len(&args[0]));
            dbc_send(s, var_data(&args[0]), var_len(&args[0]));
        } else {
            const ConvText conv = dbs2ncs(s, var_data(&args[0]), static_cast<int>(var_len(&args[0])), nullptr, 0);
            dbc_send_u32(s, static_cast<uint32_t>(conv.len));
            dbc_send(s, conv.text, static_cast<uint32_t>(conv.len));
        }
        dbc_flush(s);
    }
    var_set_bool(result, BOOL_TRUE);
}

// One line of the trace log, tagged PROC_WRITE; the text is an argument of
// the format, never the format itself.
void write_msg(ZVVar* args, ZVVar* result) {
    need_admin_right();
    const std::string text = var_is_null(&args[0]) ? std::string("NULL") : bi_utf8_of(&args[0]);
    reg_sys_trace("PROC_WRITE", "%s", text.c_str());
    var_set_bool(result, BOOL_TRUE);
}

const MethodParam p_c{"CHAR", nullptr};
const MethodParam p_cc{"CHAR", &p_c};

Method mthds[] = {
    {"OS_PATH", "CHAR", 1, &p_c, os_path, 0},
    {"DIR_EXISTS", "BOOLEAN", 1, &p_c, dir_exists, 0},
    {"FILE_EXISTS", "BOOLEAN", 1, &p_c, file_exists, 0},
    {"OS_FILE_EXISTS", "BOOLEAN", 1, &p_c, os_file_exists, 0},
    {"FILELEN", "BIGINT", 1, &p_c, file_len, 0},
    {"DROP_FILE", "BOOLEAN", 1, &p_c, drop<true>, 0},
    {"DROP_OS_FILE", "BOOLEAN", 1, &p_c, drop<false>, 0},
    {"RENAME_FILE", "BOOLEAN", 2, &p_cc, move<true>, 0},
    {"RENAME_OS_FILE", "BOOLEAN", 2, &p_cc, move<false>, 0},
    {"SEND_MSG", "BOOLEAN", 1, &p_c, send_msg, 0},
    {"WRITE_MSG", "BOOLEAN", 1, &p_c, write_msg, 0},
};

}  // namespace

TypeRows get_file_func_rows() { return TypeRows{nullptr, 0, mthds, static_cast<int>(std::size(mthds)), nullptr, 0}; }

}  // namespace zv::catalog
