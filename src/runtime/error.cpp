// Raising, recording and catching errors.
#include "runtime/error.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

BuffUnlockFn g_buff_unlock = nullptr;

namespace {

// Formats a row's message with typed arguments. A conversion whose argument
// is missing or of the other kind prints nothing rather than reading past
// the arguments.
void format_row(char* out, size_t size, const char* fmt, const ErrArg* args, int count) {
    size_t n = 0;
    int ai = 0;
    auto put = [&](const char* s, size_t len) {
        size_t room = size - 1 - n;
        if (len > room) len = room;
        std::memcpy(out + n, s, len);
        n += len;
    };
    for (const char* p = fmt; *p && n + 1 < size; ++p) {
        if (*p != '%') {
            out[n++] = *p;
            continue;
        }
        ++p;
        while (*p == 'l') ++p;
        if (*p == 's') {
            const char* s = ai < count && args[ai].kind == ErrArg::STR ? args[ai].s : nullptr;
            ++ai;
            if (!s) s = "(null)";
            put(s, std::strlen(s));
        } else if (*p == 'd' || *p == 'u' || *p == 'x') {
            char buf[24];
            int64_t v = ai < count && args[ai].kind == ErrArg::INT ? args[ai].i : 0;
            ++ai;
            int len = std::snprintf(buf, sizeof buf, *p == 'x' ? "%llx" : "%lld", static_cast<long long>(v));
            put(buf, static_cast<size_t>(len));
        } else {
            put("%", 1);
            if (!*p) break;
        }
    }
    out[n] = 0;
}

void record(Thd* thd, int level, int row, const ErrArg* args, int count) {
    ErrState& e = thd->err;
    e.level = level;
    if (level == LV_USER) {
        e.row = row;
        e.code = row;
        const char* s = count > 0 && args[0].kind == ErrArg::STR ? args[0].s : "";
        std::snprintf(e.text, 254, "%s", s);
        return;
    }
    if (row < 0 || row >= ERR_ROW_COUNT) row = 0;
    e.row = row;
    e.code = static_cast<int32_t>(err_info_tab[row].code);
    format_row(e.text, 255, err_info_tab[row].msg, args, count);
}

[[noreturn]] void die(int status) {
    std::fflush(nullptr);
    _exit(status);
}

}  // namespace

void SetErr_v(int level, int row, const ErrArg* args, int count) {
    Thd* thd = curr_thd();
    if (thd) record(thd, level, row, args, count);
}

void rk_raise_v(int level, int row, const ErrArg* args, int count) {
    Thd* thd = curr_thd();
    if (!thd) {
        std::fprintf(stderr, "error raised on a thread without a record (row %d)\n", row);
        die(1);
    }
    thd->plan = nullptr;
    if (level == LV_RERAISE) {
        if (!thd->frame) die(1);
        throw RkError{thd->err.level};
    }
    record(thd, level, row, args, count);
    if (level > LV_SYSTEM) die(3);
    if (level < LV_ERROR) return;
    if (!thd->frame) die(1);
    throw RkError{level};
}

void rk_throw_v(int level, int row, const ErrArg* args, int count) {
    rk_raise_v(level < LV_ERROR && level != LV_RERAISE ? LV_ERROR : level, row, args, count);
    std::abort();
}

ExFrame::ExFrame() : outer(nullptr), saved(nullptr), level(0), mark(0), thd(curr_thd()) {
    if (!thd) return;
    outer = thd->frame;
    saved = thd->mem;
    mark = static_cast<int>(thd->res_count);
    thd->frame = this;
}

ExFrame::~ExFrame() {
    if (!thd) return;
    thd->mem = saved;
    thd->frame = outer;
}

void ExFrame::caught(const RkError& e) {
    level = e.level;
    if (thd) PopSomeSysRs(thd, mark);
}

void ExFrame::pass_on() const {
    if (level >= LV_ABORT) throw RkError{level};
}

void PopSomeSysRs(Thd* thd, int mark) {
    while (static_cast<int>(thd->res_count) > mark) {
        ResEntry& r = thd->res[--thd->res_count];
        if (r.kind == RES_MUTEX) {
            pthread_mutex_unlock(static_cast<pthread_mutex_t*>(r.obj));
        } else if (r.kind == RES_BUFF_LOCK && g_buff_unlock) {
            g_buff_unlock(r.obj);
        }
        r = ResEntry{};
    }
}
