/*
 * Classifies a container file by the name of its first entry. backfile_type deals with the right
 * and the NULL argument, then kind_of_container maps, opens and inspects the file.
 */
#include "catalog/builtin/bi_backup.h"

#include <strings.h>

#include <iterator>
#include <string>

#include "catalog/builtin/bi_rights.h"
#include "catalog/builtin/bi_text.h"
#include "runtime/error.h"
#include "storage/backup/backup_file.h"
#include "storage/file/mount.h"

namespace zv::catalog {

namespace {

const char* kind_of_container(const std::string& path) {
    std::string os;
    // Only the success of the mapping matters here; the file is opened by its database path, not
    // by os.
    if (!map_db_path(path.c_str(), &os)) return "unknown";
    BackupFilePtr f = open_backup_file(path.c_str(), true);
    if (!f || !first_entry(f.get())) return "unknown";
    static const char DUMP[] = "Zovu Dump File";
    // Compares just the 14 characters of DUMP, so a longer name that starts with them still counts
    // as a dump.
    if (f->name.size() >= sizeof DUMP - 1 && strncasecmp(f->name.c_str(), DUMP, sizeof DUMP - 1) == 0)
        return to_entry(f.get(), "$SYS_TABLES") ? "db_exp" : "tab_exp";
    // strcasecmp stops at the first zero byte, so the find rejects a name that carries more bytes
    // behind one.
    return strcasecmp(f->name.c_str(), "Zovu Backup File") == 0 && f->name.find('\0') == std::string::npos
               ? "sys_back"
               : "unknown";
}

void backfile_type(ZVVar* args, ZVVar* result) {
    need_backup_right();
    if (var_is_null(&args[0])) return var_set_null(result);
    bi_set_text(result, kind_of_container(bi_utf8_of(&args[0])));
}

const MethodParam p_backup_path{"CHAR", nullptr};

Method backup_mthds[] = {
    {"BACKFILE_TYPE", "CHAR", 1, &p_backup_path, backfile_type, 0},
};

}  // namespace

TypeRows get_backup_func_rows() {
    return TypeRows{nullptr, 0, backup_mthds, static_cast<int>(std::size(backup_mthds)), nullptr, 0};
}

}  // namespace zv::catalog
