// Raising, recording and catching errors, and the pending parse errors.
#include "runtime/error.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/event_trace.h"
#include "runtime/held_res.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/trace.h"


namespace zv::runtime {

namespace {

// An error as formatted before it is logged and recorded.
struct Formed {
    // A table index, except for level 12 and set_error's format form, where it holds the caller's
    // code.
    int32_t row;
    int32_t code;
    char text[ERR_TEXT_SIZE];
};

// The table's messages are ASCII, which reads the same in GBK and UTF-8, so
// formatting them needs no conversion step.
const char* row_message(int row, int32_t* code) {
    if (row < 0 || row >= ERR_ROW_COUNT) {
        *code = 0;
        return nullptr;
    }
    *code = static_cast<int32_t>(err_info_tab[row].code);
    return err_info_tab[row].msg;
}

void form_error(Formed* f, int level, int row, const ErrArg* args, int count) {
    f->row = row;
    if (level == LV_USER) {
        f->code = row;
        // The user's text is an argument to %s, not the format, so percent signs in it stay as
        // they are.
        format_err_args(f->text, ERR_USER_TEXT_MAX + 1, "%s", args, count);
        return;
    }
    const char* msg = row_message(row, &f->code);
    if (!msg) {
        std::snprintf(f->text, ERR_MSG_MAX + 1, "error row %d is not in the error table", row);
        return;
    }
    format_err_args(f->text, ERR_MSG_MAX + 1, msg, args, count);
}

void log_error(const Thd* thd, int level, const Formed& f) {
    // Empty text is neither logged nor traced, though the callers still record the error.
    if (!f.text[0]) return;
    reg_err_log(level, f.row, static_cast<uint32_t>(f.code), f.text);
    if (g_trace_error && thd) trace_error_record(thd, f.text);
}

void record(Thd* thd, int level, const Formed& f) {
    ErrState& e = thd->err;
    e.level = level;
    e.row = f.row;
    e.code = f.code;
    std::memcpy(e.text, f.text, sizeof e.text);
    e.text[ERR_TEXT_SIZE - 1] = 0;
}

[[noreturn]] void reraise(Thd* thd) {
    if (!thd || !thd->frame) sys_exit(1);
    // Throws whatever level is recorded, so even a notice stored by SetErr unwinds when re-raised.
    throw RkError{thd->err.level};
}

// After an error is logged and recorded: ends the process for a fatal level,
// returns below 11, else unwinds to the innermost frame (or ends the process
// when there is none).
void finish(Thd* thd, int level) {
    if (level > LV_SYSTEM) sys_exit(3);
    if (level < LV_ERROR) return;
    if (!thd || !thd->frame) sys_exit(1);
    throw RkError{level};
}

}  // namespace

void SetErr_v(int level, int row, const ErrArg* args, int count) {
    Thd* thd = curr_thd();
    if (!thd) return;
    Formed f;
    form_error(&f, level, row, args, count);
    record(thd, level, f);
}

void rk_raise_v(int level, int row, const ErrArg* args, int count) {
    Thd* thd = curr_thd();
    if (thd) {
        thd->interrupt = 0;
        thd->plan = nullptr;
    }
    // Must come before form_error and record, which would overwrite the stored error that is to be
    // raised again.
    if (level == LV_RERAISE) reraise(thd);
    Formed f;
    form_error(&f, level, row, args, count);
    log_error(thd, level, f);
    // RkError carries only the level, so the details must be in the thread before finish throws.
    if (thd) record(thd, level, f);
    finish(thd, level);
}

void rk_throw_v(int level, int row, const ErrArg* args, int count) {
    // Levels 1 to 10 would return from finish, so they are lifted to 11: a throw at 5 unwinds as
    // 11. Level 0 stays, since it re-raises the recorded error.
    rk_raise_v(level < LV_ERROR && level != LV_RERAISE ? LV_ERROR : level, row, args, count);
    std::abort();
}

void set_error(int level, const char* fmt, int32_t code, const ZVVar* cells, int count) {
    Thd* thd = curr_thd();
    if (level == LV_RERAISE) reraise(thd);
    Formed f;
    f.row = code;
    f.code = code;
    rk_strfmt(f.text, ERR_MSG_MAX + 1, fmt ? fmt : "", cells, count);
    // The log gets row 0 and code 0 here, while the thread record keeps the caller's code in both
    // fields.
    if (f.text[0]) reg_err_log(level, 0, 0, f.text);
    if (f.text[0] && g_trace_error && thd) trace_error_record(thd, f.text);
    if (thd) record(thd, level, f);
}

void set_error(int level, int32_t row, int32_t, const ZVVar* cells, int count) {
    Thd* thd = curr_thd();
    if (level == LV_RERAISE) reraise(thd);
    Formed f;
    f.row = row;
    if (level == LV_USER) {
        f.code = row;
        rk_strfmt(f.text, ERR_USER_TEXT_MAX + 1, "%s", cells, count);
    } else if (const char* msg = row_message(row, &f.code)) {
        rk_strfmt(f.text, ERR_MSG_MAX + 1, msg, cells, count);
    } else {
        std::snprintf(f.text, ERR_MSG_MAX + 1, "error row %d is not in the error table", row);
    }
    log_error(thd, level, f);
    if (thd) record(thd, level, f);
}

void add_parse_error_v(int row, const ErrArg* args, int count) {
    Thd* thd = curr_thd();
    if (!thd) return;
    Formed f;
    form_error(&f, LV_ERROR, row, args, count);
    const uint32_t pos = thd->pos[2];
    // tail points at the link to fill, so an empty list needs no special case and errors keep the
    // order they were added in.
    ParseErr** tail = &thd->err.parse_errors;
    for (ParseErr* p = *tail; p; p = p->next) {
        if (p->pos == pos || std::strcmp(p->text, f.text) == 0) return;
        tail = &p->next;
    }
    const size_t len = std::strlen(f.text);
    // Taken from own_mem, not the current context, because clear_parse_errors frees node and text
    // back to own_mem.
    MemCtx* own = as_ctx(&thd->own_mem);
    ParseErr* p = static_cast<ParseErr*>(mc_alloc(own, static_cast<uint32_t>(sizeof(ParseErr))));
    p->text = static_cast<char*>(mc_alloc(own, static_cast<uint32_t>(len + 1)));
    std::memcpy(p->text, f.text, len + 1);
    p->next = nullptr;
    p->code = f.code;
    p->pos = pos;
    *tail = p;
}

void clear_parse_errors(Thd* thd) {
    // Every request clears them; most have none.
    if (!thd->err.parse_errors) return;
    MemCtx* own = as_ctx(&thd->own_mem);
    for (ParseErr* p = thd->err.parse_errors; p;) {
        ParseErr* next = p->next;
        mc_free(own, p->text);
        mc_free(own, p);
        p = next;
    }
    thd->err.parse_errors = nullptr;
}

// Without a thread record the frame stays inert: outer is null, so pass_on never throws.
ExFrame::ExFrame() : outer(nullptr), saved(nullptr), level(0), mark(0), thd(curr_thd()) {
    if (!thd) return;
    outer = thd->frame;
    saved = thd->mem;
    mark = static_cast<int>(thd->res_count);
    thd->frame = this;
}

// caught does not restore the memory context or the frame; that happens only here, so cleanup code
// in the handler still runs with this frame innermost.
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
    // With an outer frame, level 19 goes on and 18 ends here; with none, every level ends here, as
    // no frame is left to catch the throw.
    if (level >= LV_ABORT && outer) throw RkError{level};
}

void PopSomeSysRs(Thd* thd, int mark) {
    if (mark < 0) mark = 0;
    // With mark 3 and five entries held, entry 4 is released, then entry 3.
    while (static_cast<int>(thd->res_count) > mark) {
        // The entry leaves the stack before release runs, so a nested pop or an error from release
        // cannot give it back twice.
        ResEntry r = thd->res[--thd->res_count];
        thd->res[thd->res_count] = ResEntry{};
        r.kind->release(r.obj);
    }
}

}  // namespace zv::runtime
