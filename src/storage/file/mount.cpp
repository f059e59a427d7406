// The mount table and the mount file.
#include "storage/file/mount.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/mem.h"
#include "runtime/pair_file.h"

namespace zv::storage {

namespace {

// Guards both variables below. It is not recursive: code holding it must not call mount_entries or
// map_db_path, which lock it themselves.
std::shared_mutex table_lock;
std::vector<MountEntry> table;  // under table_lock
std::string mount_file;         // under table_lock; empty until a load

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether prefix starts path, ASCII letters compared without case.
bool starts_folded(const std::string& path, const std::string& prefix) {
    if (prefix.size() > path.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lower(path[i]) != lower(prefix[i])) return false;
    return true;
}

// The table's translation between the two kinds of path: from picks the
// field matched, to the field put in its place; rest_ok tells which bytes
// may follow the matched prefix.
bool translate(const std::string& path, std::string MountEntry::*from, std::string MountEntry::*to,
               bool (*rest_ok)(char), std::string* out) {
    // Table order decides, not the longest match: with "/DATA" listed before "/DATA/X", the path
    // "/DATA/X/f" goes through "/DATA".
    std::shared_lock<std::shared_mutex> g(table_lock);
    for (const MountEntry& m : table) {
        const std::string& prefix = m.*from;
        if (!starts_folded(path, prefix)) continue;
        // A match must end at a separator, so "/DATA" does not claim "/DATA2/f"; later entries
        // still get their turn. When nothing matches, *out is left untouched.
        if (path.size() > prefix.size() && !rest_ok(path[prefix.size()])) continue;
        *out = m.*to + path.substr(prefix.size());
        return true;
    }
    return false;
}

// What may follow a matched prefix of a database path, and of a directory.
bool db_rest(char c) { return c == '/'; }
bool os_rest(char c) { return c == '/' || c == '\\'; }

bool os_to_db(const std::string& os_path, std::string* db_path) {
    return translate(os_path, &MountEntry::os_path, &MountEntry::db_path, os_rest, db_path);
}

char* in_curr_mem(const std::string& s) { return mc_strdup(curr_mem(), s.c_str()); }

// Reads the file into the table; caller holds table_lock exclusively.
bool reload_locked(std::string* why) {
    TokenPairs pairs;
    size_t where = 0;
    PairFileRead r = read_pair_file(mount_file.c_str(), MOUNT_TOKEN_MAX, &pairs, &where, true);
    switch (r) {
    case PairFileRead::ok:
        break;
    case PairFileRead::missing: {
        // Without O_TRUNC, a file that appeared since the read keeps its contents. Failing to
        // create it is not an error, and the table stays as it was.
        int fd = ::open(mount_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
        return true;
    }
    default:
        if (why) *why = pair_file_problem(mount_file, r, where, MOUNT_TOKEN_MAX);
        return false;
    }
    // The old mappings go only after the whole file was read successfully.
    table.clear();
    for (auto& p : pairs) table.push_back({std::move(p.first), std::move(p.second), true});
    return true;
}

// The listing's normal form of a database path; false when it climbs above
// the root.
bool normalise_dir(std::string* p) {
    if (p->size() > 1 && p->back() == '/') p->pop_back();
    size_t n = p->size();
    if (n >= 3 && (*p)[n - 1] == '.' && (*p)[n - 2] != '.') {
        p->pop_back();
    } else if (n >= 3 && p->compare(n - 3, 3, "/..") == 0) {
        if (n == 3) return false;
        // The ".." and the name before it are cut, leaving the slash: "/DATA/X/.." becomes
        // "/DATA/X", then "/DATA/".
        p->resize(n - 3);
        p->resize(p->rfind('/') + 1);
    } else if (*p == "/.") {
        *p = "/";
    }
    return true;
}

bool under(const std::string& path, const std::string& dir) {
    // An empty dir comes from a mount directory that real_os_path could not resolve; it contains
    // nothing.
    if (dir.empty()) return false;
    if (dir == "/") return true;
    // A path shorter than dir already fails the compare, so the index that follows stays in range.
    return path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/');
}

bool inside_a_mount(const std::string& resolved) {
    for (const MountEntry& m : mount_entries())
        if (under(resolved, real_os_path(m.os_path))) return true;
    return false;
}

}  // namespace

bool load_mount_info(const char* prog_dir, std::string* why) {
    // One exclusive hold covers choosing the file and reading it, so no other thread sees the new
    // name with a table half rebuilt.
    std::unique_lock<std::shared_mutex> g(table_lock);
    choose_setup_file(prog_dir, "mount.ini", &mount_file);
    return reload_locked(why);
}

bool find_path_map(const char* db_path, std::string* os_path) {
    std::shared_lock<std::shared_mutex> g(table_lock);
    for (const MountEntry& m : table)
        if (m.db_path == db_path) {
            *os_path = m.os_path;
            return true;
        }
    return false;
}

bool map_db_path(const char* db_path, std::string* os_path) {
    return translate(db_path, &MountEntry::db_path, &MountEntry::os_path, db_rest, os_path);
}

char* db_path_to_os_path(const char* db_path) {
    std::string os;
    return map_db_path(db_path, &os) ? in_curr_mem(os) : nullptr;
}

char* os_path_to_db_path(const char* os_path) {
    std::string db;
    return os_to_db(os_path, &db) ? in_curr_mem(db) : nullptr;
}

void add_mount(const char* db_path, const char* os_path) {
    std::string file;
    {
        std::unique_lock<std::shared_mutex> g(table_lock);
        // Until load_mount_info has named a file there is nowhere to append, and the table is left
        // alone too.
        if (mount_file.empty()) return;
        table.push_back({db_path, os_path, true});
        // The name is copied so that the append can run after the lock is released, without
        // holding up translations.
        file = mount_file;
    }
    // The line break comes first, so the record starts on its own line even when the file's last
    // line has no ending.
    append_to_file(file.c_str(), std::string("\r\n") + db_path + "      " + os_path);
}

bool get_dirs(const char* db_path, std::vector<MountEntry>* out) {
    out->clear();
    if (!db_path || db_path[0] != '/') return false;
    {
        // The lock must be released at the end of this block: mount_entries and map_db_path below
        // take it again and would otherwise deadlock.
        std::unique_lock<std::shared_mutex> g(table_lock);
        // A failed reload is ignored, and the listing goes on with the mappings already in memory.
        if (!mount_file.empty()) reload_locked(nullptr);
    }
    std::string path = db_path;
    if (!normalise_dir(&path)) return false;
    if (path == "/") {
        *out = mount_entries();
        return true;
    }
    // Normalising may leave a final slash, as in "/DATA/X/.." giving "/DATA/"; it is dropped
    // before the lookup.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string dir;
    if (!map_db_path(path.c_str(), &dir)) return false;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    while (dirent* e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        std::string item = dir + (dir.back() == '/' ? "" : "/") + e->d_name;
        struct stat st;
        // stat follows links, so a link to a directory counts as one; an item that cannot be
        // examined is listed as no directory.
        bool is_dir = ::stat(item.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        std::string db;
        // The result is not needed: without a mapping db simply stays empty.
        os_to_db(item, &db);
        out->push_back({db, item, is_dir});
    }
    ::closedir(d);
    return true;
}

std::vector<MountEntry> mount_entries() {
    std::shared_lock<std::shared_mutex> g(table_lock);
    return table;
}

std::string real_os_path(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string confine_to_mounts(const std::string& path, bool follow) {
    // System calls stop at a zero byte, so a path holding one would be checked as one text and
    // opened as another.
    if (path.empty() || path.find('\0') != std::string::npos) return {};
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return {};
    const std::string real_dir = real_os_path(dir);
    if (real_dir.empty()) return {};
    // The root already ends in a slash; adding another would give "//name".
    const std::string joined = real_dir == "/" ? "/" + name : real_dir + "/" + name;
    if (!inside_a_mount(joined)) return {};
    if (follow) {
        // The name may itself be a link inside a mount that leads outside it, so its target is
        // judged separately. The text returned is still joined, not the target.
        const std::string target = real_os_path(joined);
        if (!target.empty() && !inside_a_mount(target)) return {};
    }
    return joined;
}

}  // namespace zv::storage
