// Containers on a plain file. Every transfer is positioned at an offset the
// record keeps, so there is no seek to fail; the helpers at the top read
// and write whole or raise. The walk reads one header at a time and checks
// it against the file's size before trusting its lengths.
#include "storage/backup/backup_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/error.h"
#include "runtime/zv_assert.h"
#include "storage/file/file_io.h"
#include "storage/file/mount.h"
#include "storage/file/user_file.h"

namespace zv::storage {

namespace {

constexpr uint64_t COPY_PIECE = 32768;

[[noreturn]] void raise_io(const BackupFile* f, const char* why) {
    rk_throw(LV_ERROR, ERR_BAK_FILE_IO, f->path.c_str(), why);
}

[[noreturn]] void raise_damage(const BackupFile* f) { rk_throw(LV_ERROR, ERR_BAK_FILE_ERR, f->path.c_str()); }

uint64_t size_of(const BackupFile* f) {
    const int64_t n = file_size(f->fd);
    if (n < 0) raise_io(f, std::strerror(errno));
    return static_cast<uint64_t>(n);
}

// Reads exactly n bytes at off; a file that ends first is damage.
void read_exact(const BackupFile* f, uint64_t off, void* buf, uint64_t n) {
    const ssize_t got = file_read_at(f->fd, buf, n, static_cast<off_t>(off));
    if (got < 0) raise_io(f, std::strerror(errno));
    if (static_cast<uint64_t>(got) != n) raise_damage(f);
}

void write_exact(const BackupFile* f, uint64_t off, const void* buf, uint64_t n) {
    if (file_write_at(f->fd, buf, n, static_cast<off_t>(off)) != 0) raise_io(f, std::strerror(errno));
}

void put_le(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t get_le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

// The header at off, checked against the file's size: its length, and
// whether it continues the sequence (false: length 0, no 'S', or nothing
// at off). A header or entry cut short by the end of the file is damage.
struct Head {
    uint64_t len = 0;
    uint32_t name_len = 0;
};
bool read_head(const BackupFile* f, uint64_t off, uint64_t size, Head* h) {
    if (off >= size) return false;
    uint8_t b[BACKUP_HEAD_BYTES];
    read_exact(f, off, b, 8);
    h->len = get_le(b, 8);
    if (h->len == 0) return false;
    read_exact(f, off + 8, b + 8, 1);
    if (b[8] != 'S') return false;
    if (h->len < BACKUP_HEAD_BYTES || h->len > size - off) raise_damage(f);
    read_exact(f, off + 9, b + 9, 4);
    h->name_len = static_cast<uint32_t>(get_le(b + 9, 4));
    if (h->name_len > BACKUP_NAME_MAX || h->name_len > h->len - BACKUP_HEAD_BYTES) raise_damage(f);
    return true;
}

// The walk has ended: no current entry, and the next step finds none.
bool end_walk(BackupFile* f) {
    f->entry_len = f->data_off = f->pos = 0;
    f->has_name = false;
    f->name.clear();
    return false;
}

// Reads the entry at entry_start into the record.
bool load_entry(BackupFile* f) {
    Head h;
    if (!read_head(f, f->entry_start, size_of(f), &h)) return end_walk(f);
    f->name.assign(h.name_len, '\0');
    read_exact(f, f->entry_start + BACKUP_HEAD_BYTES, f->name.data(), h.name_len);
    f->has_name = true;
    f->entry_len = h.len;
    f->data_off = f->pos = BACKUP_HEAD_BYTES + h.name_len;
    return true;
}

}  // namespace

BackupFile::~BackupFile() { close_backup_file(this); }

void close_backup_file(BackupFile* f) {
    if (f->fd >= 0) {
        if (f->user_fd)
            close_user_file(f->fd);
        else
            file_close(f->fd);
    }
    f->fd = -1;
    f->has_name = f->writing = false;
    f->name.clear();
}

BackupFilePtr open_backup_file(const char* db_path, bool read_only) {
    BackupFilePtr f = std::make_unique<BackupFile>();
    f->path = db_path ? db_path : "";
    if (read_only) {
        f->fd = open_user_file(db_path);
        f->user_fd = true;
        return f->fd < 0 ? nullptr : std::move(f);
    }
    const std::string os = user_file_path(db_path);
    // Not blocking and not through a link: a FIFO or a link put in the
    // file's place is refused rather than followed or waited on.
    f->fd = file_open(os.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_NOATIME);
    if (f->fd < 0) {
        if (errno == ENOENT) return nullptr;
        rk_throw(LV_ERROR, ERR_OPEN_FILE, f->path.c_str());
    }
    struct stat st;
    if (::fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode) || file_held_elsewhere(f->fd))
        rk_throw(LV_ERROR, ERR_OPEN_FILE, f->path.c_str());
    return f;
}

BackupFilePtr create_backup_file(const char* db_path) {
    BackupFilePtr f = std::make_unique<BackupFile>();
    f->path = db_path ? db_path : "";
    const std::string os = user_file_path(db_path);
    if (file_unlink(os.c_str()) != 0 && errno != ENOENT) rk_throw(LV_ERROR, ERR_CRE_FILE, f->path.c_str());
    f->fd = file_open(os.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOATIME, FILE_MODE);
    if (f->fd < 0) rk_throw(LV_ERROR, ERR_CRE_FILE, f->path.c_str());
    return f;
}

uint64_t entry_begin(BackupFile* f, const std::string& name) {
    if (name.size() > BACKUP_NAME_MAX) rk_throw(LV_ERROR, ERR_BAK_FILE_ERR, f->path.c_str());
    std::vector<uint8_t> head(BACKUP_HEAD_BYTES + name.size());
    put_le(head.data(), 0, 8);
    head[8] = 'S';
    put_le(head.data() + 9, name.size(), 4);
    std::memcpy(head.data() + BACKUP_HEAD_BYTES, name.data(), name.size());
    f->entry_start = size_of(f);
    write_exact(f, f->entry_start, head.data(), head.size());
    f->entry_len = 0;
    f->data_off = f->pos = head.size();
    f->name = name;
    f->has_name = f->writing = true;
    return f->data_off;
}

void write_file(BackupFile* f, const void* buf, uint64_t n) {
    ZV_ASSERT(f->writing);
    write_exact(f, f->entry_start + f->pos, buf, n);
    f->pos += n;
}

uint64_t entry_end(BackupFile* f) {
    ZV_ASSERT(f->writing);
    uint8_t len[8];
    put_le(len, f->pos, 8);
    write_exact(f, f->entry_start, len, 8);
    f->entry_len = f->pos;
    f->writing = false;
    return f->entry_len;
}

bool first_entry(BackupFile* f) {
    f->writing = false;
    f->entry_start = 0;
    return load_entry(f);
}

bool next_entry(BackupFile* f) {
    f->writing = false;
    f->entry_start += f->entry_len;
    return load_entry(f);
}

bool to_entry(BackupFile* f, const std::string& name) {
    for (bool got = first_entry(f); got; got = next_entry(f))
        if (f->name.size() == name.size() && strncasecmp(f->name.data(), name.data(), name.size()) == 0) return true;
    return false;
}

void to_entry_begin(BackupFile* f) { f->pos = f->data_off; }

bool to_entry_end(BackupFile* f) {
    if (f->entry_len < 1) return false;
    f->pos = f->entry_len;
    return true;
}

uint64_t read_file(BackupFile* f, void* buf, int64_t n) {
    uint64_t at = 0, count = 0;
    if (n > 0) {
        if (f->pos >= f->entry_len) return 0;
        count = std::min(static_cast<uint64_t>(n), f->entry_len - f->pos);
        at = f->pos;
        f->pos += count;
    } else {
        const uint64_t back = uint64_t{0} - static_cast<uint64_t>(n);  // -n, also for the least n
        count = std::min(back, f->pos > f->data_off ? f->pos - f->data_off : 0);
        f->pos -= count;
        at = f->pos;
    }
    if (count) read_exact(f, f->entry_start + at, buf, count);
    return count;
}

void delete_entry(BackupFile* f, const std::string& name) {
    if (!to_entry(f, name)) return;
    const uint64_t size = size_of(f);
    // Check the entries that move before moving any, so that damage
    // further on leaves the file as it was. They end with the sequence:
    // what follows its end (an unfinished entry) goes with the gap.
    uint64_t end = f->entry_start + f->entry_len;
    for (Head h; read_head(f, end, size, &h);) end += h.len;
    uint64_t w = f->entry_start;
    std::vector<uint8_t> piece(COPY_PIECE);
    for (uint64_t r = f->entry_start + f->entry_len; r < end;) {
        const uint64_t n = std::min(COPY_PIECE, end - r);
        read_exact(f, r, piece.data(), n);
        write_exact(f, w, piece.data(), n);
        r += n;
        w += n;
    }
    if (file_truncate(f->fd, static_cast<int64_t>(w)) != 0) raise_io(f, std::strerror(errno));
    f->entry_start = 0;
    end_walk(f);
}

}  // namespace zv::storage
