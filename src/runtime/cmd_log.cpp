// The command log COMMAND.LOG.
#include "runtime/cmd_log.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "runtime/dbc.h"
#include "runtime/guard.h"
#include "runtime/log_text.h"
#include "runtime/mem.h"
#include "runtime/redact.h"
#include "runtime/sysinfo_linux.h"
#include "runtime/thd.h"
#include "runtime/trace.h"
#include "runtime/upcall.h"

namespace zv::runtime {

pthread_mutex_t cmd_log_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

int h_cmdlog = -1;
char g_cmd_log_path[PATH_MAX];
std::atomic<bool> g_cmd_log_failed{false};

// Collects small pieces and writes them in blocks.
struct Writer {
    int fd;
    size_t n;
    char buf[4096];

    explicit Writer(int f) : fd(f), n(0) {}
    void flush() {
        // The buffer is emptied whatever write_log achieved, so a failed block is dropped and put
        // can go on.
        if (n) write_log(fd, buf, n, g_cmd_log_path, &g_cmd_log_failed);
        n = 0;
    }
    void put(const char* s, size_t len) {
        while (len) {
            // A piece may straddle blocks: with 4090 bytes held, a piece of 10 puts 6 in, flushes
            // at 4096 and starts the next block with 4.
            if (n == sizeof buf) flush();
            size_t k = sizeof buf - n < len ? sizeof buf - n : len;
            std::memcpy(buf + n, s, k);
            n += k;
            s += k;
            len -= k;
        }
    }
    void put(const char* s) { put(s, std::strlen(s)); }
};

// Gives Writer::put the plain callback form that redact_sql takes; w must point to a Writer.
void put_piece(void* w, const char* bytes, size_t len) { static_cast<Writer*>(w)->put(bytes, len); }

// Opens the file or creates it with the mark; false when neither works.
bool open_cmd_log() {
    g_cmd_log_failed.store(false);
    h_cmdlog = open(g_cmd_log_path, O_RDWR | O_APPEND | O_NOATIME | O_CLOEXEC);
    // Linux refuses O_NOATIME with EPERM when the process neither owns the file nor has the
    // privilege, so the open is tried again without it.
    if (h_cmdlog < 0 && errno == EPERM) h_cmdlog = open(g_cmd_log_path, O_RDWR | O_APPEND | O_CLOEXEC);
    if (h_cmdlog >= 0) {
        make_private(h_cmdlog);
        return true;
    }
    h_cmdlog = open(g_cmd_log_path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (h_cmdlog < 0) return false;
    // The UTF-8 mark belongs at the start of the file, so it is written on the creating path and
    // not when an existing log is opened.
    static const unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
    write_log(h_cmdlog, bom, sizeof bom, g_cmd_log_path, &g_cmd_log_failed);
    return true;
}

// The letters of a parameter's type in its item; null for a type that is
// not listed.
const char* param_type_code(int32_t type_id) {
    switch (type_id) {
        case 2: return "B";
        case 3: return "I1";
        case 4: return "I2";
        case 5: return "I4";
        case 6: return "I8";
        case 8: return "R4";
        case 9: return "R8";
        case 30: return "S";
        default: return nullptr;
    }
}

void put_params(Writer& w, const Thd* thd) {
    char item[48];
    std::snprintf(item, sizeof item, " {PN=%u ", thd->param_count);
    w.put(item);
    // Without the wire protocol's parameter types they are not listed.
    for (uint32_t i = 0; g_net_up.param_type_of && i < thd->param_count; ++i) {
        const char* code = param_type_code(g_net_up.param_type_of(thd->params, i));
        if (!code) continue;
        // The number is the parameter's position from 1, so a type left out shows as a gap: if the
        // second of three is not listed, the items are numbered 1 and 3.
        std::snprintf(item, sizeof item, "<%u,%s,***>", i + 1, code);
        w.put(item);
    }
    w.put("}");
}

}  // namespace

void init_reg_command(const char* log_dir) {
    MutexGuard g(&cmd_log_mutex);
    if (h_cmdlog >= 0) close(h_cmdlog);
    // With no open file, the next logged request opens the log under the path set below.
    h_cmdlog = -1;
    std::snprintf(g_cmd_log_path, sizeof g_cmd_log_path, "%s/COMMAND.LOG", log_dir);
}

void reg_command(DBC* s, const char* text, int32_t length) {
    if (!text || !s || length == 2 || length < 0) return;
    Thd* thd = curr_thd();
    const uint32_t db_id = thd ? thd->db_id : 0;
    // Converted before the mutex is taken, into plain heap memory: a failure
    // is written as such, never raised.
    const size_t len = static_cast<size_t>(length);
    // Leaves three bytes of UTF-8 for each input byte; the extra 4 keep the request above zero for
    // an empty text.
    char* conv = static_cast<char*>(std::malloc(3 * len + 4));
    const size_t conv_len = conv ? log_text_utf8(s->client_cs, text, len, conv, 3 * len + 4) : 0;
    MutexGuard g(&cmd_log_mutex);
    if (h_cmdlog < 0 && !open_cmd_log()) {
        // Unlocked by hand so that the memory is freed outside the mutex, here and at the end.
        g.unlock();
        std::free(conv);
        return;
    }
    Writer w(h_cmdlog);
    char num[24];
    if (s->user_name[0]) {
        w.put("--");
        // strnlen keeps the read inside the array even if the name fills it without a terminator.
        w.put(s->user_name, strnlen(s->user_name, sizeof s->user_name));
        w.put("  ");
    }
    std::snprintf(num, sizeof num, "%d  ", s->session_id);
    w.put(num);
    if (db_id) {
        std::snprintf(num, sizeof num, "%u  ", db_id);
        w.put(num);
    }
    w.put("\r\n--------------------\r\n");
    if (conv) redact_sql(conv, conv_len, put_piece, &w);
    else w.put("(the text is not logged: out of memory)");
    if (thd && thd->param_count) put_params(w, thd);
    w.put("\r\n--------------------\r\n\r\n");
    // Writer has no destructor that flushes, so the tail would be lost without this call. It must
    // come before the unlock: an entry over 4096 bytes goes out in several writes, which the mutex
    // keeps together.
    w.flush();
    g.unlock();
    std::free(conv);
}

void close_reg_command() {
    MutexGuard g(&cmd_log_mutex);
    if (h_cmdlog >= 0) close(h_cmdlog);
    // Marks the file closed, so a second close does nothing and a later request opens it again.
    h_cmdlog = -1;
}

void cleanup_reg_command() { close_reg_command(); }

}  // namespace zv::runtime
