// Host services on Linux.
#include "runtime/sysinfo_linux.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace zv::runtime {

namespace {

bool write_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so one is supplied here for the caller to
            // report.
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool sync_dir(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    // Kept across close, which may overwrite the errno of a failed fsync.
    int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

// The file a rewrite must replace: the target of a symbolic link, so that
// a configuration kept elsewhere through a link stays where it is.
std::string rewrite_target(const char* path) {
    char real[PATH_MAX];
    // Resolving fails when the file does not exist yet; the path is then used as given, so a first
    // write can create it.
    if (::realpath(path, real)) return real;
    return path;
}

}  // namespace

bool check_dir(const char* path) {
    std::string p(path);
    // Each pass ends at a slash or at the end of the path: "/a/b" gives "/a" at i = 2 and "/a/b"
    // at i = 4. Starting at 1 skips a leading slash, and an empty path succeeds without a pass.
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != '/') continue;
        std::string part = p.substr(0, i);
        struct stat st;
        if (::stat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
            continue;
        }
        // EEXIST is accepted because another process may create the directory between the stat and
        // this call.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool replace_file(const char* path, const char* data, size_t len) {
    const std::string target = rewrite_target(path);
    const size_t slash = target.rfind('/');
    // "/etc/x" gives "/etc", "/x" gives "/" and a bare "x" gives ".".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    std::string tmp = target + ".XXXXXX";
    // mkostemp writes the chosen name into tmp, which the rename and the unlink below then use.
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // Synced before the rename, or a crash could leave the final name on incomplete data.
    bool ok = write_all(fd, data, len) && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        errno = err;
        return false;
    }
    return sync_dir(dir);
}

int lock_file(const char* path) {
    int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    // The zeroed start and length make the lock cover the whole file. It belongs to the process,
    // and closing any descriptor of this file drops it.
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lk) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    make_private(fd);
    return fd;
}

void make_private(int fd) {
    struct stat st;
    // The mask covers owner execute and all group and other bits: 0644 leaves 044 and is changed,
    // 0400 leaves 0 and stays.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 0177) != 0) (void)::fchmod(fd, 0600);
}

uint64_t physical_memory_mb() {
    struct sysinfo si;
    if (::sysinfo(&si) != 0) return 0;
    // totalram counts units of mem_unit bytes; the cast widens it before the multiplication.
    return static_cast<uint64_t>(si.totalram) * si.mem_unit / (1024 * 1024);
}

uint32_t get_cpu_load() { return 50; }

int32_t get_network_mac(uint8_t out[6]) {
    std::memset(out, 0, 6);
    // The socket only gives the ioctl a descriptor; it is never connected.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    for (int i = 0; i < 4; ++i) {
        struct ifreq req {};
        std::snprintf(req.ifr_name, sizeof req.ifr_name, "eth%d", i);
        if (::ioctl(fd, SIOCGIFHWADDR, &req) == 0) {
            std::memcpy(out, req.ifr_hwaddr.sa_data, 6);
            break;
        }
    }
    ::close(fd);
    return 1;
}

}  // namespace zv::runtime
