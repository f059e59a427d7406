// Errors are raised, not returned. rk_raise formats a row of the error table,
// logs it, records it in the thread record and, for levels that unwind,
// throws RkError to the innermost ExFrame. A frame is a scope object: it
// remembers the resource-stack mark and the memory context, the catching code
// releases what was taken since (PopSomeSysRs) and passes levels of 19 and
// above outwards.
#pragma once

#include <cstdint>
#include <type_traits>

#include "runtime/err_format.h"
#include "runtime/errdef.h"
#include "runtime/thd.h"

namespace zv::types { struct ZVVar; }

namespace zv::runtime {

using zv::types::ZVVar;

struct DBC;

// Error levels.
enum ErrLevel : int {
    LV_RERAISE = 0,
    LV_NOTICE = 1,     // 1-10: recorded, no unwinding
    LV_ERROR = 11,     // statement error
    LV_USER = 12,      // user exception: caller's own code and text
    LV_ABORT = 19,     // 19 and above travel to the outermost frame
    LV_DEADLOCK = 26,
    LV_NETWORK = 27,
    LV_MEMORY = 28,
    LV_SYSTEM = 29,
    LV_FATAL = 30,     // above 29: the server stops with status 3
};

// Longest texts: a formatted table message, a level-12 user text.
constexpr int ERR_MSG_MAX = 254;
constexpr int ERR_USER_TEXT_MAX = 253;

// What unwinds; the details are in the thread's recorded error.
struct RkError {
    int level;
};

void rk_raise_v(int level, int row, const ErrArg* args, int count);
[[noreturn]] void rk_throw_v(int level, int row, const ErrArg* args, int count);
void SetErr_v(int level, int row, const ErrArg* args, int count);
void add_parse_error_v(int row, const ErrArg* args, int count);

// A row raised with arguments of types A: made only from a named row, at
// compile time, where the arguments must fit the row's message (count, and
// integers or texts as its conversions read them) and the row be in use.
// A mismatch does not compile.
void the_arguments_do_not_fit_the_row_message();
void the_row_is_unused();

template <class T>
constexpr ErrArgKind err_arg_kind() {
    return std::is_convertible_v<T, const char*> ? ErrArgKind::TEXT : ErrArgKind::INT;
}

template <class... A>
struct ErrRow {
    int row;
    consteval ErrRow(ErrRowName r) : row(r) {
        const ErrArgKind kinds[sizeof...(A) + 1] = {err_arg_kind<A>()..., ErrArgKind::INT};
        if (r != NO_ERR && err_info_tab[r].code == 0) the_row_is_unused();
        if (!err_args_fit(err_info_tab[r].msg, kinds, static_cast<int>(sizeof...(A))))
            the_arguments_do_not_fit_the_row_message();
    }
};
template <class... A>
using ErrRowOf = std::type_identity_t<ErrRow<A...>>;

// Raises row at level with the row message's arguments (integers and
// texts). Returns for levels 1 to 10 and ends the process above 29 (status
// 3) or when no frame is set (status 1); otherwise throws. For a level that
// unwinds use rk_throw, which the compiler knows does not return. Level 0
// with NO_ERR re-raises the recorded error.
template <class... A>
inline void rk_raise(int level, ErrRowOf<A...> row, A... a) {
    const ErrArg args[sizeof...(A) + 1] = {err_arg(a)...};
    rk_raise_v(level, row.row, args, static_cast<int>(sizeof...(A)));
}

template <class... A>
[[noreturn]] inline void rk_throw(int level, ErrRowOf<A...> row, A... a) {
    const ErrArg args[sizeof...(A) + 1] = {err_arg(a)...};
    rk_throw_v(level, row.row, args, static_cast<int>(sizeof...(A)));
}

// Raises a user exception (level 12): the caller's own code and text take
// the place of a table row.
[[noreturn]] inline void rk_throw_user(int32_t code, const char* text) {
    const ErrArg args[1] = {err_arg(text)};
    rk_throw_v(LV_USER, code, args, 1);
}

// Records an error in the thread like rk_raise, without logging or unwinding;
// a later rk_raise(LV_RERAISE, NO_ERR) or MemError raises it.
template <class... A>
inline void SetErr(int level, ErrRowOf<A...> row, A... a) {
    const ErrArg args[sizeof...(A) + 1] = {err_arg(a)...};
    SetErr_v(level, row.row, args, static_cast<int>(sizeof...(A)));
}

// Adds a pending parse error at the thread's current position, unless one
// is pending at that position or with the same text.
template <class... A>
inline void add_parse_error(ErrRowOf<A...> row, A... a) {
    const ErrArg args[sizeof...(A) + 1] = {err_arg(a)...};
    add_parse_error_v(row.row, args, static_cast<int>(sizeof...(A)));
}

// A pending parse error, in the thread's own memory context.
struct ParseErr {
    ParseErr* next;
    int32_t code;
    uint32_t pos;  // line << 16 | column, from 0
    char* text;
};

// Empties the thread's pending parse errors (at the start of a request or
// a compilation).
void clear_parse_errors(Thd* thd);

// Records (logs, does not unwind) an error whose message is the user format
// fmt filled from value cells; the code is recorded as row and code. Level 0
// re-raises the recorded error instead.
void set_error(int level, const char* fmt, int32_t code, const ZVVar* cells, int count);
// Records a table row filled from value cells; level 12 keeps row as the
// user's code with the first argument as its text. Level 0 re-raises.
void set_error(int level, int32_t row, int32_t unused, const ZVVar* cells, int count);

// Sends the thread's recorded error ('E') or warning ('W', level 1, only
// when send_warning is on) with the pending parse errors to the session's
// client: the type byte, a big-endian length counting the terminating zero,
// the text and the zero; then flushes.
void send_err_info(DBC* session);

// An error frame. Set one around a stretch of code that must clean up
// (ex_run below does it for the common shape):
//
//   ExFrame fr;
//   try { ... } catch (const RkError& e) { fr.caught(e); ...clean up...; fr.pass_on(); }
//
// caught() records the level and releases the resources taken since the
// frame was set; pass_on() rethrows levels of 19 and above to the outer
// frame, when there is one. Leaving the
// scope restores the thread's memory context and innermost frame.
struct ExFrame {
    ExFrame* outer;
    MemCtx* saved;
    int level;
    int mark;
    Thd* thd;

    ExFrame();
    ~ExFrame();
    ExFrame(const ExFrame&) = delete;
    ExFrame& operator=(const ExFrame&) = delete;

    void caught(const RkError& e);
    void pass_on() const;
};

// Runs body in a frame of its own, the common shape "run this, clean up,
// pass levels of 19 and above on": when body raises, the frame releases the
// held resources taken since it was set, on_error(level) cleans up, and a
// level of 19 or above goes on to the outer frame (when there is one); a
// lower level ends here. Returns the level caught, 0 when body returned.
//
//   int level = ex_run([&] { convert(...); }, [&](int) { drop_half_built(); });
template <class Body, class OnError>
int ex_run(Body&& body, OnError&& on_error) {
    ExFrame fr;
    try {
        body();
    } catch (const RkError& e) {
        fr.caught(e);
        on_error(e.level);
        fr.pass_on();
        return e.level;
    }
    return 0;
}

template <class Body>
int ex_run(Body&& body) {
    return ex_run(body, [](int) {});
}

// Releases the thread's held resources down to mark, newest first.
void PopSomeSysRs(Thd* thd, int mark);

}  // namespace zv::runtime
