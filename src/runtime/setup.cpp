// The settings table, loading and rewriting zovu.ini, and the run-time
// change of one key. Reading the file and checking values live in
// setup_read.cpp.
//
// The table comes first (from setup.def), then the helpers of this file:
// the texts that outlive their replacement, the file's text as written, the
// stop for a file that cannot be read, and the registered change actions.
// The public routines follow.
#include "runtime/setup.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/mem.h"
#include "runtime/setup_internal.h"
#include "runtime/sys_state.h"
#include "runtime/sysinfo_linux.h"
#include "runtime/upcall.h"

namespace zv::runtime {

#define SETUP_TITLE(title)
#define SETUP_INT(key, def, low, high, descri) int32_t g_##key = def;
#define SETUP_BOOL(key, def, descri) bool g_##key = def;
#define SETUP_REAL(key, def, low, high, descri) double g_##key = def;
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
#define SETUP_REAL(key, def, low, high, descri) \
    {#key, SETUP_T_REAL, &g_##key, descri, def, nullptr, low, high, false},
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

namespace {

constexpr size_t FILE_CAP = 1 << 20;

// The file load_setups read, which every rewrite replaces; empty before.
std::string setup_path;

int32_t& int_of(const SetupVar* v) { return *static_cast<int32_t*>(v->value); }
bool& bool_of(const SetupVar* v) { return *static_cast<bool*>(v->value); }
double& real_of(const SetupVar* v) { return *static_cast<double*>(v->value); }
const char*& text_of(const SetupVar* v) { return *static_cast<const char**>(v->value); }

// Texts of the settings live in g_mem as long as the process: a replaced
// text keeps its storage, so a thread that still reads the old pointer never
// sees it freed. Each text is chained behind the previous one, so the
// settings own them all.
struct KeptText {
    KeptText* prev;
    char text[1];
};
KeptText* kept_texts = nullptr;
pthread_mutex_t kept_mutex = PTHREAD_MUTEX_INITIALIZER;

// Run-time changes one at a time: each assigns its key and rewrites the whole
// file, and two rewrites at once would leave a mix of both.
pthread_mutex_t change_mutex = PTHREAD_MUTEX_INITIALIZER;

const char* keep_text(const char* s) {
    size_t n = std::strlen(s) + 1;
    auto* k = static_cast<KeptText*>(mc_alloc(&g_mem, static_cast<uint32_t>(offsetof(KeptText, text) + n)));
    std::memcpy(k->text, s, n);
    MutexGuard hold(&kept_mutex);
    k->prev = kept_texts;
    kept_texts = k;
    return k->text;
}

// A double as the shortest of "%.16g" and "%.17g" that reads back to the
// same value, so that rewriting the file never changes a setting.
void real_text(double d, char* out, size_t size) {
    std::snprintf(out, size, "%.16g", d);
    if (std::strtod(out, nullptr) != d) std::snprintf(out, size, "%.17g", d);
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
        real_text(real_of(v), buf, sizeof buf);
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

// The text of an existing file, "" when there is none; *existed tells which.
std::string read_setup_file(const char* path, bool* existed) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::open(path, O_RDONLY | O_CLOEXEC);  // O_NOATIME needs ownership
    *existed = fd >= 0 || errno != ENOENT;
    if (fd < 0) {
        if (*existed) stop_start("Cann't open file:'%s'.\r\n", path);
        return std::string();
    }
    make_private(fd);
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
    ::close(fd);
    text.resize(got);
    return text;
}

// The registered actions, by row of g_var.
std::atomic<SetupActionFn> actions[SETUP_ROWS];

// Hands a changed key to the part of the server that acts on it.
void apply_change(const SetupVar* v) {
    if (SetupActionFn fn = actions[v - g_var].load()) fn(v);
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

void set_setup_action(const char* name, SetupActionFn fn) {
    if (const SetupVar* v = find_setup(name)) actions[v - g_var].store(fn);
}

bool setup_text_storable(const char* value) { return std::strpbrk(value, "\r\n;#\"") == nullptr; }

void store_setup(const SetupVar* v, const SetupValue& val) {
    switch (v->type) {
    case SETUP_T_BOOL:
        std::atomic_ref<bool>(bool_of(v)).store(val.b, std::memory_order_relaxed);
        break;
    case SETUP_T_INT:
        std::atomic_ref<int32_t>(int_of(v)).store(val.i, std::memory_order_relaxed);
        break;
    case SETUP_T_REAL:
        std::atomic_ref<double>(real_of(v)).store(val.f, std::memory_order_relaxed);
        break;
    case SETUP_T_TEXT:
        std::atomic_ref<const char*>(text_of(v)).store(keep_text(val.s), std::memory_order_release);
        break;
    }
}

std::string setup_note_value(const SetupVar* v, const SetupValue& val) {
    char buf[64];
    switch (v->type) {
    case SETUP_T_BOOL: return val.b ? "TRUE" : "FALSE";
    case SETUP_T_INT: std::snprintf(buf, sizeof buf, "%d", val.i); return buf;
    case SETUP_T_REAL: real_text(val.f, buf, sizeof buf); return buf;
    default: return val.s ? val.s : "";
    }
}

bool save_setups() {
    if (setup_path.empty()) {
        errno = EBADF;
        return false;
    }
    const std::string text = format_setups();
    return replace_file(setup_path.c_str(), text.data(), text.size());
}

std::string setup_file_path(const char* name) {
    if (setup_path.empty()) return std::string("../SETUP/") + name;
    return setup_path.substr(0, setup_path.rfind('/') + 1) + name;
}

void load_setups(const char* dir) {
    std::string setup_dir = dir && *dir ? std::string(dir) + "/../SETUP" : std::string("../SETUP");
    std::string path = setup_dir + "/zovu.ini";
    if (path.size() >= PATH_MAX) stop_start("Path of zovu.ini too long: %s\r\n", path.c_str());
    check_dir(setup_dir.c_str());
    bool existed;
    const std::string text = read_setup_file(path.c_str(), &existed);
    // Later rewrites must find the file whatever the current directory is.
    char real_dir[PATH_MAX];
    setup_path = ::realpath(setup_dir.c_str(), real_dir) ? std::string(real_dir) + "/zovu.ini" : path;
    SetupRead r = read_setups(text.data(), text.size());
    std::fputs(r.notes.c_str(), stdout);
    if (r.fatal) stop_start("zovu.ini: the server cannot start with the values named above.\r\n");
    std::string notes;
    bound_setups(&notes);
    std::fputs(notes.c_str(), stdout);
    if (!save_setups()) {
        if (existed)
            std::printf("Cann't write file:'%s' (%s); it keeps its old text.\r\n", path.c_str(), std::strerror(errno));
        else
            std::printf("Can not open or create file:zovu.ini.\r\n");
    }
    std::fflush(stdout);
}

bool modify_setup(const char* name, const char* value) {
    const SetupVar* v = find_setup(name);
    if (!v) return false;
    Thd* thd = curr_thd();
    DBC* session = thd ? thd->session : nullptr;
    // Without the catalog's rights check, only login user 1 may change
    // settings.
    if (session && session->login_user_id != 1 &&
        !(g_catalog_up.setup_auth && g_catalog_up.setup_auth(thd->db_id, session->login_user_id)))
        rk_throw(LV_ERROR, ERR_NO_AUTH);
    char why[192];
    if (v->startup_only) {
        std::snprintf(why, sizeof why, "%s names a shell command and is read only at start-up", v->name);
        rk_throw(LV_ERROR, ERR_PARAM, why);
    }
    if (v->type == SETUP_T_TEXT && !setup_text_storable(value)) {
        std::snprintf(why, sizeof why, "the value of %s may not hold a line break, ';', '#' or '\"'", v->name);
        rk_throw(LV_ERROR, ERR_PARAM, why);
    }
    const SetupValue val = check_setup_value(v, value, true);
    if (val.verdict != SetupValue::OK) {
        std::snprintf(why, sizeof why, "%s = %.64s %s", v->name, setup_is_secret(v) ? "***" : value, val.why);
        rk_throw(LV_ERROR, ERR_PARAM, why);
    }
    MutexGuard hold(&change_mutex);
    // Keep the old value so that memory and file agree when the rewrite fails.
    union {
        int32_t i;
        bool b;
        double f;
        const char* s;
    } old;
    const size_t width = v->type == SETUP_T_INT ? 4 : v->type == SETUP_T_BOOL ? 1 : 8;
    std::memcpy(&old, v->value, width);
    store_setup(v, val);
    apply_change(v);
    if (!setup_path.empty() && !save_setups()) {
        int err = errno;
        std::memcpy(v->value, &old, width);
        apply_change(v);
        std::snprintf(why, sizeof why, "zovu.ini could not be rewritten (%s)", std::strerror(err));
        rk_throw(LV_ERROR, ERR_PARAM, why);
    }
    return true;
}

bool setup_is_secret(const SetupVar* v) {
    const size_t n = std::strlen(v->name);
    return n > 9 && std::strcmp(v->name + n - 9, "_password") == 0;
}

void setup_value_text(const SetupVar* v, char* out, size_t size) {
    if (setup_is_secret(v)) {
        std::snprintf(out, size, "***");
        return;
    }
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
    setup_path.clear();
    for (const SetupVar& v : g_var) {
        switch (v.type) {
        case SETUP_T_BOOL: bool_of(&v) = v.def_num != 0; break;
        case SETUP_T_INT: int_of(&v) = static_cast<int32_t>(v.def_num); break;
        case SETUP_T_REAL: real_of(&v) = v.def_num; break;
        case SETUP_T_TEXT: text_of(&v) = v.def_text; break;
        }
    }
}

}  // namespace zv::runtime
