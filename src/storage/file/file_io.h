// The file layer: one table of the system calls through which every open,
// read, write, sync, truncation, preallocation, rename and removal of the
// server's data, log and control files goes, and the routines built on it
// that callers use. Tests swap the table to inject faults (file_fault.h);
// the routines never call the system directly.
//
// Conventions: every routine returns -1 (or false) with errno set on
// failure and never raises; the layers above raise with the file and block
// named. Reads and writes loop over short transfers and EINTR, so a
// successful write has put every byte in the file.
//
// Thread safety: all routines may be called from any thread on shared
// descriptors (positioned I/O only). g_file_ops may be swapped at any time
// (fault tests do it while the log writer runs): each call goes through
// one table, the old or the new.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

#include "storage/ns.h"

namespace zv::storage {

// One write of a list (write_list).
struct FileWrite {
    int fd;
    const void* buf;
    size_t n;
    off_t off;
};

// The system calls. Each returns what the system call returns (-1 with errno
// on failure); allocate returns 0 or -1 with errno, unlike posix_fallocate.
// write_list submits n writes as one POSIX list I/O and waits for all of
// them, setting errs[i] to 0 or the errno of write i; it returns 0 when all
// succeeded, else -1. A write it transferred only in part is finished with
// pwrite.
struct FileOps {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*pread)(int fd, void* buf, size_t n, off_t off);
    ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t off);
    int (*datasync)(int fd);   // file data (fdatasync)
    int (*sync)(int fd);       // data and metadata (fsync), also of directories
    int (*truncate)(int fd, off_t size);
    int (*allocate)(int fd, off_t off, off_t len);
    int (*rename_noreplace)(const char* from, const char* to);  // fails with EEXIST
    int (*rename_replace)(const char* from, const char* to);    // atomically replaces
    int (*unlink)(const char* path);
    int (*fstat)(int fd, struct stat* st);
    int (*write_list)(const FileWrite* writes, int n, int* errs);
    off_t (*seek_hole)(int fd, off_t off);  // lseek SEEK_HOLE
};

// The plain system calls, and the table in use (normally sys_file_ops).
extern const FileOps sys_file_ops;
extern std::atomic<const FileOps*> g_file_ops;

// Modes of the files and directories the server makes.
constexpr mode_t FILE_MODE = 0600;
constexpr mode_t DIR_MODE = 0700;

// Opens with O_CLOEXEC added; O_NOATIME is dropped again when the system
// refuses it (it needs ownership of the file). Retries on EINTR.
int file_open(const char* path, int flags, mode_t mode = FILE_MODE);
// Closes a descriptor; a failure is not reported (the descriptor is gone).
void file_close(int fd);

// Reads n bytes at off. Returns the bytes read: n, fewer only at the end of
// the file; -1 on error.
ssize_t file_read_at(int fd, void* buf, size_t n, off_t off);
// Writes all n bytes at off: 0, or -1 on error (a write that makes no
// progress fails with EIO).
int file_write_at(int fd, const void* buf, size_t n, off_t off);

// Writes n blocks of data at once through POSIX list I/O and waits for all
// of them: errs[i] is 0 or the errno of write i. 0 when all succeeded, else
// -1. Under fault injection each write counts as one write call.
int file_write_list(const FileWrite* writes, int n, int* errs);

// Forces the file's data (datasync) or data and metadata (sync) to disk.
int file_datasync(int fd);
int file_sync(int fd);
// Forces the directory holding path to disk (after a create, rename or
// removal in it).
int file_sync_dir_of(const char* path);

int file_truncate(int fd, int64_t size);
// Reserves real disk space for [off, off + len), growing the file when it
// ends before; ENOSPC when the disk is full.
int file_allocate(int fd, int64_t off, int64_t len);
// Where the first hole (a range never written: preallocated or sparse) at
// or after off begins; the file's end when it has none there, also on a
// file system that does not tell holes apart; -1 on error.
int64_t file_next_hole(int fd, int64_t off);
// The current size in bytes, or -1.
int64_t file_size(int fd);

// Renames from to to; to must not exist (EEXIST otherwise).
int file_rename(const char* from, const char* to);
// Renames from over to, replacing it atomically: for whole-file rewrites.
int file_replace(const char* from, const char* to);
int file_unlink(const char* path);

// Rewrites the file at path whole and atomically: the bytes go to a new
// file of a unique name in the same directory (O_EXCL | O_NOFOLLOW, mode
// 0600), which is synced, renamed over path, and the directory synced. A
// failure at any point leaves the old file (or none) at path and removes the
// temporary file where possible. 0, or -1 with errno.
int file_write_whole(const char* path, const void* data, size_t n);

}  // namespace zv::storage
