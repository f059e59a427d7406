// The settings table, the zovu.ini reader and writer, the start-up bounds and
// the run-time change of one key.
#include "runtime/setup.h"

#include <cerrno>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/sys_state.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/sysinfo_linux.h"

#define SETUP_TITLE(title)
#define SETUP_INT(key, def, low, high, descri) int32_t g_##key = def;
#define SETUP_BOOL(key, def, descri) bool g_##key = def;
#define SETUP_REAL(key, def, descri) double g_##key = def;
#define SETUP_TEXT(key, def, fixed, descri) const char* g_##key = def;
#include "runtime/setup.def"
#undef SETUP_TITLE
#undef SETUP_INT
#undef SETUP_BOOL
#undef SETUP_REAL
#undef SETUP_TEXT

#define SETUP_TITLE(title) {"", SETUP_T_TITLE, nullptr, title, 0, nullptr, 0, 0, false},
#define SETUP_INT(key, def, low, high, descri) \
    {#key, SETUP_T_INT, &g_##key, descri, def, nullptr, low, high, false},
#define SETUP_BOOL(key, def, descri) {#key, SETUP_T_BOOL, &g_##key, descri, def, nullptr, 0, 0, false},
#define SETUP_REAL(key, def, descri) {#key, SETUP_T_REAL, &g_##key, descri, def, nullptr, 0, 0, false},
#define SETUP_TEXT(key, def, fixed, descri) \
    {#key, SETUP_T_TEXT, &g_##key, descri, 0, def, 0, 0, fixed},
const SetupVar g_var[SETUP_ROWS] = {
#include "runtime/setup.def"
};
#undef SETUP_TITLE
#undef SETUP_INT
#undef SETUP_BOOL
#undef SETUP_REAL
#undef SETUP_TEXT

int32_t g_sys_timez = 0;
int g_data_oflags = 0;
int g_xlog_oflags = 0;
bool g_cata_fold_case = true;
int64_t g_max_file_size = -1;
int32_t g_max_users = 1024;
SetupAuthFn g_setup_auth = nullptr;

namespace {

constexpr size_t NAME_CAP = 128;    // longest name the reader takes
constexpr size_t VALUE_CAP = 1024;  // longest value the reader takes
constexpr size_t FILE_CAP = 1 << 20;

int setup_fd = -1;

int32_t& int_of(const SetupVar* v) { return *static_cast<int32_t*>(v->value); }
bool& bool_of(const SetupVar* v) { return *static_cast<bool*>(v->value); }
double& real_of(const SetupVar* v) { return *static_cast<double*>(v->value); }
const char*& text_of(const SetupVar* v) { return *static_cast<const char**>(v->value); }

const SetupVar* row_of(const void* value) {
    for (const SetupVar& v : g_var)
        if (v.value == value) return &v;
    return nullptr;
}

// Texts of the settings live in g_mem as long as the process: a replaced
// text keeps its storage, so a thread that still reads the old pointer never
// sees it freed. Each text is chained behind the previous one, so the
// settings own them all.
struct KeptText {
    KeptText* prev;
    char text[1];
};
KeptText* kept_texts = nullptr;
std::mutex kept_mutex;

// Run-time changes one at a time: each assigns its key and rewrites the whole
// file, and two rewrites at once would leave a mix of both.
std::mutex change_mutex;

const char* keep_text(const char* s) {
    size_t n = std::strlen(s) + 1;
    auto* k = static_cast<KeptText*>(mc_alloc(&g_mem, static_cast<uint32_t>(offsetof(KeptText, text) + n)));
    std::memcpy(k->text, s, n);
    std::lock_guard<std::mutex> hold(kept_mutex);
    k->prev = kept_texts;
    kept_texts = k;
    return k->text;
}

// The offset of a zone text such as "GMT+08:00" in seconds: the first '+'
// (else the first '-') gives the sign, hours follow it and minutes follow
// the ':'. 0 without a sign or a ':'; false when it does not fit 32 bits.
bool timez2sec(const char* text, int32_t* out) {
    *out = 0;
    const char* sign = std::strchr(text, '+');
    if (!sign) sign = std::strchr(text, '-');
    const char* colon = std::strchr(text, ':');
    if (!sign || !colon) return true;
    auto number = [](const char* p) {
        int64_t n = 0;
        while (*p >= '0' && *p <= '9' && n <= INT32_MAX) n = n * 10 + (*p++ - '0');
        return n;
    };
    int64_t secs = number(sign + 1) * 3600 + number(colon + 1) * 60;
    if (secs > INT32_MAX) return false;
    *out = static_cast<int32_t>(*sign == '-' ? -secs : secs);
    return true;
}

void clamp(int32_t* value) {
    const SetupVar* v = row_of(value);
    if (*value < v->low) *value = v->low;
    if (*value > v->high) *value = v->high;
}

void append_value(std::string& out, const SetupVar* v) {
    char buf[64];
    switch (v->type) {
    case SETUP_T_BOOL:
        out += bool_of(v) ? "true" : "false";
        break;
    case SETUP_T_INT:
        std::snprintf(buf, sizeof buf, "%d", int_of(v));
        out += buf;
        break;
    case SETUP_T_REAL:
        std::snprintf(buf, sizeof buf, "%.16g", real_of(v));
        out += buf;
        break;
    case SETUP_T_TEXT:
        out += '"';
        out += text_of(v);
        out += '"';
        break;
    }
    out += ";  ";
}

std::string format_setups() {
    const std::string rule = "#" + std::string(52, '_') + "\r\n";
    std::string out = rule;
    out += "#                 ZovuSQL Setup                      \r\n";
    out += "#" + std::string(24, ' ') + server_banner() + "\r\n";
    out += rule;
    for (const SetupVar& v : g_var) {
        if (v.type == SETUP_T_TITLE) {
            out += "\r\n#";
            out += v.descri;
            out += "\r\n";
            continue;
        }
        out += "    ";
        out += v.name;
        out += " = ";
        append_value(out, &v);
        out += v.descri;
        out += "\r\n";
    }
    return out;
}

// A configuration the server cannot start with: the message, then status 3
// so that the watchdog does not start it again.
[[noreturn]] __attribute__((format(printf, 1, 2))) void stop_start(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
    sys_exit(3);
}

// Opens and locks the file; a server that cannot hold the lock never starts.
void open_setup_file(const char* path) {
    if (setup_fd >= 0) ::close(setup_fd);
    setup_fd = -1;
    struct stat st;
    bool existed = ::stat(path, &st) == 0;
    int flags = O_RDWR | O_CLOEXEC | (existed ? 0 : O_CREAT);
    int fd = ::open(path, flags | O_NOATIME, 0600);
    if (fd < 0 && errno == EPERM) fd = ::open(path, flags, 0600);  // O_NOATIME needs ownership
    if (fd < 0) {
        if (existed) stop_start("Cann't open file:'%s'.\r\n", path);
        stop_start("Can not open or create file:zovu.ini.\r\n");
    }
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = 10;
    lk.l_len = 100;
    if (::fcntl(fd, F_SETLK, &lk) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EACCES || err == EAGAIN) stop_start("Another instance is running.\r\n");
        stop_start("Cannot lock file:'%s' (%s).\r\n", path, std::strerror(err));
    }
    setup_fd = fd;
}

std::string read_whole(int fd, const char* path) {
    struct stat st;
    if (::fstat(fd, &st) != 0) stop_start("Cann't open file:'%s'.\r\n", path);
    if (static_cast<uint64_t>(st.st_size) > FILE_CAP)
        stop_start("File '%s' is too large (more than %zu bytes).\r\n", path, FILE_CAP);
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) stop_start("Cann't read file:'%s' (%s).\r\n", path, std::strerror(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    return text;
}

}  // namespace

const char* server_banner() { return "Zovu SQL Server 7.0.0 (Built:" __DATE__ ")"; }

const SetupVar* find_setup(const char* name) {
    for (const SetupVar& v : g_var)
        if (v.type != SETUP_T_TITLE && ::strcasecmp(v.name, name) == 0) return &v;
    return nullptr;
}

void list_setups(void (*fn)(const SetupVar* var, void* arg), void* arg) {
    for (const SetupVar& v : g_var)
        if (v.type != SETUP_T_TITLE) fn(&v, arg);
}

bool setup_text_storable(const char* value) { return std::strpbrk(value, "\r\n;#\"") == nullptr; }

void assign_setup(const SetupVar* v, const char* value) {
    switch (v->type) {
    case SETUP_T_BOOL:
        bool_of(v) = ::strcasecmp(value, "TRUE") == 0;
        break;
    case SETUP_T_INT:
        int_of(v) = static_cast<int32_t>(static_cast<uint32_t>(std::strtol(value, nullptr, 10)));
        break;
    case SETUP_T_REAL:
        real_of(v) = std::strtod(value, nullptr);
        break;
    case SETUP_T_TEXT:
        text_of(v) = keep_text(value);
        break;
    }
}

int read_setups(const char* text, size_t len) {
    char name[NAME_CAP + 1];
    char value[VALUE_CAP + 1];
    size_t nlen = 0, vlen = 0;
    bool in_value = false, quoted = false, too_long = false, skipping = false;
    int assigned = 0;
    for (size_t i = 0; i < len; ++i) {
        char c = text[i];
        if (skipping) {
            if (c == '\n') skipping = false;
            continue;
        }
        if (c == '\r' || c == '#' || c == ';') {
            name[nlen] = value[vlen] = '\0';
            if (too_long) {
                std::printf("zovu.ini: an entry longer than %zu bytes was ignored.\r\n", VALUE_CAP);
            } else if (nlen > 0 && vlen > 0) {
                for (const SetupVar& v : g_var) {
                    if (v.type == SETUP_T_TITLE || ::strcasecmp(v.name, name) != 0) continue;
                    assign_setup(&v, value);
                    ++assigned;
                }
            }
            nlen = vlen = 0;
            in_value = quoted = too_long = false;
            skipping = true;
        } else if (c == '=') {
            in_value = true;
            vlen = 0;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            continue;
        } else if (in_value) {
            if (vlen < VALUE_CAP) value[vlen++] = c;
            else too_long = true;
        } else {
            if (nlen < NAME_CAP) name[nlen++] = c;
            else too_long = true;
        }
    }
    return assigned;
}

void bound_setups() {
    g_cata_fold_case = !g_cata_case_sensitive;
    // def_parallel is held to max_parallel as written, before that is bounded.
    if (g_def_parallel > g_max_parallel) g_def_parallel = g_max_parallel;
    for (const SetupVar& v : g_var)
        if (v.type == SETUP_T_INT) clamp(&int_of(&v));
    ability_test();
    if (g_datafile_use_aio) g_write_back_thd_num = 1;
    g_data_oflags = (g_datafile_write_through ? O_DSYNC : 0) | (g_datafile_use_aio ? O_ASYNC : 0);
    g_xlog_oflags = g_xlog_write_through ? O_DSYNC : 0;
    // A work-memory limit of 0 or less means none, and then bounds nothing.
    if (g_max_sga_mem > 0 && g_max_hash_mem > g_max_sga_mem) g_max_hash_mem = g_max_sga_mem;
    g_max_users = g_std_nio ? 1024 : 10000;
    if (!timez2sec(g_default_timezone, &g_sys_timez))
        std::printf("default_timezone %s is out of range; the offset 0 is used.\r\n", g_default_timezone);
}

bool save_setups() {
    if (setup_fd < 0) {
        errno = EBADF;
        return false;
    }
    std::string text = format_setups();
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::pwrite(setup_fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    if (::ftruncate(setup_fd, static_cast<off_t>(text.size())) != 0) return false;
    return ::fdatasync(setup_fd) == 0;
}

void load_setups(const char* dir) {
    std::string setup_dir = dir && *dir ? std::string(dir) + "/../SETUP" : std::string("../SETUP");
    std::string path = setup_dir + "/zovu.ini";
    if (path.size() >= 4096) stop_start("Path of zovu.ini too long: %s\r\n", path.c_str());
    check_dir(setup_dir.c_str());
    open_setup_file(path.c_str());
    std::string text = read_whole(setup_fd, path.c_str());
    read_setups(text.data(), text.size());
    for (const SetupVar& v : g_var) {
        if (v.type == SETUP_T_TEXT && !setup_text_storable(text_of(&v)))
            stop_start("zovu.ini: the value of %s holds a line break, ';', '#' or '\"', which the file "
                       "cannot keep.\r\n", v.name);
    }
    bound_setups();
    if (!save_setups()) std::printf("Cann't write file:'%s' (%s).\r\n", path.c_str(), std::strerror(errno));
    std::fflush(stdout);
}

bool modify_setup(const char* name, const char* value) {
    const SetupVar* v = find_setup(name);
    if (!v) return false;
    Thd* thd = curr_thd();
    DBC* session = thd ? thd->session : nullptr;
    if (session && session->login_user_id != 1 &&
        !(g_setup_auth && g_setup_auth(thd->db_id, session->login_user_id)))
        rk_throw(LV_ERROR, ERR_NO_AUTH);
    char why[160];
    if (v->startup_only) {
        std::snprintf(why, sizeof why, "%s names a shell command and is read only at start-up", v->name);
        rk_throw(LV_ERROR, ERR_PARAM, why);
    }
    if (v->type == SETUP_T_TEXT && !setup_text_storable(value)) {
        std::snprintf(why, sizeof why, "the value of %s may not hold a line break, ';', '#' or '\"'", v->name);
        rk_throw(LV_ERROR, ERR_PARAM, why);
    }
    std::lock_guard<std::mutex> hold(change_mutex);
    // Keep the old value so that memory and file agree when the rewrite fails.
    union {
        int32_t i;
        bool b;
        double f;
        const char* s;
    } old;
    std::memcpy(&old, v->value, v->type == SETUP_T_INT ? 4 : v->type == SETUP_T_BOOL ? 1 : 8);
    assign_setup(v, value);
    if (setup_fd >= 0 && !save_setups()) {
        int err = errno;
        std::memcpy(v->value, &old, v->type == SETUP_T_INT ? 4 : v->type == SETUP_T_BOOL ? 1 : 8);
        std::snprintf(why, sizeof why, "zovu.ini could not be rewritten (%s)", std::strerror(err));
        rk_throw(LV_ERROR, ERR_PARAM, why);
    }
    return true;
}

void setup_value_text(const SetupVar* v, char* out, size_t size) {
    switch (v->type) {
    case SETUP_T_BOOL:
        std::snprintf(out, size, "%s", bool_of(v) ? "TRUE" : "FALSE");
        break;
    case SETUP_T_INT:
        std::snprintf(out, size, "%d", int_of(v));
        break;
    case SETUP_T_REAL:
        std::snprintf(out, size, "%.16g", real_of(v));
        break;
    case SETUP_T_TEXT:
        std::snprintf(out, size, "%s", text_of(v));
        break;
    default:
        if (size) out[0] = '\0';
    }
}

const char* setup_type_name(const SetupVar* v) {
    switch (v->type) {
    case SETUP_T_BOOL: return "BOOL";
    case SETUP_T_INT: return "INTEGER";
    case SETUP_T_REAL: return "REAL";
    case SETUP_T_TEXT: return "STRING";
    default: return "TITLE";
    }
}

void reset_setups() {
    for (const SetupVar& v : g_var) {
        switch (v.type) {
        case SETUP_T_BOOL: bool_of(&v) = v.def_num != 0; break;
        case SETUP_T_INT: int_of(&v) = static_cast<int32_t>(v.def_num); break;
        case SETUP_T_REAL: real_of(&v) = v.def_num; break;
        case SETUP_T_TEXT: text_of(&v) = v.def_text; break;
        }
    }
}
