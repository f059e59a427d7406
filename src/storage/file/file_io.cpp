// The system-call table of the file layer and the routines built on it.
#include "storage/file/file_io.h"

#include <aio.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace zv::storage {

namespace {

// These wrappers give each table slot a plain function of the exact pointer type; ::open is
// variadic and could not fill its slot directly. They retry nothing: an EINTR goes back to the
// file_ routine that called through the table.
int sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int sys_close(int fd) { return ::close(fd); }
ssize_t sys_pread(int fd, void* buf, size_t n, off_t off) { return ::pread(fd, buf, n, off); }
ssize_t sys_pwrite(int fd, const void* buf, size_t n, off_t off) { return ::pwrite(fd, buf, n, off); }
int sys_datasync(int fd) { return ::fdatasync(fd); }
int sys_sync(int fd) { return ::fsync(fd); }
int sys_truncate(int fd, off_t size) { return ::ftruncate(fd, size); }

int sys_allocate(int fd, off_t off, off_t len) {
    // posix_fallocate returns the error number and does not set errno, so it is moved there;
    // file_allocate's EINTR test depends on it.
    int e = ::posix_fallocate(fd, off, len);
    if (e == 0) return 0;
    errno = e;
    return -1;
}

// renameat2 through syscall: the C library wrapper is not everywhere.
int sys_rename_noreplace(const char* from, const char* to) {
    // The flag makes the kernel refuse an existing target in the same step as the rename, leaving
    // no gap between a check and the move.
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1u /* RENAME_NOREPLACE */));
}

int sys_rename_replace(const char* from, const char* to) { return ::rename(from, to); }
int sys_unlink(const char* path) { return ::unlink(path); }
int sys_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
off_t sys_seek_hole(int fd, off_t off) { return ::lseek(fd, off, SEEK_HOLE); }

// Finishes a write the list transferred only in part (done bytes of it).
int finish_write(const FileWrite& w, size_t done) {
    // Buffer, length and offset advance together: with n = 8192 and done = 4096, the next call
    // writes 4096 bytes at off + 4096. A write already complete makes no call.
    while (done < w.n) {
        ssize_t r = ::pwrite(w.fd, static_cast<const char*>(w.buf) + done, w.n - done, w.off + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        // The result is an error number, not -1, because sys_write_list stores it in errs. A
        // transfer of zero bytes becomes EIO, since repeating it could loop forever.
        if (r <= 0) return r < 0 ? errno : EIO;
        done += static_cast<size_t>(r);
    }
    return 0;
}

// The list is submitted whole; whatever the submission itself reports
// (interrupted wait, no room to queue everything), each request is then
// awaited and judged by its own status, and a request that was never queued
// (EAGAIN) is written directly.
int sys_write_list(const FileWrite* w, int n, int* errs) {
    // Both vectors get their full size here: list holds the addresses of elements of cbs, which
    // must not move while requests are under way.
    std::vector<aiocb> cbs(static_cast<size_t>(n));
    std::vector<aiocb*> list(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        aiocb& cb = cbs[static_cast<size_t>(i)];
        std::memset(&cb, 0, sizeof cb);
        cb.aio_fildes = w[i].fd;
        cb.aio_buf = const_cast<void*>(w[i].buf);
        cb.aio_nbytes = w[i].n;
        cb.aio_offset = w[i].off;
        cb.aio_lio_opcode = LIO_WRITE;
        cb.aio_sigevent.sigev_notify = SIGEV_NONE;
        list[static_cast<size_t>(i)] = &cb;
    }
    ::lio_listio(LIO_WAIT, list.data(), n, nullptr);
    int failed = 0;
    for (int i = 0; i < n; ++i) {
        aiocb* cb = list[static_cast<size_t>(i)];
        int e;
        while ((e = ::aio_error(cb)) == EINPROGRESS) ::aio_suspend(list.data() + i, 1, nullptr);
        // The status may be collected just once per request, and only after aio_error has stopped
        // saying EINPROGRESS.
        ssize_t done = ::aio_return(cb);
        if (e == EAGAIN) e = finish_write(w[i], 0);
        else if (e == 0) e = finish_write(w[i], static_cast<size_t>(done));
        errs[i] = e;
        // The loop goes on after a failure, because the remaining requests still use control
        // blocks that are freed on return.
        if (e) failed = 1;
    }
    return failed ? -1 : 0;
}

// Names of the temporary files of whole-file rewrites: unique in the process.
std::atomic<uint64_t> tmp_seq{0};

// "/a/b.dat" gives "/a", "/b.dat" gives "/" and "b.dat" gives ".".
std::string dir_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (!slash) return ".";
    if (slash == path) return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

}  // namespace

// Filled by position, so the order must follow the fields of FileOps. Neighbours such as datasync
// and sync share a type, and the compiler would not notice them exchanged.
const FileOps sys_file_ops = {
    sys_open,     sys_close,           sys_pread,         sys_pwrite, sys_datasync, sys_sync,
    sys_truncate, sys_allocate,        sys_rename_noreplace, sys_rename_replace, sys_unlink, sys_fstat,
    sys_write_list, sys_seek_hole,
};
std::atomic<const FileOps*> g_file_ops{&sys_file_ops};

namespace {

// The table in use for one call: tests swap it while other threads do I/O.
const FileOps* ops() { return g_file_ops.load(std::memory_order_acquire); }

}  // namespace

int file_open(const char* path, int flags, mode_t mode) {
    // The table is fetched anew for each attempt, so a retry may go through a different one.
    for (;;) {
        int fd = ops()->open(path, flags | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno == EINTR) continue;
        // With the flag cleared this test cannot match again, so a second EPERM is returned to the
        // caller.
        if (errno == EPERM && (flags & O_NOATIME)) {
            flags &= ~O_NOATIME;
            continue;
        }
        return -1;
    }
}

void file_close(int fd) {
    // A negative descriptor is ignored. EINTR is not retried: Linux has released the descriptor by
    // then, and another thread may already have been given its number.
    if (fd >= 0) ops()->close(fd);
}

ssize_t file_read_at(int fd, void* buf, size_t n, off_t off) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ops()->pread(fd, static_cast<char*>(buf) + done, n - done, off + static_cast<off_t>(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // Zero means the end of the file: asking for 100 bytes when 60 remain returns 60.
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

int file_write_at(int fd, const void* buf, size_t n, off_t off) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ops()->pwrite(fd, static_cast<const char*>(buf) + done, n - done,
                                       off + static_cast<off_t>(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            // Earlier rounds may already have changed the file, and the caller is not told how far
            // the write came.
            return -1;
        }
        if (r == 0) {
            // A zero return sets no errno, so one is supplied.
            errno = EIO;
            return -1;
        }
        done += static_cast<size_t>(r);
    }
    return 0;
}

int file_write_list(const FileWrite* writes, int n, int* errs) { return ops()->write_list(writes, n, errs); }

int file_datasync(int fd) {
    int r;
    while ((r = ops()->datasync(fd)) != 0 && errno == EINTR) {
    }
    return r;
}

int file_sync(int fd) {
    int r;
    while ((r = ops()->sync(fd)) != 0 && errno == EINTR) {
    }
    return r;
}

int file_sync_dir_of(const char* path) {
    int fd = file_open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return -1;
    int r = file_sync(fd);
    // Closing may overwrite errno, so the result of the sync is kept across it.
    int e = errno;
    file_close(fd);
    errno = e;
    return r;
}

int file_truncate(int fd, int64_t size) {
    int r;
    while ((r = ops()->truncate(fd, static_cast<off_t>(size))) != 0 && errno == EINTR) {
    }
    return r;
}

int file_allocate(int fd, int64_t off, int64_t len) {
    // posix_fallocate rejects a length of zero with EINVAL; here an empty range counts as
    // reserved.
    if (len <= 0) return 0;
    int r;
    while ((r = ops()->allocate(fd, static_cast<off_t>(off), static_cast<off_t>(len))) != 0 && errno == EINTR) {
    }
    return r;
}

int64_t file_next_hole(int fd, int64_t off) {
    return static_cast<int64_t>(ops()->seek_hole(fd, static_cast<off_t>(off)));
}

int64_t file_size(int fd) {
    struct stat st;
    if (ops()->fstat(fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

int file_rename(const char* from, const char* to) { return ops()->rename_noreplace(from, to); }
int file_replace(const char* from, const char* to) { return ops()->rename_replace(from, to); }
int file_unlink(const char* path) { return ops()->unlink(path); }

int file_write_whole(const char* path, const void* data, size_t n) {
    char suffix[48];
    // The process id separates processes and the counter separates calls: the first call in
    // process 812 for "x" uses "x.812.1.tmp".
    std::snprintf(suffix, sizeof suffix, ".%d.%llu.tmp", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(tmp_seq.fetch_add(1) + 1));
    std::string tmp = std::string(path) + suffix;
    int fd = file_open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, FILE_MODE);
    if (fd < 0) return -1;
    // The data must be on disk before the rename, or a crash could leave path naming a file
    // without its contents.
    bool ok = file_write_at(fd, data, n, 0) == 0 && file_datasync(fd) == 0;
    int e = errno;
    file_close(fd);
    if (ok && file_replace(tmp.c_str(), path) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        // The removal may change errno, so the first failure's value is put back after it.
        file_unlink(tmp.c_str());
        errno = e;
        return -1;
    }
    return file_sync_dir_of(path);
}

}  // namespace zv::storage
