// Files named by SQL. The path is checked as text first (its form), then
// translated and confined against the file system; an open checks what
// the descriptor finally names once more, so a link swapped in between the
// check and the open is caught.
#include "storage/file/user_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <set>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/error.h"
#include "storage/file/file_io.h"
#include "storage/file/mount.h"

namespace zv::storage {

namespace {

// The descriptors open_user_file handed out and close_user_file has not
// closed yet: scans of files SQL named, which are none of the server's own.
std::mutex user_fds_lock;
std::set<int> user_fds;  // under user_fds_lock

bool held_elsewhere_locked(int fd);

// The directories of the server's own files, by their database paths.
constexpr const char* OWN_DIRS[] = {"/CTLS", "/REDO", "/ARCH", "/ZVLOG"};

bool path_under(const std::string& path, const std::string& dir) {
    if (dir.empty()) return false;
    if (dir == "/") return true;
    return path == dir ||
           (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

// Whether every component of the path after its leading '/' is a name.
bool plain_components(const std::string& p) {
    if (p.size() < 2 || p[0] != '/') return false;
    for (size_t at = 1; at <= p.size();) {
        size_t end = p.find('/', at);
        if (end == std::string::npos) end = p.size();
        const std::string part = p.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = end + 1;
    }
    return p.find('\0') == std::string::npos;
}

// user_file_path without raising: the error row and the path, or NO_ERR.
int confine_user(const char* db_path, std::string* out) {
    const std::string text = db_path ? db_path : "";
    std::string os;
    if (!plain_components(text)) return ERR_FILE_PATH;
    if (!map_db_path(text.c_str(), &os)) return ERR_PATH_OUTSIDE;
    const size_t slash = os.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : os.substr(0, slash);
    const std::string real_dir = real_os_path(dir);
    if (real_dir.empty()) return ERR_FILE_PATH;
    struct stat st;
    if (::stat(real_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERR_FILE_PATH;
    for (const char* own : OWN_DIRS) {
        std::string own_os;
        if (map_db_path(own, &own_os) && path_under(real_dir, real_os_path(own_os))) return ERR_SERVER_FILE_PATH;
    }
    *out = confine_to_mounts(os, true);
    return out->empty() ? ERR_PATH_OUTSIDE : NO_ERR;
}

[[noreturn]] void raise_path(int row, const char* db_path) {
    const char* p = db_path ? db_path : "";
    if (row == ERR_SERVER_FILE_PATH) rk_throw(LV_ERROR, ERR_SERVER_FILE_PATH, p);
    if (row == ERR_PATH_OUTSIDE) rk_throw(LV_ERROR, ERR_PATH_OUTSIDE, p);
    rk_throw(LV_ERROR, ERR_FILE_PATH, p);
}

// What the descriptor names, by the kernel's account.
std::string fd_path(int fd) {
    char buf[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

struct FdHold {
    int fd;
    ~FdHold() {
        if (fd >= 0) file_close(fd);
    }
    int take() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Makes the file at os holding mark, under a name of its own first: the
// link fails rather than replace anything at os. 1 made (*fd open on it),
// 0 something is there, -1 it cannot be made.
int make_marked(const std::string& os, const std::string& mark, int* fd, std::string* why) {
    static std::atomic<uint32_t> serial{0};
    const std::string tmp = os + ".new" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
    FdHold f{file_open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, FILE_MODE)};
    if (f.fd < 0) return *why = std::string("cannot be created: ") + std::strerror(errno), -1;
    const bool written = write_all(f.fd, mark.data(), mark.size());
    const int linked = written ? ::link(tmp.c_str(), os.c_str()) : -1;
    const int err = errno;
    ::unlink(tmp.c_str());
    if (!written) return *why = "cannot be written", -1;
    if (linked != 0) {
        if (err == EEXIST) return 0;
        return *why = std::string("cannot be created: ") + std::strerror(err), -1;
    }
    *fd = f.take();
    return 1;
}

}  // namespace

std::string user_file_path(const char* db_path) {
    std::string os;
    const int row = confine_user(db_path, &os);
    if (row != NO_ERR) raise_path(row, db_path);
    return os;
}

UserFileState user_file_state(const char* db_path) {
    const std::string os = user_file_path(db_path);
    struct stat st;
    if (::lstat(os.c_str(), &st) != 0) return USER_FILE_NONE;
    if (S_ISLNK(st.st_mode) && ::stat(os.c_str(), &st) != 0) return USER_FILE_OTHER;
    return S_ISREG(st.st_mode) ? USER_FILE_REGULAR : USER_FILE_OTHER;
}

bool user_file_creatable(const char* db_path) {
    const std::string os = user_file_path(db_path);
    const size_t slash = os.rfind('/');
    const std::string dir = slash == 0 ? "/" : os.substr(0, slash);
    return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

int open_user_file(const char* db_path) {
    const std::string os = user_file_path(db_path);
    // The open and the test of what else holds the file count as one step
    // against the other opens and closes of such files.
    std::lock_guard<std::mutex> g(user_fds_lock);
    // Not blocking: a FIFO put in the file's place must not hang the open.
    FdHold f{file_open(os.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOATIME)};
    if (f.fd < 0) {
        if (errno == ENOENT) return -1;
        rk_throw(LV_ERROR, ERR_OPEN_FILE, db_path);
    }
    struct stat st;
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) rk_throw(LV_ERROR, ERR_OPEN_FILE, db_path);
    const std::string named = fd_path(f.fd);
    if (named.empty() || confine_to_mounts(named, true) != named) rk_throw(LV_ERROR, ERR_PATH_OUTSIDE, db_path);
    if (held_elsewhere_locked(f.fd)) rk_throw(LV_ERROR, ERR_SERVER_FILE_PATH, db_path);
    const int flags = ::fcntl(f.fd, F_GETFL);
    if (flags >= 0) ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
    user_fds.insert(f.fd);
    return f.take();
}

void close_user_file(int fd) {
    if (fd < 0) return;
    // Closed under the lock: a number given up and not yet closed would
    // read as a file the server holds.
    std::lock_guard<std::mutex> g(user_fds_lock);
    user_fds.erase(fd);
    file_close(fd);
}

int open_owned_file(const char* db_path, const std::string& mark, std::string* why) {
    std::string os;
    const int row = confine_user(db_path, &os);
    if (row != NO_ERR) {
        *why = row == ERR_PATH_OUTSIDE       ? "lies outside the mapped directories"
               : row == ERR_SERVER_FILE_PATH ? "lies in a directory of the server's own files"
                                             : "has a wrong path";
        return -1;
    }
    int made = -1;
    const int r = make_marked(os, mark, &made, why);
    if (r < 0) return -1;
    FdHold f{made};
    if (r == 0) {
        f.fd = file_open(os.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
        if (f.fd < 0) return *why = std::string("cannot be opened: ") + std::strerror(errno), -1;
        struct stat st;
        std::string head(mark.size(), '\0');
        if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid() ||
            file_read_at(f.fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) || head != mark)
            return *why = "exists and was not made for this table", -1;
    }
    if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) return *why = "is being written by another scan", -1;
    if (file_truncate(f.fd, static_cast<int64_t>(mark.size())) != 0 ||
        ::lseek(f.fd, static_cast<off_t>(mark.size()), SEEK_SET) < 0)
        return *why = "cannot be written", -1;
    return f.take();
}

bool file_held_elsewhere(int fd) {
    std::lock_guard<std::mutex> g(user_fds_lock);
    return held_elsewhere_locked(fd);
}

namespace {

bool held_elsewhere_locked(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return false;
    const int own = ::dirfd(d);
    bool found = false;
    while (const dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long n = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end || n == fd || n == own || user_fds.count(static_cast<int>(n))) continue;
        struct stat other{};
        if (::fstat(static_cast<int>(n), &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace

}  // namespace zv::storage
