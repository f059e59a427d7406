// Data files: creation, opening, growth, attributes and block I/O.
//
// A record's path may be read on other threads (error messages of block
// I/O, the control-file writer) while a rename replaces it, so a replaced
// path text is kept, chained before the new one, until the record is freed.
#include "storage/space/datafile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>

#include "runtime/err_format.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/trace.h"
#include "storage/file/file_io.h"
#include "storage/file/mount.h"
#include "storage/page/blk.h"

namespace zv::storage {

namespace {

MemCtx* df_mem() { return as_ctx(&cata_mem); }

// A path text in cata_mem, preceded by the link to the text it replaced.
char* new_path_text(const char* text, char* older) {
    size_t n = std::strlen(text);
    auto* block = static_cast<char*>(mc_alloc(df_mem(), static_cast<uint32_t>(sizeof(char*) + n + 1)));
    std::memcpy(block, &older, sizeof older);
    std::memcpy(block + sizeof(char*), text, n + 1);
    return block + sizeof(char*);
}

void free_path_texts(char* path) {
    while (path) {
        char* block = path - sizeof(char*);
        std::memcpy(&path, block, sizeof path);
        mc_free(df_mem(), block);
    }
}

// A symbolic link in place of a data file is refused: data files are never
// written outside the directories the mount table maps.
int data_open_flags() { return O_RDWR | O_NOATIME | O_NOFOLLOW | g_data_oflags; }

DataFile* new_record(const char* path, int fd, int64_t max_size, int64_t step) {
    void* mem = mc_alloc0(df_mem(), sizeof(DataFile));
    auto* f = new (mem) DataFile{};
    f->path = new_path_text(path, nullptr);
    f->fd = fd;
    f->size = file_size(fd);
    f->first_size = f->size;
    f->max_size = max_size;
    f->step = step;
    return f;
}

// A size of the data-file grid: at least one 64 MB unit, whole units.
int64_t grid_size(int64_t v) { return v < DF_SIZE_UNIT ? DF_SIZE_UNIT : v / DF_SIZE_UNIT * DF_SIZE_UNIT; }

void remove_created(const TFile* files, int made) {
    for (int i = 0; i < made; ++i) {
        std::string os;
        if (map_db_path(files[i].path, &os)) file_unlink(os.c_str());
    }
}

// Makes one file of a creation list, preallocated and on disk with its
// directory entry; raises (after removing the made files) on failure.
void create_one(const TFile* files, int i, const std::string& os) {
    const TFile& t = files[i];
    int fd = file_open(os.c_str(), data_open_flags() | O_CREAT | O_EXCL | O_NOFOLLOW);
    if (fd < 0) {
        const int err = errno;
        remove_created(files, i);
        if (err == EEXIST) rk_throw(LV_ERROR, ERR_FILE_EXIST, t.path);
        rk_throw(LV_ERROR, ERR_DB_FILE, os.c_str(), std::strerror(err));
    }
    bool ok = file_allocate(fd, 0, t.size) == 0 && file_sync(fd) == 0;
    file_close(fd);
    if (!ok || file_sync_dir_of(os.c_str()) != 0) {
        file_unlink(os.c_str());
        remove_created(files, i);
        rk_throw(LV_ERROR, ERR_DISK_SPACE);
    }
}

const char* io_why(ssize_t got) { return got < 0 ? std::strerror(errno) : "end of file"; }

// Whether a sync of a data file failed in this process. The kernel may
// drop the writes a failed sync covered and report the next sync of the
// file done: after the first failure no sync counts, so that no checkpoint
// moves the roll-forward start past changes whose blocks may be lost, and
// the server stops (status 1) to repair them from the log.
std::atomic<bool> sync_failed{false};

// Syncs a data file in use, its data only or (whole) its size too; -1 with
// errno set on failure, which the first time logs ERR_SYNC_FILE and stops
// the server.
int sync_df(const DataFile* file, bool whole) {
    if (sync_failed.load()) {
        errno = EIO;
        return -1;
    }
    if ((whole ? file_sync(file->fd) : file_datasync(file->fd)) == 0) return 0;
    const int err = errno;
    if (!sync_failed.exchange(true)) {
        char text[ERR_MSG_MAX + 1];
        const ErrArg args[] = {err_arg(file->path.load()), err_arg(std::strerror(err))};
        format_err_args(text, sizeof text, err_info_tab[ERR_SYNC_FILE].msg, args, 2);
        reg_err_log(LV_SYSTEM, ERR_SYNC_FILE, err_info_tab[ERR_SYNC_FILE].code, text);
        fatal_stop(1, text);
    }
    errno = err;
    return -1;
}

}  // namespace

void init_data_file_syncs() { sync_failed.store(false); }

int create_data_files(TFile* files, int count) {
    for (int i = 0; i < count; ++i) {
        TFile& t = files[i];
        if (t.size < 0) t.size = static_cast<int64_t>(g_default_ini_size) * MB;
        // A file that may never reach eight allocation units is refused,
        // whatever size it asks for.
        if (t.max_size > 0 && t.max_size < DF_SIZE_UNIT) {
            remove_created(files, i);
            rk_throw(LV_ERROR, ERR_FILE_TOO_SMALL, t.path);
        }
        t.size = grid_size(t.size);
        if (t.step < 0) t.step = static_cast<int64_t>(g_default_step_size) * MB;
        t.step = grid_size(t.step);
        std::string os;
        if (!map_db_path(t.path, &os)) {
            remove_created(files, i);
            rk_throw(LV_ERROR, ERR_PATH);
        }
        create_one(files, i, os);
    }
    return count;
}

DataFile* create_data_file(const char* path, int64_t size, int64_t max_size, int64_t step) {
    std::string os;
    if (!map_db_path(path, &os)) {
        errno = ENOENT;
        return nullptr;
    }
    int fd = file_open(os.c_str(), data_open_flags() | O_CREAT | O_EXCL | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    if (file_allocate(fd, 0, size) != 0 || file_sync(fd) != 0 || file_sync_dir_of(os.c_str()) != 0) {
        int e = errno;
        file_close(fd);
        file_unlink(os.c_str());
        errno = e;
        return nullptr;
    }
    return new_record(path, fd, max_size, step);
}

DataFile* open_data_file(const char* path, int64_t max_size, int64_t step) {
    std::string os;
    if (!map_db_path(path, &os)) {
        errno = ENOENT;
        return nullptr;
    }
    int fd = file_open(os.c_str(), data_open_flags());
    return fd < 0 ? nullptr : new_record(path, fd, max_size, step);
}

void close_data_file(DataFile* file) {
    file_close(file->fd);
    free_path_texts(file->path);
    file->~DataFile();
    mc_free(df_mem(), file);
}

void delete_data_file(DataFile* file) {
    std::string os;
    bool mapped = map_db_path(file->path, &os);
    file_close(file->fd);
    file->fd = -1;
    if (mapped && file_unlink(os.c_str()) == 0) file_sync_dir_of(os.c_str());
    close_data_file(file);
}

// The open descriptor survives the rename, so block I/O of other threads
// goes on undisturbed; only the path text changes.
int rename_data_file(DataFile* file, const char* new_path) {
    std::string from, to;
    if (!map_db_path(file->path, &from) || !map_db_path(new_path, &to)) {
        errno = ENOENT;
        return 0;
    }
    if (file_rename(from.c_str(), to.c_str()) != 0) return 0;
    file_sync_dir_of(to.c_str());
    if (from.substr(0, from.rfind('/')) != to.substr(0, to.rfind('/'))) file_sync_dir_of(from.c_str());
    file->path = new_path_text(new_path, file->path.load());
    return 1;
}

void truncate_data_file(DataFile* file, int64_t size) {
    if (file->size <= size) return;
    if (file_truncate(file->fd, size) != 0 || sync_df(file, true) != 0)
        rk_throw(LV_SYSTEM, ERR_SYNC_FILE, file->path.load(), std::strerror(errno));
    file->size = size;
}

int chg_data_file_attr(DataFile* file, const TFile* want) {
    int64_t size = file->size;
    if (want->size != 0 && want->size < size) {
        SetErr(LV_ERROR, ERR_DFILE_SHRINK);
        return 0;
    }
    int64_t new_size = std::max(size, want->size);
    if (want->max_size > 0 && want->max_size < new_size) {
        SetErr(LV_ERROR, ERR_DFILE_MAX_BELOW);
        return 0;
    }
    if (new_size > size) {
        if (rk_append_file(file->fd, new_size) != 0 || sync_df(file, true) != 0) {
            if (errno == ENOSPC)
                SetErr(LV_ERROR, ERR_DISK_SPACE);
            else
                SetErr(LV_ERROR, ERR_EXTEND_FILE);
            return 0;
        }
        file->size = file_size(file->fd);
    }
    if (want->size != 0) file->first_size = file->size;
    if (want->max_size != 0) file->max_size = want->max_size;
    if (file->max_size > 0) file->max_size = std::max(file->max_size, file->size.load());
    if (want->step != 0) file->step = want->step;
    return 1;
}

int64_t append_data_file(DataFile* file) {
    int64_t s = file->size;
    int64_t d = file->step;
    if (file->max_size > 0) {
        if (s >= file->max_size) return 0;
        d = std::min(d, file->max_size - s);
    }
    // The process's file-size limit bounds every file: growing past it
    // would end the process with SIGXFSZ.
    if (g_max_file_size > 0) {
        if (s >= g_max_file_size) return 0;
        d = std::min(d, g_max_file_size - s);
    }
    if (d <= 0) return 0;
    int64_t c = file_size(file->fd);
    if (c < 0 || rk_append_file(file->fd, c + d) != 0) {
        if (errno == ENOSPC) rk_throw(LV_ERROR, ERR_DISK_SPACE);
        rk_throw(LV_ERROR, ERR_EXTEND_FILE);
    }
    // The new room counts only once it is on disk: a crash must not leave
    // blocks placed in space the file does not keep.
    if (sync_df(file, true) != 0) {
        const int e = errno;
        file_truncate(file->fd, c);
        rk_throw(LV_SYSTEM, ERR_SYNC_FILE, file->path.load(), std::strerror(e));
    }
    file->size = file_size(file->fd);
    return file->size - c;
}

int rk_append_file(int fd, int64_t new_size) {
    int64_t c = file_size(fd);
    if (c < 0) return -1;
    if (new_size <= c) return 0;
    if (file_allocate(fd, c, new_size - c) == 0) return 0;
    int e = errno;
    file_truncate(fd, c);
    errno = e;
    return -1;
}

int check_path(const char* path) {
    std::string os;
    if (!map_db_path(path, &os)) return -2;
    struct stat st;
    if (::lstat(os.c_str(), &st) == 0) return -1;
    int fd = file_open(os.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOATIME);
    if (fd < 0) return -2;
    file_close(fd);
    file_unlink(os.c_str());
    return 1;
}

int check_db_dir(const char* path) {
    std::string os;
    if (!map_db_path(path, &os)) rk_throw(LV_ERROR, ERR_PATH);
    if (os.size() > 1 && (os.back() == '/' || os.back() == '\\')) os.pop_back();
    struct stat st;
    if (::stat(os.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 1 : 0;
    return ::mkdir(os.c_str(), DIR_MODE) == 0 || errno == EEXIST ? 1 : 0;
}

void read_df_blocks(const DataFile* file, uint32_t blk, uint8_t* buf, uint32_t count, BlkSum kind) {
    const uint32_t bs = blk_size();
    const size_t n = static_cast<size_t>(count) * bs;
    ssize_t got = file_read_at(file->fd, buf, n, static_cast<off_t>(blk) * bs);
    if (got != static_cast<ssize_t>(n)) {
        uint32_t at = blk + (got > 0 ? static_cast<uint32_t>(got / bs) : 0);
        rk_throw(LV_SYSTEM, ERR_READ_BLK, at, file->path.load(), io_why(got));
    }
    for (uint32_t i = 0; i < count; ++i)
        if (!blk_sum_ok(buf + static_cast<size_t>(i) * bs, bs, kind))
            rk_throw(LV_SYSTEM, ERR_BLK_CHECKSUM, blk + i, file->path.load());
}

void write_df_blocks(const DataFile* file, uint32_t blk, uint8_t* buf, uint32_t count, BlkSum kind) {
    const uint32_t bs = blk_size();
    for (uint32_t i = 0; i < count; ++i) blk_sum_set(buf + static_cast<size_t>(i) * bs, bs, kind);
    if (file_write_at(file->fd, buf, static_cast<size_t>(count) * bs, static_cast<off_t>(blk) * bs) != 0) {
        if (errno == ENOSPC) rk_throw(LV_SYSTEM, ERR_DISK_SPACE);
        rk_throw(LV_SYSTEM, ERR_WRITE_BLK, blk, file->path.load(), std::strerror(errno));
    }
}

void sync_data_file(const DataFile* file) {
    if (sync_df(file, false) != 0) rk_throw(LV_SYSTEM, ERR_SYNC_FILE, file->path.load(), std::strerror(errno));
}

}  // namespace zv::storage
