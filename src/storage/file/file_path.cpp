// Resolution of data-file paths given in SQL against the mount table.
#include "storage/file/file_path.h"

#include <climits>
#include <cstdlib>
#include <string>

#include "runtime/error.h"
#include "storage/file/mount.h"

namespace zv::storage {

namespace {

// The resolved form of an existing directory; empty when it cannot be
// resolved.
std::string resolve(const std::string& dir) {
    char buf[PATH_MAX];
    return ::realpath(dir.c_str(), buf) ? std::string(buf) : std::string();
}

bool inside(const std::string& dir, const std::string& top) {
    if (top.empty()) return false;
    if (top == "/") return true;
    // The byte after the prefix must be a slash, so "/data2" is not taken to lie inside "/data".
    return dir == top || (dir.size() > top.size() && dir.compare(0, top.size(), top) == 0 && dir[top.size()] == '/');
}

}  // namespace

void check_sql_file_path(const char* db_path) {
    std::string os;
    if (!db_path || !map_db_path(db_path, &os)) rk_throw(LV_ERROR, ERR_PATH);
    size_t slash = os.rfind('/');
    std::string name = slash == std::string::npos ? os : os.substr(slash + 1);
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : os.substr(0, slash);
    if (name.empty() || name == "." || name == "..") rk_throw(LV_ERROR, ERR_PATH);
    // Only the directory is resolved, since the file itself may not exist yet.
    const std::string real = resolve(dir);
    if (real.empty()) rk_throw(LV_ERROR, ERR_PATH);
    // This comes before the mount test, which these directories would pass, being mounted
    // themselves. Both sides are resolved, so a link to one of them is recognised; a name without
    // a mapping is skipped.
    for (const char* own : {"/CTLS", "/REDO", "/ARCH", "/ZVLOG"}) {
        std::string own_dir;
        if (map_db_path(own, &own_dir) && real == resolve(own_dir)) rk_throw(LV_ERROR, ERR_SERVER_FILE_PATH, db_path);
    }
    // The loop runs over a copy of the table, so no lock is held while realpath walks the file
    // system.
    for (const MountEntry& m : mount_entries())
        if (inside(real, resolve(m.os_path))) return;
    rk_throw(LV_ERROR, ERR_PATH_OUTSIDE, db_path);
}

}  // namespace zv::storage
