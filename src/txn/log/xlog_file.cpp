// The log files: creating them for a new database, opening the log (files,
// ring, writer), closing it, and finding the file, or its archive, that
// holds a file number for readers.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "runtime/error.h"
#include "runtime/setup.h"
#include "storage/file/file_io.h"
#include "storage/file/mount.h"
#include "txn/log/xlog_arch.h"
#include "storage/ctl/ctl.h"
#include "txn/log/xlog_place.h"
#include "txn/log/xlog_read.h"

namespace zv::txn {

namespace {

// Smallest log file: room for the largest record, the checkpoint reserve
// and more.
constexpr int64_t XFILE_MIN_SIZE = 4 * (XLOG_REC_MAX + XFRAME_EXTRA + 1);

std::string os_path_of(const std::string& db_path) {
    std::string os;
    return map_db_path(db_path.c_str(), &os) ? os : std::string();
}

// A symbolic link in place of a log file is refused: the log never writes
// outside the directory the mount table maps.
int open_flags() { return O_RDWR | O_NOATIME | O_NOFOLLOW | g_xlog_oflags; }

// Opens one log file of the list; raises ERR_XLOG_OPEN.
int open_one(const std::string& db_path, std::string* os) {
    *os = os_path_of(db_path);
    const int fd = os->empty() || db_path.size() < 2 ? -1 : file_open(os->c_str(), open_flags());
    if (fd < 0) {
        const int err = os->empty() ? ENOENT : errno;
        close_xlog_files();
        rk_throw(LV_ERROR, ERR_XLOG_OPEN, db_path.c_str(), std::strerror(err));
    }
    return fd;
}

void remove_made(const std::vector<std::string>& made) {
    for (const std::string& p : made) file_unlink(p.c_str());
}

}  // namespace

void init_redo_mgr() {
    close_xlog_files();
    xl.state.store(0);
    xl.hooks = XlogHooks{};
}

void create_redo_log(const std::vector<std::string>& paths, int64_t size) {
    if (paths.size() != 2 && paths.size() != 4) rk_throw(LV_ERROR, ERR_LOG_NUM);
    std::vector<std::string> made;
    for (const std::string& p : paths) {
        const std::string os = os_path_of(p);
        const int fd = os.empty() ? -1 : file_open(os.c_str(), open_flags() | O_CREAT | O_EXCL, FILE_MODE);
        if (fd < 0) {
            const int err = errno;
            remove_made(made);
            if (os.empty()) rk_throw(LV_ERROR, ERR_CRE_FILE, p.c_str());
            if (err == EEXIST) rk_throw(LV_ERROR, ERR_FILE_EXIST, p.c_str());
            rk_throw(LV_ERROR, ERR_DB_FILE, p.c_str(), std::strerror(err));
        }
        made.push_back(os);
        // Reserving the space now makes a full disk show here, never at a
        // log write.
        const bool sized = file_allocate(fd, 0, size) == 0 && file_sync(fd) == 0;
        const int err = errno;
        file_close(fd);
        if (!sized) {
            remove_made(made);
            if (err == ENOSPC) rk_throw(LV_ERROR, ERR_DISK_SPACE);
            rk_throw(LV_ERROR, ERR_CRE_FILE, p.c_str());
        }
    }
    if (!made.empty() && file_sync_dir_of(made[0].c_str()) != 0) {
        remove_made(made);
        rk_throw(LV_ERROR, ERR_CRE_FILE, paths[0].c_str());
    }
}

void open_redo_log(const XlogOpen& how) {
    if (how.paths.size() != 2 && how.paths.size() != 4) rk_throw(LV_ERROR, ERR_LOG_NUM);
    if (g_xlog_archive_mode == 3) check_arch_patterns();
    xl.grp_num = how.paths.size() >= 4 ? 2 : 1;
    xl.file_size = 0;
    for (int i = 0; i < 2 * xl.grp_num; ++i) {
        const int g = i / 2, f = i % 2;
        xl.path[g][f] = how.paths[i];
        xl.fd[g][f] = open_one(how.paths[i], &xl.os_path[g][f]);
        const int64_t size = file_size(xl.fd[g][f]);
        if (i == 0) xl.file_size = static_cast<uint64_t>(size);
        if (size < XFILE_MIN_SIZE || static_cast<uint64_t>(size) != xl.file_size) {
            close_xlog_files();
            rk_throw(LV_SYSTEM, ERR_XLOG_SIZE);
        }
    }
    const long page = sysconf(_SC_PAGESIZE);
    const uint64_t want = static_cast<uint64_t>(g_redo_buff_size) * 1024 * 1024;
    xl.size = (want + page - 1) / page * page;
    void* ring = mmap(nullptr, xl.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (ring == MAP_FAILED) {
        close_xlog_files();
        rk_throw(LV_MEMORY, ERR_MEM_ALLOC);
    }
    xl.buff = static_cast<uint8_t*>(ring);
    xl.w_off = xl.r_off = 0;
    xl.free_size = xl.size;
    xl.put_pos = xl.wrt_pos = xl.syn_pos = xl.min_put_pos = how.start_pos;
    xl.unsynced[0] = xl.unsynced[1] = false;
    xl.unsynced_ms = 0;
    xl.prepared[0] = xl.prepared[1] = 0;
    xl.wait_head = xl.wait_tail = nullptr;
    xl.writing = false;
    xl.writer_parked = false;
    xl.grp_id_gen = 0;
    xl.image_pos = how.chkpt_pos;
    xl.kept_chkpt.store(how.chkpt_pos);
    xl.kept_repair.store(how.repair_pos);
    xl.ckpt_asked.store(false);
    xl.limit_cache = 0;
    xl.promised = 0;
    xl.keep = std::clamp<uint64_t>(xl.file_size / 64, 64 * 1024, 1024 * 1024);
    xl.keepers_max = static_cast<uint32_t>(xl.file_size / 8 / xl.keep);
    xl.keepers = 0;
    xl.opening.fetch_add(1);
    xl.last_xfn.store(how.last_xfn);
    xl.arch_mode = g_xlog_archive_mode;
    xl.archiving_fn.store(XARCH_NONE);
    xl.curr_arch_fn = XARCH_NONE;
    xl.curr_arch_fd = -1;
    sem_init(&xl.sema, 0, 0);
    xl.state.store(XS_RUNNING | XS_WRITER);
    xl.writer = std::thread(redo_logd);
    set_xlog_put(xlog_place_one);
}

void check_xlog_files(uint64_t pos, bool clean) {
    if (xlog_files_agree(pos, clean)) return;
    // After a clean stop the record ends at pos, in the file of pos - 1.
    const uint64_t at = clean && pos > 0 ? pos - 1 : pos;
    const std::string path = xl.os_path[0][at / xl.file_size % 2];
    char why[200];
    std::snprintf(why, sizeof why,
                  "holds no record of this database at log position %llu: the file is damaged or belongs to another "
                  "database",
                  static_cast<unsigned long long>(pos));
    rk_throw(LV_SYSTEM, ERR_DB_FILE, path.c_str(), why);
}

void close_redo_log(bool clean) {
    if (!xl.writer.joinable()) return;
    const bool ok = !(xl.state.load() & XS_FAILED);
    if (clean && ok && xl.hooks.force_ckpt) xl.hooks.force_ckpt();
    {
        // Nothing more is placed; the writer writes what is, then ends.
        MutexGuard m(&xl.put_mutex);
        xl.state.fetch_and(~XS_RUNNING);
        xl.state.fetch_or(XS_STOP);
    }
    set_xlog_put(nullptr);
    sem_post(&xl.sema);
    xl.writer.join();
    wait_archive();
    {
        MutexGuard s(&xl.spin);
        xl.state.fetch_and(~XS_WRITER);
    }
    const bool written = !(xl.state.load() & XS_FAILED);
    const uint64_t end = xl.put_pos;
    close_xlog_files();
    munmap(xl.buff, xl.size);
    xl.buff = nullptr;
    sem_destroy(&xl.sema);
    xl.state.store(0);
    if (clean && written) {
        {
            CtlEdit e;
            e->state = CTL_CLOSED;
            e->chkpt_xpos = end;
        }
        save_ctl();
    }
}

void close_xlog_files() {
    for (auto& grp : xl.fd)
        for (int& fd : grp) {
            file_close(fd);
            fd = -1;
        }
    file_close(xl.curr_arch_fd);
    xl.curr_arch_fd = -1;
    xl.curr_arch_fn = XARCH_NONE;
}

int get_xfh(uint32_t n) {
    ZV_ASSERT(mutex_held(&xl.put_mutex));
    const uint32_t last = xl.last_xfn.load();
    // The file being written and the one before it are in the slots, except
    // that in mode 1 the one before may have been moved to its archive.
    if (n == last) return xl.fd[0][n % 2];
    if (n + 1 == last && xl.arch_mode != 1) return xl.fd[0][n % 2];
    if (n > last || xl.arch_mode < 1 || xl.arch_mode > 3) return -1;
    while (xl.archiving_fn.load() == n) usleep(1000);
    if (xl.curr_arch_fn == n) return xl.curr_arch_fd;
    file_close(xl.curr_arch_fd);
    xl.curr_arch_fd = open_archive(n);
    if (xl.curr_arch_fd < 0 && n + 1 == last) return xl.fd[0][n % 2];
    xl.curr_arch_fn = xl.curr_arch_fd < 0 ? XARCH_NONE : n;
    return xl.curr_arch_fd;
}

}  // namespace zv::txn
