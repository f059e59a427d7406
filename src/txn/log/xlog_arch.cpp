// The archiver of filled log files and the commands of mode 3.
//
// The archiver of one file runs on its own thread, started by the writer at
// the switch that filled the file, and joined before the next switch (which
// is about to overwrite the previous file) and at closing. Copies go
// through a temporary name and are renamed into place once synced, so an
// archive that exists is whole.
#include "txn/log/xlog_arch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>
#include <algorithm>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/error.h"
#include "runtime/setup.h"
#include "storage/file/file_io.h"
#include "storage/file/mount.h"
#include "txn/log/xlog_state.h"

extern char** environ;

namespace zv::txn {

namespace {

constexpr size_t COPY_PIECE = 1024 * 1024;

std::string dir_of(const std::string& path) {
    const size_t cut = path.find_last_of("/\\:");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

// Replaces every occurrence of key in word by value.
void substitute(std::string* word, const char* key, const std::string& value) {
    const size_t klen = std::strlen(key);
    for (size_t at = word->find(key); at != std::string::npos; at = word->find(key, at + value.size()))
        word->replace(at, klen, value);
}

// Copies the whole of src_fd (size bytes) into a new file at dest, through
// a temporary name; errno set on failure. An archive is never replaced.
bool copy_file(int src_fd, uint64_t size, const std::string& dest) {
    const std::string tmp = dest + ".part";
    const int fd = file_open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, FILE_MODE);
    if (fd < 0) return false;
    std::vector<uint8_t> buf(COPY_PIECE);
    int err = 0;
    for (uint64_t off = 0; !err && off < size; off += COPY_PIECE) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(COPY_PIECE, size - off));
        const ssize_t r = file_read_at(src_fd, buf.data(), n, static_cast<off_t>(off));
        if (r != static_cast<ssize_t>(n))
            err = r < 0 ? errno : EIO;
        else if (file_write_at(fd, buf.data(), n, static_cast<off_t>(off)) != 0)
            err = errno;
    }
    if (!err && file_datasync(fd) != 0) err = errno;
    file_close(fd);
    if (!err && file_rename(tmp.c_str(), dest.c_str()) != 0) err = errno;
    if (!err) return file_sync_dir_of(dest.c_str()) == 0;
    file_unlink(tmp.c_str());
    errno = err;
    return false;
}

void clear_line() { std::printf("\r%58s\r", ""); }

// Mode 1: the file moves to its archive name and a fresh file of the same
// size takes its place, which the writer fills after the next switch.
bool archive_rename(uint32_t xfn, std::string* failed_path) {
    const int slot = static_cast<int>(xfn % 2);
    const std::string path = xl.os_path[0][slot];
    const std::string arch = dir_of(path) + "/" + arch_file_name(xfn);
    *failed_path = arch;
    if (file_rename(path.c_str(), arch.c_str()) != 0) return false;
    *failed_path = path;
    const int fd = file_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOATIME | g_xlog_oflags, FILE_MODE);
    const bool made = fd >= 0 && file_allocate(fd, 0, static_cast<int64_t>(xl.file_size)) == 0 &&
                      file_sync(fd) == 0 && file_sync_dir_of(path.c_str()) == 0;
    if (!made) {
        const int err = errno;
        if (fd >= 0) {
            file_close(fd);
            file_unlink(path.c_str());
        }
        file_rename(arch.c_str(), path.c_str());
        errno = err;
        return false;
    }
    // The writer leaves this slot alone until the next switch, which waits
    // for this archiver; readers of the file go to its archive.
    const int old = xl.fd[0][slot];
    xl.fd[0][slot] = fd;
    file_close(old);
    return true;
}

// Mode 3: a copy named "REDO<n>.ARH" in the archive directory is
// compressed by the command and then removed; the log file itself stays.
bool archive_compress(uint32_t xfn, std::string* failed_path) {
    const std::string dir = arch_dir_path();
    const std::string copy = dir + "/" + arch_file_name(xfn);
    *failed_path = copy;
    if (dir.empty()) {
        errno = ENOENT;
        return false;
    }
    if (!copy_file(xl.fd[0][xfn % 2], xl.file_size, copy)) return false;
    char stem[32];
    std::snprintf(stem, sizeof stem, "/REDO%u", xfn);
    const std::vector<std::string> argv = build_arch_cmd(g_compress_cmd_pattern, {dir + stem, copy, dir}, true);
    std::printf("\rCompressing redo log file:%s...", copy.c_str());
    std::fflush(stdout);
    const bool ran = !argv.empty() && run_arch_cmd(argv);
    const int err = argv.empty() ? EINVAL : errno;
    std::printf("done.");
    clear_line();
    std::fflush(stdout);
    if (file_unlink(copy.c_str()) != 0 && errno != ENOENT) return false;
    errno = err;
    return ran;
}

void archive_xlog(uint32_t xfn) {
    std::string failed;
    bool ok = true;
    switch (xl.arch_mode) {
    case 1:
        ok = archive_rename(xfn, &failed);
        break;
    case 2: {
        const std::string dir = arch_dir_path();
        failed = dir + "/" + arch_file_name(xfn);
        if (dir.empty()) errno = ENOENT;
        ok = !dir.empty() && copy_file(xl.fd[0][xfn % 2], xl.file_size, failed);
        break;
    }
    case 3:
        ok = archive_compress(xfn, &failed);
        break;
    default:
        break;
    }
    if (!ok) xlog_fail(ERR_XLOG_ARCHIVE, failed, errno);
    xl.archiving_fn.store(XARCH_NONE);
}

}  // namespace

std::vector<std::string> build_arch_cmd(const char* pattern, const ArchSubst& subst, bool compress) {
    const std::string text = pattern ? pattern : "";
    const char* need = compress ? "$file" : "$dir";
    if (text.find("$compf") == std::string::npos || text.find(need) == std::string::npos) return {};
    std::vector<std::string> argv;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        const size_t stop = std::min(text.find_first_of(" \t", start), text.size());
        std::string word = text.substr(start, stop - start);
        // "$file" before "$compf" would not matter; "$compf" holds no other key.
        substitute(&word, "$compf", subst.compf);
        if (compress)
            substitute(&word, "$file", subst.file);
        else
            substitute(&word, "$dir", subst.dir);
        argv.push_back(std::move(word));
        at = stop;
    }
    return argv;
}

bool run_arch_cmd(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t acts;
    posix_spawn_file_actions_init(&acts);
    posix_spawn_file_actions_addopen(&acts, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    const int e = posix_spawnp(&pid, args[0], &acts, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&acts);
    if (e != 0) {
        errno = e;
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    errno = ECHILD;
    return false;
}

std::string arch_dir_path() {
    std::string os;
    return map_db_path("/ARCH", &os) ? os : std::string();
}

void check_arch_patterns() {
    const ArchSubst none;
    if (build_arch_cmd(g_compress_cmd_pattern, none, true).empty())
        rk_throw(LV_ERROR, ERR_PARAM, "compress_cmd_pattern must hold $compf and $file");
    if (build_arch_cmd(g_decompress_cmd_pattern, none, false).empty())
        rk_throw(LV_ERROR, ERR_PARAM, "decompress_cmd_pattern must hold $compf and $dir");
}

bool decompress_archive(uint32_t n) {
    const std::string dir = arch_dir_path();
    if (dir.empty()) return false;
    char stem[32];
    std::snprintf(stem, sizeof stem, "/REDO%u", n);
    const std::vector<std::string> argv = build_arch_cmd(g_decompress_cmd_pattern, {dir + stem, "", dir}, false);
    std::printf("\rDecompressing redo log file:%s...", (dir + "/" + arch_file_name(n)).c_str());
    std::fflush(stdout);
    const bool ok = !argv.empty() && run_arch_cmd(argv);
    std::printf("done.");
    clear_line();
    std::fflush(stdout);
    return ok;
}

std::string arch_file_name(uint32_t xfn) {
    char name[32];
    std::snprintf(name, sizeof name, "REDO%u.ARH", xfn);
    return name;
}

int open_archive(uint32_t n) {
    const std::string name = arch_file_name(n);
    std::string path;
    if (xl.arch_mode == 1) {
        path = dir_of(xl.os_path[0][0]) + "/" + name;
    } else {
        path = arch_dir_path() + "/" + name;
        if (xl.arch_mode == 3 && ::access(path.c_str(), F_OK) != 0 && !decompress_archive(n)) return -1;
    }
    return file_open(path.c_str(), O_RDONLY);
}

void start_archive(uint32_t xfn) {
    xl.archiving_fn.store(xfn);
    xl.arch = std::thread(archive_xlog, xfn);
}

void wait_archive() {
    if (xl.arch.joinable()) xl.arch.join();
}

}  // namespace zv::txn
