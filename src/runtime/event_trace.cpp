// The binary event trace file: switch, record packing and writing.
#include "runtime/event_trace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/log_text.h"
#include "runtime/redact.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/sysinfo_linux.h"
#include "runtime/trace.h"

namespace zv::runtime {

namespace {

const char TRACE_PATH[] = "./ZVLOG/TRACE.DAT";
constexpr int TRACE_FIELDS = 7;
// Largest packed row: header, bitmap, seven two-byte offsets, four 4-byte
// ids, the text and two 8-byte values.
constexpr uint32_t TRACE_ROW_MAX = 2 + 1 + TRACE_FIELDS * 2 + 16 + TRACE_TEXT_MAX + 16;

pthread_mutex_t trace_mutex = PTHREAD_MUTEX_INITIALIZER;
int trace_fd = -1;
std::atomic<bool> trace_failed{false};

bool tracer_on() { return __atomic_load_n(&g_tracer, __ATOMIC_RELAXED); }
void set_tracer(bool on) { __atomic_store_n(&g_tracer, on, __ATOMIC_RELAXED); }

int open_trace_file() {
    int fd = open(TRACE_PATH, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOATIME, 0600);
    if (fd < 0 && errno == EPERM) fd = open(TRACE_PATH, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) make_private(fd);
    trace_failed.store(false);
    return fd;
}

// Gives the closed file its stamped name. A name already taken (two
// switch-offs in one second) gets a counter rather than being overwritten.
void rename_trace_file() {
    time_t now = time(nullptr);
    tm t;
    localtime_r(&now, &t);
    char to[96];
    for (int n = 0; n < 1000; ++n) {
        int len = std::snprintf(to, sizeof to, "./ZVLOG/TRACE_%02d_%02d_%02d_%02d_%02d_%02d", t.tm_year + 1900 - 2000,
                                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        if (n > 0) len += std::snprintf(to + len, sizeof to - len, "_%d", n);
        std::snprintf(to + len, sizeof to - len, ".DAT");
        if (link(TRACE_PATH, to) == 0) {
            unlink(TRACE_PATH);
            return;
        }
        if (errno != EEXIST) return;
    }
}

// The text as stored: password clauses hidden, at most TRACE_TEXT_MAX bytes
// cut before a character that would not fit.
uint32_t stored_text(const char* text, uint32_t len, char* out) {
    char buf[TRACE_TEXT_MAX + 8];
    size_t n = redact_sql_to(text, len, buf, sizeof buf);
    if (n > TRACE_TEXT_MAX) {
        n = TRACE_TEXT_MAX;
        while (n > 0 && (static_cast<unsigned char>(buf[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(out, buf, n);
    return static_cast<uint32_t>(n);
}

void put_u16_le(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// Packs the seven values as a row: header word (field count, wide-offset
// flag), null bitmap, big-endian offsets (the first is the data length),
// data with the numbers in native order. Returns the row's length.
uint32_t pack_record(unsigned char* row, const int32_t ids[4], const char* text, uint32_t text_len, bool text_null,
                     uint64_t trans_id, int64_t time_us) {
    const uint32_t data_len = 16 + text_len + 16;
    const uint32_t w = data_len <= 255 ? 1 : 2;
    const uint32_t starts[TRACE_FIELDS] = {0, 4, 8, 12, 16, 16 + text_len, 24 + text_len};
    put_u16_le(row, TRACE_FIELDS | (w == 2 ? 0x800 : 0));
    row[2] = text_null ? 1 << 4 : 0;
    unsigned char* off = row + 3;
    for (int i = 0; i < TRACE_FIELDS; ++i) {
        uint32_t v = i == 0 ? data_len : starts[i];
        if (w == 2) *off++ = static_cast<unsigned char>(v >> 8);
        *off++ = static_cast<unsigned char>(v);
    }
    unsigned char* d = off;
    std::memcpy(d, ids, 16);
    std::memcpy(d + 16, text, text_len);
    std::memcpy(d + 16 + text_len, &trans_id, 8);
    std::memcpy(d + 24 + text_len, &time_us, 8);
    return static_cast<uint32_t>(d - row) + data_len;
}

}  // namespace

void init_event_trace_mgr() {
    set_setup_action("tracer", [](const SetupVar*) { set_trace_on(__atomic_load_n(&g_tracer, __ATOMIC_RELAXED)); });
    MutexGuard g(&trace_mutex);
    if (tracer_on() && trace_fd < 0) {
        trace_fd = open_trace_file();
        if (trace_fd < 0) set_tracer(false);
    }
}

void set_trace_on(bool on) {
    MutexGuard g(&trace_mutex);
    if (on) {
        if (trace_fd < 0) trace_fd = open_trace_file();
        set_tracer(trace_fd >= 0);
    } else {
        set_tracer(false);
        if (trace_fd >= 0) {
            close(trace_fd);
            trace_fd = -1;
            rename_trace_file();
        }
    }
}

void reg_trace_info(int32_t kind, int32_t session_id, int32_t db_id, int32_t user_id, const char* text,
                    uint64_t trans_id) {
    if (!tracer_on()) return;
    Thd* thd = curr_thd();
    DBC* session = thd ? thd->session : nullptr;
    char kept[TRACE_TEXT_MAX];
    uint32_t kept_len = 0;
    const bool has_text = text && session;
    if (has_text) {
        const size_t len = std::strlen(text);
        if (kind == TRACE_QUERY) {
            // Enough for the longest text kept, converted without raising.
            char conv[TRACE_TEXT_MAX * 4];
            kept_len = stored_text(conv, static_cast<uint32_t>(log_text_utf8(session->client_cs, text, len, conv, sizeof conv)),
                                   kept);
        } else {
            kept_len = stored_text(text, static_cast<uint32_t>(len), kept);
        }
    }
    const int32_t ids[4] = {kind, session_id, db_id, user_id};
    unsigned char frame[2 + TRACE_ROW_MAX + 2];
    uint32_t row_len = pack_record(frame + 2, ids, kept, kept_len, !has_text, trans_id,
                                   sys_time_us.load(std::memory_order_relaxed));
    put_u16_le(frame, row_len);
    put_u16_le(frame + 2 + row_len, row_len);
    MutexGuard g(&trace_mutex);
    // A failed write loses the record; tracing goes on.
    if (trace_fd >= 0) write_log(trace_fd, frame, row_len + 4, TRACE_PATH, &trace_failed);
}

void trace_error_record(const Thd* thd, const char* text) {
    // The database and user of a thread without a session are its own
    // (the system's), not a client's: the record names none.
    const DBC* s = thd->session;
    reg_trace_info(TRACE_ERROR, s ? s->session_id : 0, s ? static_cast<int32_t>(thd->db_id) : 0,
                   s ? static_cast<int32_t>(thd->user_id) : 0, text, trans_id_of(thd->curr_trans));
}

}  // namespace zv::runtime
