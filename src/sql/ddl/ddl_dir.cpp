// CREATE DIR and SHOW DIR. Paths are checked as text first (their form),
// then translated and confined against the file system, so a link inside
// a mounted directory that leads out of it is refused like a path
// written outside.
#include "sql/ddl/ddl_dir.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "catalog/auth/auth_check.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/nodes/sql_nodes.h"
#include "sql/stmt/stmt_show_out.h"
#include "storage/file/mount.h"

namespace zv::sql {

namespace {

// Directories the server makes are its own.
constexpr mode_t DIR_MODE = 0700;

bool is_dir(const std::string& os) {
    struct stat st;
    return ::stat(os.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool has_right(int8_t kind, int32_t code) {
    const Thd* t = curr_thd();
    return sys_check_auth(static_cast<int32_t>(t->db_id), t->session, 0, 0, 0, kind, code);
}

}  // namespace

// The path without its final '/'s; ERR_DIR_PATH unless it begins with '/'
// and every component is a name (no empty, "." or ".." one).
std::string checked_dir_path(const char* text) {
    std::string p = text ? text : "";
    if (p.empty() || p[0] != '/') rk_throw(LV_ERROR, ERR_DIR_PATH, p.c_str());
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    for (size_t at = 1; at < p.size();) {
        size_t end = p.find('/', at);
        if (end == std::string::npos) end = p.size();
        const std::string part = p.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") rk_throw(LV_ERROR, ERR_DIR_PATH, text);
        at = end + 1;
    }
    return p;
}

void ddl_cre_dir(Node* node) {
    const char* text = as_a<CreateDirStmt>(node)->path;
    const DdlFrame f = ddl_begin();
    ddl_check_auth(0, 0, 0, AOBJ_DIR, AUTH_CREATE);
    const std::string path = checked_dir_path(text);
    // A mounted area is made by the mount table, never here.
    if (path.find('/', 1) == std::string::npos) rk_throw(LV_ERROR, ERR_ROOT_SUBDIR, text);
    std::string os;
    if (!map_db_path(path.c_str(), &os)) rk_throw(LV_ERROR, ERR_PATH_OUTSIDE, text);
    const size_t slash = os.rfind('/');
    if (slash != std::string::npos && !is_dir(os.substr(0, slash ? slash : 1))) rk_throw(LV_ERROR, ERR_CRE_DIR, text);
    const std::string target = confine_to_mounts(os, true);
    if (target.empty()) rk_throw(LV_ERROR, ERR_PATH_OUTSIDE, text);
    if (::mkdir(target.c_str(), DIR_MODE) != 0 && !(errno == EEXIST && is_dir(target)))
        rk_throw(LV_ERROR, ERR_CRE_DIR, text);
    ddl_end(f);
}

void ddl_show_dir(Node* node) {
    const char* text = as_a<ShowDirStmt>(node)->path;
    if (!has_right(AOBJ_TABLESPACE, AUTH_CREATE) && !has_right(AOBJ_NONE, AUTH_BACKUP) &&
        !has_right(AOBJ_NONE, AUTH_RESTORE))
        rk_throw(LV_ERROR, ERR_NO_AUTH);
    const std::string path = checked_dir_path(text);
    if (path != "/") {
        std::string os;
        if (!map_db_path(path.c_str(), &os) || confine_to_mounts(os, true).empty())
            rk_throw(LV_ERROR, ERR_PATH_OUTSIDE, text);
    }
    std::vector<MountEntry> entries;
    if (!get_dirs(path.c_str(), &entries)) rk_throw(LV_ERROR, ERR_DIR_NO_EXIST, text);
    static const ReportCol cols[] = {{"DB_PATH", RT_CHAR, 256}, {"OS_PATH", RT_CHAR, 256}, {"IS_DIR", RT_BOOL, -1}};
    DBC* s = curr_thd()->session;
    report_head(s, cols, 3);
    uint64_t n = 0;
    for (const MountEntry& e : entries) {
        report_row(s);
        report_text(s, e.db_path.c_str());
        report_text(s, e.os_path.c_str());
        report_bool(s, e.is_dir);
        if (report_cancelled(s, ++n)) break;
    }
}

}  // namespace zv::sql
