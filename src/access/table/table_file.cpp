// External file tables kept as row files: a plain run of records, each the
// row's packed length (u16, host order), the packed row and the length
// again, without a file header. The path comes from the catalog, which took
// it from a statement: it must map through the mount table into a mapped
// directory outside the server's own, is never followed through a symbolic
// link, and may not name a file the server already holds open.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access/table/table.h"
#include "runtime/error.h"
#include "storage/file/file_io.h"
#include "storage/file/file_path.h"
#include "storage/file/mount.h"
#include "storage/file/user_file.h"

namespace zv::access {

namespace {

struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0) file_close(fd);
    }
};

// Opens the row file: read-write without access-time updates (where the
// file's owner allows it), created 0660 when missing; -1 when neither works.
int open_row_file(const std::string& path) {
    const int base = O_RDWR | O_NOFOLLOW | O_NOATIME;
    int fd = file_open(path.c_str(), base);
    if (fd < 0) fd = file_open(path.c_str(), base | O_CREAT, 0660);
    return fd;
}

// Holds the row file's exclusive advisory lock for a scope, so that a
// record is placed at the end whole and a failed write can be cut off again
// before another session appends after it.
struct AppendLock {
    int fd;
    explicit AppendLock(int f) : fd(f) {
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~AppendLock() { ::flock(fd, LOCK_UN); }
};

}  // namespace

RowId insert_file_table(const Table* t, const Record* rec) {
    check_sql_file_path(t->file_path);
    std::string os;
    if (!map_db_path(t->file_path, &os)) rk_throw(LV_ERROR, ERR_PATH);
    FdGuard f{open_row_file(os)};
    if (f.fd < 0) rk_throw(LV_ERROR, ERR_OPEN_FILE, t->file_path);
    struct stat st{};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) rk_throw(LV_ERROR, ERR_PATH);
    if (file_held_elsewhere(f.fd)) rk_throw(LV_ERROR, ERR_SERVER_FILE_PATH, t->file_path);
    uint32_t len = 0;
    uint8_t* srow = make_srow(record_cells(rec), rec->count, &len);
    const uint16_t l16 = static_cast<uint16_t>(len);
    std::string buf(len + 4, '\0');
    std::memcpy(buf.data(), &l16, 2);
    std::memcpy(buf.data() + 2, srow, len);
    std::memcpy(buf.data() + 2 + len, &l16, 2);
    mc_free(curr_mem(), srow);
    AppendLock lk(f.fd);
    const int64_t end = file_size(f.fd);
    if (end < 0) rk_throw(LV_ERROR, ERR_OPEN_FILE, t->file_path);
    if (file_write_at(f.fd, buf.data(), buf.size(), end) != 0) {
        // A record cut short (a full disk) would break the framing of every
        // record after it: the file goes back to its old end.
        file_truncate(f.fd, end);
        rk_throw(LV_ERROR, ERR_OPEN_FILE, t->file_path);
    }
    return RowId{static_cast<uint64_t>(end), 0};
}

}  // namespace zv::access
