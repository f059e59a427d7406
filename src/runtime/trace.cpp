// The error, event and trace logs.
#include "runtime/trace.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/dbc.h"
#include "runtime/guard.h"
#include "runtime/log_text.h"
#include "runtime/mem.h"
#include "runtime/redact.h"
#include "runtime/setup.h"
#include "runtime/sysinfo_linux.h"
#include "runtime/thd.h"

namespace zv::runtime {

namespace {

constexpr int STMT_MAX = 320;  // bytes of the request text in an error line

int g_err_fd = -1;
int g_event_fd = -1;
int g_trace_fd = -1;
char g_log_dir[PATH_MAX];
// The paths of the three logs, and whether a failed write was reported.
char g_err_path[PATH_MAX + 16], g_event_path[PATH_MAX + 16], g_trace_path[PATH_MAX + 16];
std::atomic<bool> g_err_failed{false}, g_event_failed{false}, g_trace_failed{false};
pthread_mutex_t g_err_log_mutex = PTHREAD_MUTEX_INITIALIZER;
// Held while an event or trace line is written and while those logs open or
// close, so that shut-down never closes a descriptor under a writer (the
// next file opened could take its number).
pthread_mutex_t g_aux_log_mutex = PTHREAD_MUTEX_INITIALIZER;

// A bounded line under construction.
struct Line {
    char buf[2048];
    size_t n = 0;

    void put(const char* s, size_t len) {
        size_t room = sizeof buf - n;
        if (len > room) len = room;
        std::memcpy(buf + n, s, len);
        n += len;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void blanks(size_t k) {
        while (k-- && n < sizeof buf) buf[n++] = ' ';
    }
    // text (at most max bytes), blanks up to width (at least two), a tab.
    void field(const char* s, size_t width, size_t max = SIZE_MAX) {
        size_t len = strnlen(s, max);
        put(s, len);
        blanks(len + 2 > width ? 2 : width - len);
        put("\t", 1);
    }
};

void log_path(char* out, size_t size, const char* name) {
    std::snprintf(out, size, "%s/%s", g_log_dir, name);
}

// Opens the log at path (whose mode is brought to 0600) or creates it; the
// error log gets the UTF-8 mark when empty. Clears the log's failure report.
int open_log(char* path, const char* name, bool mark, std::atomic<bool>* failed) {
    log_path(path, PATH_MAX + 16, name);
    failed->store(false);
    int fd = open(path, O_RDWR | O_APPEND | O_NOATIME | O_CLOEXEC);
    if (fd < 0 && errno == EPERM) fd = open(path, O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        mkdir(g_log_dir, 0700);
        fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
    if (fd < 0) return -1;
    make_private(fd);
    struct stat st;
    if (mark && fstat(fd, &st) == 0 && st.st_size == 0) {
        static const unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
        write_log(fd, bom, sizeof bom, path, failed);
    }
    return fd;
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void now_tm(struct tm* t) {
    time_t now = time(nullptr);
    localtime_r(&now, t);
}

// "yyyy-mm-dd hh:mm:ss  "
void put_time(Line& l, const struct tm& t) {
    char s[40];
    std::snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d  ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    l.put(s);
}

// The start of an event or trace record: its tag in 12 columns, the time
// and a tab.
void start_record(Line& l, const char* tag) {
    struct tm t;
    now_tm(&t);
    l.field(tag, 12);
    put_time(l, t);
    l.put("\t", 1);
}

bool err_level_logged(int32_t level) {
    if (level == 11) return g_err_level >= 2;
    if (level >= 26) return g_err_level >= 1;
    if (level == 1) return g_err_level >= 3;
    return false;
}

const char* level_label(int32_t level) {
    switch (level) {
        case 1: return "NOTICE \t";
        case 11: return "STOP   \t";
        case 26: return "DLOCK  \t";
        case 27: return "NETER  \t";
        case 28: return "MEMER  \t";
        case 29: return "SYSEX  \t";
        default: return "FATAL  \t";
    }
}

// Closes ERROR.LOG, renames it with the time stamp and starts a new one,
// when it has reached err_log_size megabytes. Called under the mutex.
void roll_over_if_full(const struct tm& t) {
    struct stat st;
    if (fstat(g_err_fd, &st) != 0) return;
    int64_t limit = static_cast<int64_t>(g_err_log_size < 1 ? 1 : g_err_log_size) * 1024 * 1024;
    if (st.st_size < limit) return;
    char from[PATH_MAX + 32], to[PATH_MAX + 64];
    log_path(from, sizeof from, "ERROR.LOG");
    char name[64];
    std::snprintf(name, sizeof name, "ERROR_%02d_%02d_%02d_%02d_%02d_%02d", (t.tm_year + 1900 - 2000) % 100,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    // A second roll-over within the same second must not replace the first.
    log_path(to, sizeof to, name);
    size_t base = std::strlen(to);
    std::snprintf(to + base, sizeof to - base, ".LOG");
    for (int k = 1; ::access(to, F_OK) == 0 && k < 100; ++k) std::snprintf(to + base, sizeof to - base, "_%d.LOG", k);
    close_fd(g_err_fd);
    rename(from, to);
    g_err_fd = open(from, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    g_err_failed.store(false);
}

// The request text: its first STMT_MAX bytes, cut before a character they
// would split, converted without raising (an error being logged must not
// raise again), password clauses hidden (as those of a text that did not
// parse while it is parsed), on one line.
void put_statement(Line& l, const Thd* thd, const DBC* s) {
    if (!thd->request_text) return;
    const char* text = thd->request_text;
    char conv[STMT_MAX * 3 + 4];
    size_t conv_len = log_text_utf8(s->client_cs, text, strnlen(text, STMT_MAX), conv, sizeof conv);
    char red[STMT_MAX * 4];
    size_t n = thd->request_unparsed ? redact_unparsed_sql_to(conv, conv_len, red, sizeof red)
                                     : redact_sql_to(conv, conv_len, red, sizeof red);
    for (size_t i = 0; i < n; ++i) {
        if (red[i] == '\n' || red[i] == '\r' || red[i] == '\t') red[i] = ' ';
    }
    l.put(red, n);
}

void write_aux_line(const int& fd, const Line& l, const char* path, std::atomic<bool>* failed) {
    MutexGuard g(&g_aux_log_mutex);
    if (fd >= 0) write_log(fd, l.buf, l.n, path, failed);
}

}  // namespace

bool write_log(int fd, const void* data, size_t len, const char* path, std::atomic<bool>* reported) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            if (!reported->exchange(true)) {
                std::printf("Cannot write the log %s (%s); the server goes on without the lines that do not fit.\r\n",
                            path, std::strerror(err));
                std::fflush(stdout);
            }
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool init_err_mgr(const char* log_dir, const char** failed) {
    std::snprintf(g_log_dir, sizeof g_log_dir, "%s", log_dir);
    int err_errno, event_errno, trace_errno;
    {
        MutexGuard g(&g_err_log_mutex);
        close_fd(g_err_fd);
        g_err_fd = open_log(g_err_path, "ERROR.LOG", true, &g_err_failed);
        err_errno = errno;
    }
    {
        MutexGuard g(&g_aux_log_mutex);
        close_fd(g_event_fd);
        close_fd(g_trace_fd);
        g_event_fd = open_log(g_event_path, "EVENT.LOG", false, &g_event_failed);
        event_errno = errno;
        g_trace_fd = open_log(g_trace_path, "TRACE.LOG", false, &g_trace_failed);
        trace_errno = errno;
    }
    const char* bad = g_err_fd < 0 ? g_err_path : g_event_fd < 0 ? g_event_path : g_trace_fd < 0 ? g_trace_path : nullptr;
    if (failed) *failed = bad;
    errno = g_err_fd < 0 ? err_errno : g_event_fd < 0 ? event_errno : trace_errno;
    return bad == nullptr;
}

void close_err_mgr() {
    {
        MutexGuard g(&g_err_log_mutex);
        close_fd(g_err_fd);
    }
    MutexGuard g(&g_aux_log_mutex);
    close_fd(g_event_fd);
    close_fd(g_trace_fd);
}

void reg_err_log(int32_t level, int32_t row, uint32_t code, const char* msg) {
    if (!err_level_logged(level)) return;
    struct tm t;
    now_tm(&t);
    Line l;
    char num[24];
    l.put(level_label(level));
    std::snprintf(num, sizeof num, "%d\t", row);
    l.put(num);
    std::snprintf(num, sizeof num, "%u\t", code);
    l.put(num);
    put_time(l, t);
    l.put("\t", 1);
    const Thd* thd = curr_thd();
    const DBC* s = thd ? thd->session : nullptr;
    if (!s) {
        l.blanks(18);
        l.put("\t", 1);
        l.blanks(18);
        l.put("\t", 1);
        l.blanks(18);
        l.put("\t", 1);
        l.put(msg);
        l.put("\t\r\n");
    } else {
        char addr[20] = "127.0.0.1";
        if (s->conn_kind == 1) {
            uint32_t ip = s->client_ip;
            std::snprintf(addr, sizeof addr, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
        }
        l.field(addr, 18);
        l.field(s->user_name, 12, sizeof s->user_name);
        if (thd->db_id) {
            std::snprintf(num, sizeof num, "%u", thd->db_id);
            l.field(num, 18);
        } else {
            l.blanks(18);
            l.put("\t", 1);
        }
        l.put(msg);
        l.put("\t", 1);
        put_statement(l, thd, s);
        l.put("\r\n");
    }
    MutexGuard g(&g_err_log_mutex);
    if (g_err_fd >= 0) {
        roll_over_if_full(t);
        if (g_err_fd >= 0) write_log(g_err_fd, l.buf, l.n, g_err_path, &g_err_failed);
    }
}

void reg_sys_event(const char* event, const char* subject, const char* object, const char* fmt, ...) {
    Line l;
    start_record(l, event);
    l.field(subject ? subject : "", 18);
    l.field(object ? object : "", 18);
    if (fmt) {
        char text[128];
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        if (n > 0) l.put(text);
    }
    l.put("\r\n");
    write_aux_line(g_event_fd, l, g_event_path, &g_event_failed);
}

void reg_sys_trace(const char* tag, const char* fmt, ...) {
    Line l;
    start_record(l, tag);
    if (fmt) {
        char text[128], red[160];
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        if (n > 0) l.put(red, redact_sql_to(text, std::strlen(text), red, sizeof red));
    }
    l.put("\r\n");
    write_aux_line(g_trace_fd, l, g_trace_path, &g_trace_failed);
}

void debug_printf(const char* tag, const char* fmt, ...) {
    char text[160];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::printf("%s %s\r\n", tag, n > 0 ? text : "");
}

}  // namespace zv::runtime
