// Tablespace log records: writers, then the replay of each type. Records
// are built in a byte buffer at the documented offsets; replay reads them
// through RecView, which checks every field against the record's length
// and marks the record bad instead of reading past it.
#include "access/space/space_xlog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <vector>

#include "runtime/error.h"
#include "runtime/mem.h"
#include "storage/buffer/buff.h"
#include "storage/buffer/buff_guard.h"
#include "storage/file/file_io.h"
#include "storage/file/mount.h"
#include "storage/page/blk.h"
#include "storage/space/space_blk.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog_put.h"
#include "txn/log/xlog_type.h"

namespace zv::access {

namespace {

// The one length redo_grow_dir accepts: the header and four u32 fields at offsets 8, 12, 16 and
// 20, so 8 + 16 = 24 bytes.
constexpr uint32_t GROW_DIR_LEN = XLOG_HDR_SIZE + 16;

// ---- building ----

struct RecBuf {
    // The whole record, header included. It starts as zeros, so gaps between fields and spare
    // bytes at the end reach the log as zeros.
    std::vector<uint8_t> b;

    RecBuf(uint8_t type, uint32_t seq, size_t len) : b(len, 0) { xlog_set_header(b.data(), type, seq); }
    // The type of v decides how many bytes are written, which is why most callers name it
    // explicitly. Nothing checks the offset: the length given to the constructor must cover every
    // field put.
    template <class T>
    void put(size_t off, T v) {
        std::memcpy(b.data() + off, &v, sizeof v);
    }
    void put_text(size_t off, const char* s) { std::memcpy(b.data() + off, s, std::strlen(s) + 1); }
    // The length is passed on as 16 bits, so a record built here must not exceed 65535 bytes.
    uint64_t reg() { return reg_redo_item(b.data(), static_cast<uint16_t>(b.size())); }
};

// ---- reading ----

struct RecView {
    const uint8_t* p;
    uint32_t len;
    // Goes from true to false and never back. A replay function can therefore read all its fields
    // first and test this once, before it changes anything.
    bool ok = true;

    // Reads a field at any alignment. A field past the end yields zero and marks the record bad:
    // with len 20, a u32 at 16 fits (16 + 4 = 20), one at 20 does not.
    template <class T>
    T get(uint32_t off) {
        T v{};
        if (off + sizeof v > len) {
            ok = false;
            return v;
        }
        std::memcpy(&v, p + off, sizeof v);
        return v;
    }
    // A zero-terminated text at off; *next is the offset after its zero.
    const char* text(uint32_t off, uint32_t* next = nullptr) {
        // The search for the zero stops at the record's end. On failure the caller gets an empty
        // string, never null, and *next keeps the value it had. The returned text points into the
        // record and lives no longer than it.
        const void* z = off < len ? std::memchr(p + off, 0, len - off) : nullptr;
        if (!z) {
            ok = false;
            return "";
        }
        // For the text "/A" at offset 12 the zero is at 14, so *next becomes 15.
        if (next) *next = static_cast<uint32_t>(static_cast<const uint8_t*>(z) - p) + 1;
        return reinterpret_cast<const char*>(p + off);
    }
};

// The registered tablespace of a logged id; null for a missing one.
Tablespace* logged_space(uint32_t id) { return id < MAX_SPACES ? get_tablespace(id) : nullptr; }

// Finds a file by its database path, or null. The replay functions call it with the tablespace's
// mutex held, as the chain may change otherwise.
DataFile* file_named(Tablespace* s, const char* path, bool fold_case) {
    for (DataFile* f = s->files; f; f = f->next)
        if (fold_case ? ::strcasecmp(f->path, path) == 0 : std::strcmp(f->path, path) == 0) return f;
    return nullptr;
}

// Null when the tablespace has no file.
DataFile* last_file(Tablespace* s) {
    DataFile* f = s->files;
    while (f && f->next) f = f->next;
    return f;
}

void log_bmp_init(const Tablespace* s, uint32_t blk, uint32_t covered) {
    RecBuf r(X_INIT_BMP_BLK, 0, 20);
    r.put<uint32_t>(8, s->id);
    r.put<uint32_t>(12, blk);
    r.put<uint32_t>(16, covered);
    r.reg();
}

// The stamp travels as the header's sequence number, which redo_alloc_unit compares with the
// block's own stamp to decide whether the change is still to be made.
void log_bmp_byte(const Tablespace* s, uint32_t stamp, uint32_t blk_free, uint32_t byte_index, uint8_t value) {
    RecBuf r(X_ALLOC_SPACE, stamp, 24);
    r.put<uint32_t>(8, s->id);
    r.put<uint32_t>(12, blk_free);
    r.put<uint32_t>(16, byte_index);
    r.put<uint8_t>(20, value);
    r.reg();
}

// Temporary spaces are formatted anew at every start-up: their blocks need
// no image.
void log_bmp_image(const Tablespace* s, uint32_t blk, const uint8_t* page) {
    if (s->kind != SPACE_DATA) return;
    const XImageRef img{s->id, blk, blk_size(), page};
    std::vector<uint8_t> rec(XIMAGE_HDR_SIZE + img.size);
    xlog_make_image_rec(rec.data(), img);
    // Waits for the log up to this image's position, so the caller may write the bitmap block
    // itself once this returns.
    flush_redo_log(reg_redo_item(rec.data(), static_cast<uint16_t>(rec.size())));
}

}  // namespace

const BmpLog space_bmp_log = {log_bmp_init, log_bmp_byte, log_bmp_image};

// The fixed part is 20 bytes; each file adds 2 for the path length, the path with its zero, and 24
// for three u64. Name "DATA1" with one file "/DATA/D.DBF" gives 20 + 6 + (2 + 12 + 24) = 64.
uint32_t cre_space_rec_len(const char* name, const TFile* files, int count) {
    uint64_t n = 20 + std::strlen(name) + 1;
    for (int i = 0; i < count; ++i) n += 2 + std::strlen(files[i].path) + 1 + 24;
    // Any longer sum is reported as one past the maximum, so a caller needs a single comparison
    // and the 64-bit sum is never cut to a small number.
    return n > XLOG_REC_MAX ? XLOG_REC_MAX + 1 : static_cast<uint32_t>(n);
}

// The caller must already have refused a length above XLOG_REC_MAX: cre_space_rec_len caps its
// answer, and a capped buffer would be too short for the files written below.
uint64_t xlog_reg_cre_space(const Tablespace* space, const TFile* files, int count) {
    const uint32_t len = cre_space_rec_len(space->name, files, count);
    RecBuf r(X_CRE_SPACE, 0, len);
    r.put<uint32_t>(8, space->id);
    r.put<uint16_t>(12, static_cast<uint16_t>(space->kind));
    r.put<uint16_t>(14, static_cast<uint16_t>(count));
    // Bytes from offset 18 to the end: 46 for a record of 64.
    r.put<uint16_t>(16, static_cast<uint16_t>(len - 18));
    r.put<uint16_t>(18, static_cast<uint16_t>(std::strlen(space->name) + 1));
    r.put_text(20, space->name);
    // In the 64-byte example the first file starts at 26: path length at 26, path at 28, size at
    // 40, maximum at 48, step at 56.
    size_t at = 20 + std::strlen(space->name) + 1;
    for (int i = 0; i < count; ++i) {
        size_t plen = std::strlen(files[i].path) + 1;
        r.put<uint16_t>(at, static_cast<uint16_t>(plen));
        r.put_text(at + 2, files[i].path);
        at += 2 + plen;
        r.put<uint64_t>(at, static_cast<uint64_t>(files[i].size));
        r.put<uint64_t>(at + 8, static_cast<uint64_t>(files[i].max_size));
        r.put<uint64_t>(at + 16, static_cast<uint64_t>(files[i].step));
        at += 24;
    }
    return r.reg();
}

// Adding a file and setting its attributes share this layout; only type differs. The path with its
// zero ends at strlen + 41, so the last 8 bytes stay zero, as do bytes 12 to 15.
uint64_t xlog_reg_dfile(uint8_t type, uint32_t space_id, const char* path, int64_t size, int64_t max_size,
                        int64_t step) {
    RecBuf r(type, 0, std::strlen(path) + 49);
    r.put<uint32_t>(8, space_id);
    r.put<uint64_t>(16, static_cast<uint64_t>(size));
    r.put<uint64_t>(24, static_cast<uint64_t>(max_size));
    r.put<uint64_t>(32, static_cast<uint64_t>(step));
    r.put_text(40, path);
    return r.reg();
}

uint64_t xlog_reg_rename_dfile(uint32_t space_id, const char* old_path, const char* new_path) {
    // The two texts end at old + new + 14; the other 36 bytes stay zero, and replay stops at the
    // second text's zero.
    RecBuf r(X_RENAME_DFILE, 0, std::strlen(old_path) + std::strlen(new_path) + 50);
    r.put<uint32_t>(8, space_id);
    r.put_text(12, old_path);
    r.put_text(12 + std::strlen(old_path) + 1, new_path);
    return r.reg();
}

uint64_t xlog_reg_append_file(uint32_t space_id, const char* path, int64_t new_size) {
    RecBuf r(X_APPEND_FILE, 0, std::strlen(path) + 34);
    r.put<uint32_t>(8, space_id);
    r.put<uint64_t>(16, static_cast<uint64_t>(new_size));
    r.put_text(24, path);
    return r.reg();
}

// Registered through the buffer of block 0, unlike the other records here, since the growth
// changes the chain head that block holds. All four values are u32, so put writes four bytes each.
uint64_t xlog_reg_grow_dir(Buffer* blk0, uint32_t space_id, uint32_t from, uint32_t to, uint32_t old_head) {
    RecBuf r(X_GROW_DIR, 0, GROW_DIR_LEN);
    r.put(8, space_id);
    r.put(12, from);
    r.put(16, to);
    r.put(20, old_head);
    return reg_buff_redo(blk0, r.b.data(), GROW_DIR_LEN);
}

// ---- replay ----

int redo_cre_space(const uint8_t* rec, uint32_t len) {
    RecView v{rec, len};
    const uint32_t id = v.get<uint32_t>(8);
    const uint16_t kind = v.get<uint16_t>(12), nfiles = v.get<uint16_t>(14);
    const char* name = v.text(20);
    // A sound record is skipped when its slot is already taken or its id is outside the table, so
    // replaying a creation that took effect changes nothing. Only a malformed record answers 0.
    if (!v.ok || id >= MAX_SPACES || get_tablespace(id)) return v.ok ? 1 : 0;
    std::vector<TFile> files;
    // The stored name length leads to the first file: 20 + 6 = 26 for "DATA1".
    uint32_t at = 20 + v.get<uint16_t>(18);
    for (uint16_t i = 0; i < nfiles && v.ok; ++i) {
        uint32_t next = 0;
        const char* path = v.text(at + 2, &next);
        // TFile takes the maximum before the size, while the record stores the size first; hence
        // next + 8 is read before next.
        files.push_back({path, static_cast<int64_t>(v.get<uint64_t>(next + 8)),
                         static_cast<int64_t>(v.get<uint64_t>(next)), static_cast<int64_t>(v.get<uint64_t>(next + 16))});
        at = next + 24;
    }
    // The last check before anything on disk is touched: a truncated file list or an unknown kind
    // must not get as far as the unlink below.
    if (!v.ok || (kind != SPACE_MASTER && kind != SPACE_SYSTEM && kind != SPACE_DATA && kind != SPACE_TEMP)) return 0;
    Tablespace* s = new_tablespace(kind, id, name);
    for (const TFile& t : files) {
        std::string os;
        if (!map_db_path(t.path, &os)) {
            free_tablespace(s);
            rk_throw(LV_ERROR, ERR_PATH);
        }
        // The slot was empty, so no registered tablespace of this id owns the file: whatever is at
        // the path is discarded and the file is built again from the logged sizes.
        file_unlink(os.c_str());
        DataFile* f = create_data_file(t.path, t.size, t.max_size, t.step);
        if (!f) {
            // Undoes the files made so far. The next pointer is read before its record is deleted,
            // and the chain is emptied so that free_tablespace meets no deleted file.
            for (DataFile* d = s->files; d;) {
                DataFile* n = d->next;
                delete_data_file(d);
                d = n;
            }
            s->files = nullptr;
            free_tablespace(s);
            rk_throw(LV_ERROR, ERR_CREATE_FILE);
        }
        add_space_file_rec(s, f);
    }
    register_tablespace(s);
    init_tablespace(s, nullptr);
    return 1;
}

int redo_rename_space(const uint8_t* rec, uint32_t len) {
    RecView v{rec, len};
    Tablespace* s = logged_space(v.get<uint32_t>(8));
    const char* name = v.text(12);
    if (!v.ok) return 0;
    // An unknown tablespace or one that already has the name counts as done, so the record can be
    // replayed repeatedly.
    if (!s || std::strcmp(s->name, name) == 0) return 1;
    MutexGuard g(&space_cata_spin);
    // The new name is in place before the old one is freed, all under space_cata_spin, so a reader
    // holding that lock never sees a freed name.
    char* old = s->name;
    s->name = mc_strdup(as_ctx(&cata_mem), name);
    mc_free(as_ctx(&cata_mem), old);
    return 1;
}

// A logged file addition. The file is taken into the chain unless a file of
// the chain already has its path: made anew when missing, or opened when
// the logged operation had made it but the control files did not list it
// yet.
int redo_cre_dfile(const uint8_t* rec, uint32_t len) {
    RecView v{rec, len};
    Tablespace* s = logged_space(v.get<uint32_t>(8));
    const int64_t size = static_cast<int64_t>(v.get<uint64_t>(16));
    const int64_t max_size = static_cast<int64_t>(v.get<uint64_t>(24));
    const int64_t step = static_cast<int64_t>(v.get<uint64_t>(32));
    const char* path = v.text(40);
    if (!v.ok) return 0;
    std::string os;
    if (!map_db_path(path, &os)) {
        SetErr(LV_ERROR, ERR_PATH);
        return 0;
    }
    if (!s) return 1;
    MutexGuard g(&s->mutex);
    // Taken before the file joins the chain, so that refresh_space_blocks can tell the units that
    // were there from the new ones.
    const uint32_t old_units = s->unit_num;
    if (!file_named(s, path, false)) {
        DataFile* f = check_path(path) == 1 ? create_data_file(path, size, max_size, step)
                                            : open_data_file(path, max_size, step);
        if (!f) {
            SetErr(LV_ERROR, ERR_CREATE_FILE);
            return 0;
        }
        add_space_file_rec(s, f);
    }
    refresh_space_blocks(s, old_units, nullptr);
    return 1;
}

// A logged change of size, maximum and step. A file already larger than the
// logged size or maximum was grown by later records: that part of the change
// took effect already and is not applied backwards.
int redo_set_dfile(const uint8_t* rec, uint32_t len) {
    RecView v{rec, len};
    Tablespace* s = logged_space(v.get<uint32_t>(8));
    // As in redo_cre_space, the maximum (offset 24) comes before the size (offset 16) in TFile.
    TFile want{v.text(40), static_cast<int64_t>(v.get<uint64_t>(24)), static_cast<int64_t>(v.get<uint64_t>(16)),
               static_cast<int64_t>(v.get<uint64_t>(32))};
    if (!v.ok || !s) return 0;
    MutexGuard g(&s->mutex);
    DataFile* f = file_named(s, want.path, false);
    // Only the last file can be changed. If the file is gone from the chain or another follows it,
    // the record is skipped as done.
    if (!f || f != last_file(s)) return 1;
    // Zero means unchanged. For a file now at 192 MB, a logged size of 128 MB and maximum of 128
    // MB both become 0, while a maximum of 256 MB is applied.
    if (want.size < f->size) want.size = 0;
    if (want.max_size > 0 && want.max_size < f->size) want.max_size = 0;
    const uint32_t old_units = s->unit_num;
    if (!chg_data_file_attr(f, &want)) return 0;
    refresh_space_blocks(s, old_units, nullptr);
    return 1;
}

int redo_rename_dfile(const uint8_t* rec, uint32_t len) {
    RecView v{rec, len};
    Tablespace* s = logged_space(v.get<uint32_t>(8));
    uint32_t next = 0;
    const char* old_path = v.text(12, &next);
    const char* new_path = v.text(next);
    if (!v.ok) return 0;
    if (!s) return 1;
    MutexGuard g(&s->mutex);
    // A path that no longer matches, as after an earlier replay, leaves the chain alone and still
    // answers 1.
    for (DataFile* f = s->files; f; f = f->next)
        if (std::strcmp(f->path, old_path) == 0) rename_data_file(f, new_path);
    return 1;
}

// The logged growth of a file. A file already larger keeps its size: later
// records grew it further, and cutting it back would drop blocks written
// since.
int redo_append_file(const uint8_t* rec, uint32_t len) {
    RecView v{rec, len};
    const uint32_t id = v.get<uint32_t>(8);
    const int64_t size = static_cast<int64_t>(v.get<uint64_t>(16));
    const char* path = v.text(24);
    if (!v.ok) return 0;
    std::string os;
    if (!map_db_path(path, &os)) return 0;
    int fd = file_open(os.c_str(), O_RDWR | O_NOATIME);
    if (fd < 0) return 0;
    // The growth is on disk before the file's record in memory or any bitmap or directory block
    // counts on the new space.
    bool grown = rk_append_file(fd, size) == 0 && file_sync(fd) == 0;
    file_close(fd);
    Tablespace* s = logged_space(id);
    if (!grown || !s) return 0;
    MutexGuard g(&s->mutex);
    DataFile* f = file_named(s, path, true);
    if (!f) return 0;
    const uint32_t old_units = s->unit_num;
    // The size is read back from the file and not taken from the record, because the file may be
    // larger: replaying a growth to 64 MB on a 128 MB file leaves 128 MB here.
    f->size = file_size(f->fd);
    f->blk_num = static_cast<int32_t>(f->size / blk_size());
    refresh_space_blocks(s, old_units, nullptr);
    return 1;
}

int redo_init_bmp_blk(const uint8_t* rec, uint32_t len) {
    RecView v{rec, len};
    Tablespace* s = logged_space(v.get<uint32_t>(8));
    const uint32_t blk = v.get<uint32_t>(12), covered = v.get<uint32_t>(16);
    // Bitmap blocks lie in the tablespace's first unit, so a higher block number is refused before
    // it could overwrite store data.
    if (!v.ok || !s || blk >= blks_per_unit()) return 0;
    MutexGuard g(&s->mutex);
    SpaceBlk b(s, blk, true);
    // A new bitmap block has all its units free, so both counts start equal. Allocation records
    // replayed later lower the free count.
    blk_put32(b.page(), BMP_COVERED, covered);
    blk_put32(b.page(), BMP_FREE, covered);
    b.save();
    // The counters in memory exist for the first SPACE_BMP_COUNTERS blocks only; they must follow
    // the block on disk.
    if (blk < SPACE_BMP_COUNTERS) s->bmp[blk] = {covered, covered};
    return 1;
}

int redo_alloc_unit(const uint8_t* rec, uint32_t len) {
    RecView v{rec, len};
    Tablespace* s = logged_space(v.get<uint32_t>(8));
    const uint32_t free = v.get<uint32_t>(12), byte_index = v.get<uint32_t>(16);
    const uint8_t value = v.get<uint8_t>(20);
    if (!v.ok || !s) return 0;
    // Bitmap bytes per block after the header. If blocks had 8192 bytes and BMP_BITS were 32, this
    // would be 8160, and byte 8200 would lie in block 1 at 32 + 40 = 72.
    const uint32_t per_blk = blk_size() - BMP_BITS;
    const uint32_t blk = byte_index / per_blk;
    if (blk >= blks_per_unit()) return 0;
    MutexGuard g(&s->mutex);
    // A block a crash tore since is restored by its image later in the log.
    SpaceBlk b(s, blk, true);
    if (!b.read_sound()) return 1;
    uint8_t* p = b.page();
    const uint32_t seq = xlog_rec_seq(rec);
    // A block whose stamp is as new as the record's already holds this change or a later one;
    // applying the older byte would undo it.
    if (!xlog_seq_ahead(seq, blk_get32(p, BLK_STAMP))) return 1;
    blk_put32(p, BMP_FREE, free);
    p[BMP_BITS + byte_index % per_blk] = value;
    // Only the sequence bits are replaced; the other bits of the stamp word are kept.
    blk_put32(p, BLK_STAMP, (blk_get32(p, BLK_STAMP) & ~XLOG_SEQ_MASK) | seq);
    b.save();
    if (blk < SPACE_BMP_COUNTERS) s->bmp[blk].free = free;
    return 1;
}

int redo_set_blk(const uint8_t* rec, uint32_t len) {
    RecView v{rec, len};
    Tablespace* s = logged_space(v.get<uint32_t>(8));
    const uint32_t blk = v.get<uint32_t>(12);
    const uint16_t end = v.get<uint16_t>(16);
    const uint8_t fill = v.get<uint8_t>(18);
    // The end offset must be at least 8, since end - 8 below is an unsigned length and would wrap.
    // With end 8 only the first 8 bytes are cleared; with 4096 the fill covers 4088 bytes.
    if (!v.ok || !s || end < 8 || end > blk_size()) return 0;
    MutexGuard g(&s->mutex);
    SpaceBlk b(s, blk);
    uint8_t* p = b.page();
    std::memset(p, 0, 8);
    std::memset(p + 8, fill, end - 8u);
    // Stamped after the fills, which could otherwise overwrite it. No earlier stamp is compared,
    // so the fill is repeated at each replay; bytes from end on keep their content.
    blk_put32(p, BLK_STAMP, xlog_rec_seq(rec));
    b.save();
    return 1;
}

int redo_grow_dir(const uint8_t* rec, uint32_t len) {
    RecView v{rec, len};
    Tablespace* s = logged_space(v.get<uint32_t>(8));
    const uint32_t from = v.get<uint32_t>(12), to = v.get<uint32_t>(16), old_head = v.get<uint32_t>(20);
    if (!v.ok || len != GROW_DIR_LEN) return 0;
    if (!s) return 1;
    // Block 0 holds the chain head and is never part of a growth, so from must be above 0 and the
    // range must not be empty.
    if ((s->kind != SPACE_SYSTEM && s->kind != SPACE_MASTER) || from == 0 || to <= from) return 0;
    MutexGuard g(&s->mutex);
    // The new blocks must lie inside the files, so the growth of the file has to be replayed
    // before this record.
    if (to > count_space_units(s) * blks_per_unit()) return 0;
    // Copies an earlier read cached hold what the format replaces.
    yield_store_buffs(s, from, to - from);
    // The blocks are formatted before block 0 names the new head, so the head never leads to an
    // unformatted block. The logged old head is used, not the one now in block 0, so a repeated
    // replay gives the same chain.
    const uint32_t head = format_dir_growth(s, from, to, old_head);
    BuffGuard b0(s, 0, BUF_LOCK_X);
    if (!b0.b) return 0;
    blk_put32(b0.page(), dir_free_head_off(s), head);
    return 1;
}

// Ties each record type to its name and replay function; a new type needs its line here before
// recovery can replay it.
void init_space_xlog() {
    register_xlog_type(X_GROW_DIR, "XGrowDir", redo_grow_dir);
    register_xlog_type(X_CRE_SPACE, "XCreSpace", redo_cre_space);
    register_xlog_type(X_RENAME_SPACE, "XRenameSpace", redo_rename_space);
    register_xlog_type(X_CRE_DFILE, "XCreDFile", redo_cre_dfile);
    register_xlog_type(X_SET_DFILE, "XSetDFile", redo_set_dfile);
    register_xlog_type(X_RENAME_DFILE, "XRenameDFile", redo_rename_dfile);
    register_xlog_type(X_APPEND_FILE, "XAppendFile", redo_append_file);
    // Registered by name only: there is no replay function for this type.
    register_xlog_type(X_DROP_DFILE, "XDropDFile", nullptr);
    register_xlog_type(X_INIT_BMP_BLK, "XInitBmpBlk", redo_init_bmp_blk);
    register_xlog_type(X_ALLOC_SPACE, "XAllocSpace", redo_alloc_unit);
    register_xlog_type(X_SET_BLK, "XSetBlk", redo_set_blk);
}

}  // namespace zv::access
