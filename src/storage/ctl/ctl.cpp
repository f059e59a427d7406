// Control files. The copies are read whole and checked at start-up; the
// sections of the last full save are kept in memory, so that a header save
// rewrites each copy whole like a full save does.
//
// Section items: a text is the byte 'S', a u32 length and its bytes (no
// terminating zero); a number is raw little-endian bytes. Reading checks
// every length against the bytes left.
#include "storage/ctl/ctl.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>

#include "runtime/error.h"
#include "runtime/sysinfo_linux.h"
#include "runtime/zv_assert.h"
#include "storage/file/crc32c.h"
#include "storage/file/file_io.h"
#include "storage/file/mount.h"
#include "storage/page/blk.h"
#include "storage/page/blk_sum.h"
#include "storage/space/space.h"

namespace zv::storage {

CtlHeader g_ctl_var;
pthread_mutex_t ctl_spin = PTHREAD_MUTEX_INITIALIZER;
void (*g_ctl_spaces_read_hook)() = nullptr;

namespace {

constexpr const char* CTL_BANNER = "Zovu SQL Server 7.0.0";
constexpr size_t CTL_MAX_BYTES = 16 * MB;  // far above any real control file

std::string paths[2];           // operating-system paths of the copies
std::string sections;           // the bytes after the header, from the last full save
std::vector<std::string> xlog_paths;
uint64_t xlog_size;
// Serialises the full saves from the moment each reads the tablespaces, so
// that an older tablespace section never replaces a newer one. Taken before
// any tablespace mutex and before ctl_spin.
pthread_mutex_t save_all_mutex = PTHREAD_MUTEX_INITIALIZER;

// ---- section items ----

void put_text(std::string* out, const std::string& s) {
    out->push_back('S');
    uint32_t n = static_cast<uint32_t>(s.size());
    out->append(reinterpret_cast<const char*>(&n), 4);
    out->append(s);
}

template <class T>
void put_num(std::string* out, T v) {
    out->append(reinterpret_cast<const char*>(&v), sizeof v);
}

struct Reader {
    const std::string& s;
    size_t pos = 0;

    // The next text item; false at the end or where no text item stands.
    bool text(std::string* out) {
        uint32_t n;
        if (pos + 5 > s.size() || s[pos] != 'S') return false;
        std::memcpy(&n, s.data() + pos + 1, 4);
        if (n > s.size() - pos - 5) return false;
        out->assign(s, pos + 5, n);
        pos += 5 + n;
        return true;
    }
    template <class T>
    T num() {
        T v{};
        if (pos + sizeof v <= s.size()) {
            std::memcpy(&v, s.data() + pos, sizeof v);
            pos += sizeof v;
        } else {
            pos = s.size();
        }
        return v;
    }
};

bool same_tag(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// Moves the reader past the log-file section; false when it is missing.
bool read_xlog_section(Reader& r, std::vector<std::string>* out, uint64_t* size) {
    std::string item;
    if (!r.text(&item) || !same_tag(item, "<LOGFILE>")) return false;
    *size = r.num<uint64_t>();
    out->clear();
    for (int i = 0; i < 4 && r.text(&item) && !same_tag(item, "</LOGFILE>"); ++i) out->push_back(item);
    if (out->size() == 4) r.text(&item);  // the closing tag
    if (out->size() != 2 && out->size() != 4) out->clear();
    return true;
}

std::string xlog_section() {
    std::string out;
    put_text(&out, "<LOGFILE>");
    put_num(&out, xlog_size);
    for (const std::string& p : xlog_paths) put_text(&out, p);
    put_text(&out, "</LOGFILE>");
    return out;
}

std::string space_section() {
    std::string out;
    put_text(&out, "<TABLESPACES>");
    for (uint32_t id = 0; id < MAX_SPACES; ++id) {
        Tablespace* s = get_tablespace(id);
        if (!s || s->kind == SPACE_MASTER) continue;
        MutexGuard g(&s->mutex);
        put_text(&out, "<TABLESPACE>");
        put_num(&out, s->id);
        put_num(&out, s->kind);
        for (DataFile* f = s->files; f; f = f->next) {
            put_text(&out, "<FILE>");
            put_text(&out, f->path.load());
            // A temporary file's growth lasts one run only.
            put_num(&out, static_cast<uint64_t>(s->kind == SPACE_TEMP ? f->first_size : f->size.load()));
            put_num(&out, static_cast<uint64_t>(f->max_size));
            put_num(&out, static_cast<uint64_t>(f->step));
            put_text(&out, "</FILE>");
        }
        put_text(&out, "</TABLESPACE>");
    }
    put_text(&out, "</TABLESPACES>");
    return out;
}

// ---- whole copies ----

std::string image_of(const CtlHeader& h, const std::string& body) {
    CtlHeader hdr = h;
    hdr.checksum = 0;
    hdr.length = static_cast<uint32_t>(CTL_HEADER_SIZE + body.size());
    std::memset(hdr.reserved4, 0, sizeof hdr.reserved4);
    std::string img(reinterpret_cast<const char*>(&hdr), CTL_HEADER_SIZE);
    img += body;
    uint32_t c = crc32c(0, img.data(), img.size());
    std::memcpy(img.data() + offsetof(CtlHeader, checksum), &c, 4);
    return img;
}

enum class Copy { missing, bad, good };

// Reads and checks one copy; *why says what is wrong with a bad one.
Copy read_copy(const std::string& path, std::string* img, std::string* why) {
    *why = "damaged";
    int fd = file_open(path.c_str(), O_RDONLY | O_NOATIME | O_NOFOLLOW, 0);
    if (fd < 0) {
        *why = std::strerror(errno);
        return errno == ENOENT ? Copy::missing : Copy::bad;
    }
    int64_t size = file_size(fd);
    bool read_ok = size >= CTL_HEADER_SIZE && size <= static_cast<int64_t>(CTL_MAX_BYTES);
    if (read_ok) {
        img->assign(static_cast<size_t>(size), '\0');
        read_ok = file_read_at(fd, img->data(), img->size(), 0) == size;
    }
    file_close(fd);
    if (!read_ok) return Copy::bad;
    CtlHeader h;
    std::memcpy(&h, img->data(), CTL_HEADER_SIZE);
    if (h.magic != CTL_MAGIC || h.length != size) return Copy::bad;
    std::string body = img->substr(CTL_HEADER_SIZE);
    return image_of(h, body) == *img ? Copy::good : Copy::bad;
}

// The identity a copy's header names, good or damaged; 0 when it names
// none that can be read (too short, another magic).
uint64_t ident_of(const std::string& img) {
    if (img.size() < CTL_HEADER_SIZE) return 0;
    CtlHeader h;
    std::memcpy(&h, img.data(), CTL_HEADER_SIZE);
    return h.magic == CTL_MAGIC ? h.db_ident : 0;
}

void write_copy(int copy, const std::string& img) {
    const std::string& p = paths[copy];
    if (file_write_whole(p.c_str(), img.data(), img.size()) != 0)
        rk_throw(LV_SYSTEM, ERR_CTL_WRITE, p.c_str(), std::strerror(errno));
}

// Writes both copies, the first before the second; caller holds ctl_spin.
void write_both() {
    ZV_ASSERT(mutex_held(&ctl_spin));
    std::string img = image_of(g_ctl_var, sections);
    write_copy(0, img);
    write_copy(1, img);
}

// A random identity, never 0 (the value of a header that has none).
uint64_t new_ident() {
    uint64_t v = 0;
    while (v == 0)
        if (::getrandom(&v, sizeof v, 0) != sizeof v) v = static_cast<uint64_t>(::time(nullptr)) ^ (uint64_t(::getpid()) << 32);
    return v;
}

CtlHeader new_header() {
    CtlHeader h{};
    h.magic = CTL_MAGIC;
    std::memcpy(h.banner, CTL_BANNER, std::strlen(CTL_BANNER) + 1);
    h.trans_id = 1;
    h.db_ident = new_ident();
    h.blk_size = blk_size();
    h.first_t = h.last_t = static_cast<uint64_t>(::time(nullptr));
    return h;
}

// A database made with other blocks cannot be read with these: nothing of
// it is read or written then.
void check_blk_size(const CtlHeader& h, const std::string& path) {
    if (h.state == CTL_NEW || h.blk_size == blk_size()) return;
    char why[160];
    if (h.blk_size == 0)
        std::snprintf(why, sizeof why, "the control file records no block size");
    else
        std::snprintf(why, sizeof why, "the database was made with %u-byte blocks; data_block_size is %u", h.blk_size,
                      blk_size());
    rk_throw(LV_SYSTEM, ERR_DB_FILE, path.c_str(), why);
}

// Removes what an interrupted rewrite of a copy left: "<copy>.<pid>.<n>.tmp".
void remove_stale_tmps() {
    const std::string& p = paths[0];
    const std::string dir = p.substr(0, p.rfind('/'));
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    const std::string names[2] = {paths[0].substr(paths[0].rfind('/') + 1) + ".",
                                  paths[1].substr(paths[1].rfind('/') + 1) + "."};
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() < 4 || n.compare(n.size() - 4, 4, ".tmp") != 0) continue;
        for (const std::string& c : names)
            if (n.size() > c.size() + 4 && n.compare(0, c.size(), c) == 0) stale.push_back(dir + "/" + n);
    }
    ::closedir(d);
    for (const std::string& s : stale) file_unlink(s.c_str());
    if (!stale.empty()) file_sync_dir_of(p.c_str());
}

// The copies' paths, making the control directory (or its mapping).
void find_ctl_paths() {
    std::string p;
    if (!map_db_path("/CTLS/ZOVU1.CTL", &p)) {
        check_dir("./ZHOME/CTL");
        add_mount("/CTLS", "./ZHOME/CTL");
        if (!map_db_path("/CTLS/ZOVU1.CTL", &p)) rk_throw(LV_SYSTEM, ERR_PATH);
    }
    paths[0] = p;
    map_db_path("/CTLS/ZOVU2.CTL", &paths[1]);
    check_dir(p.substr(0, p.rfind('/')).c_str());
}

}  // namespace

void init_ctl_mgr() {
    MutexGuard g(&ctl_spin);
    g_ctl_var = CtlHeader{};
    paths[0].clear();
    paths[1].clear();
    sections.clear();
    xlog_paths.clear();
    xlog_size = 0;
}

bool ctl_found() {
    MutexGuard g(&ctl_spin);
    if (paths[0].empty()) find_ctl_paths();
    struct stat st;
    return ::lstat(paths[0].c_str(), &st) == 0 || ::lstat(paths[1].c_str(), &st) == 0;
}

bool load_ctl() {
    MutexGuard g(&ctl_spin);
    if (paths[0].empty()) find_ctl_paths();
    remove_stale_tmps();
    std::string img[2], why[2];
    Copy c[2] = {read_copy(paths[0], &img[0], &why[0]), read_copy(paths[1], &img[1], &why[1])};
    if (c[0] == Copy::missing && c[1] == Copy::missing) {
        g_ctl_var = new_header();
        sections.clear();
        write_both();
    } else {
        int use = c[0] == Copy::good ? 0 : c[1] == Copy::good ? 1 : -1;
        if (use < 0) {
            const std::string one = paths[0] + ": " + why[0], two = paths[1] + ": " + why[1];
            rk_throw(LV_SYSTEM, ERR_CTL_DAMAGED, one.c_str(), two.c_str());
        }
        // A copy is repaired only from a copy of the same database: two that
        // name different databases are both kept, and nothing starts.
        const uint64_t ident = ident_of(img[use]), other = ident_of(img[1 - use]);
        if (ident != 0 && other != 0 && ident != other) {
            const std::string why = "belongs to another database than " + paths[1 - use] + "; neither copy is changed";
            rk_throw(LV_SYSTEM, ERR_DB_FILE, paths[use].c_str(), why.c_str());
        }
        CtlHeader h;
        std::memcpy(&h, img[use].data(), CTL_HEADER_SIZE);
        check_blk_size(h, paths[use]);
        g_ctl_var = h;
        sections = img[use].substr(CTL_HEADER_SIZE);
        // Repair the other copy from the good one.
        if (c[1 - use] != Copy::good || img[1 - use] != img[use]) write_copy(1 - use, img[use]);
    }
    Reader r{sections};
    if (!read_xlog_section(r, &xlog_paths, &xlog_size)) xlog_paths.clear();
    set_blk_sum_seed(g_ctl_var.db_ident);
    return g_ctl_var.state != CTL_NEW;
}

void renew_ctl() {
    MutexGuard g(&ctl_spin);
    g_ctl_var = new_header();
    sections.clear();
    xlog_paths.clear();
    xlog_size = 0;
    write_both();
    set_blk_sum_seed(g_ctl_var.db_ident);
}

void remove_ctl() {
    MutexGuard g(&ctl_spin);
    for (const std::string& p : paths)
        if (!p.empty()) file_unlink(p.c_str());
    if (!paths[0].empty()) file_sync_dir_of(paths[0].c_str());
}

std::vector<std::string> load_xlog_info(uint64_t* size) {
    MutexGuard g(&ctl_spin);
    *size = xlog_size;
    return xlog_paths;
}

void set_xlog_info(const std::vector<std::string>& p, uint64_t size) {
    MutexGuard g(&ctl_spin);
    xlog_paths = p;
    xlog_size = size;
}

std::vector<CtlSpace> load_space_infos() {
    MutexGuard g(&ctl_spin);
    std::vector<CtlSpace> out;
    Reader r{sections};
    std::vector<std::string> logs;
    uint64_t size;
    if (!read_xlog_section(r, &logs, &size)) return out;
    std::string item;
    for (;;) {
        while (r.text(&item) && item != "<TABLESPACE>") {
        }
        if (item != "<TABLESPACE>") break;
        CtlSpace s{r.num<uint32_t>(), r.num<uint32_t>(), {}};
        while (r.text(&item) && item == "<FILE>") {
            CtlFile f;
            if (!r.text(&f.path)) break;
            f.size = static_cast<int64_t>(r.num<uint64_t>());
            f.max_size = static_cast<int64_t>(r.num<uint64_t>());
            f.step = static_cast<int64_t>(r.num<uint64_t>());
            r.text(&item);
            s.files.push_back(std::move(f));
        }
        if (s.files.empty()) break;
        out.push_back(std::move(s));
        item.clear();
    }
    return out;
}

void save_ctl() {
    MutexGuard g(&ctl_spin);
    write_both();
}

void save_ctl_all() {
    MutexGuard all(&save_all_mutex);
    {
        MutexGuard g(&ctl_spin);
        if (xlog_paths.empty()) return;
    }
    std::string spaces = space_section();
    if (g_ctl_spaces_read_hook) g_ctl_spaces_read_hook();
    MutexGuard g(&ctl_spin);
    sections = xlog_section() + spaces;
    g_ctl_var.last_t = static_cast<uint64_t>(::time(nullptr));
    write_both();
}

void close_ctl() {
    MutexGuard g(&ctl_spin);
    if (g_ctl_var.state != CTL_NEW) g_ctl_var.state = CTL_CLOSED;
    g_ctl_var.last_t = static_cast<uint64_t>(::time(nullptr));
    write_both();
}

std::string ctl_path(int copy) {
    MutexGuard g(&ctl_spin);
    return paths[copy];
}

}  // namespace zv::storage
