// Errors are raised, not returned. rk_raise formats a row of the error table,
// records it in the thread record, logs it and, for levels that unwind,
// throws RkError to the innermost ExFrame. A frame is a scope object: it
// remembers the resource-stack mark and the memory context, the catching code
// releases what was taken since (PopSomeSysRs) and passes levels of 19 and
// above outwards.
#pragma once

#include <cstdint>
#include <type_traits>

#include "runtime/errdef.h"
#include "runtime/thd.h"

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

// What unwinds; the details are in the thread's recorded error.
struct RkError {
    int level;
};

// One printf-style argument of a raise: an integer or a text.
struct ErrArg {
    enum Kind : uint8_t { INT, STR } kind;
    int64_t i;
    const char* s;
};

template <class T>
inline ErrArg err_arg(T v) {
    if constexpr (std::is_convertible_v<T, const char*>) {
        return ErrArg{ErrArg::STR, 0, static_cast<const char*>(v)};
    } else {
        static_assert(std::is_integral_v<T> || std::is_enum_v<T>,
                      "error arguments are integers or texts");
        return ErrArg{ErrArg::INT, static_cast<int64_t>(v), nullptr};
    }
}

void rk_raise_v(int level, int row, const ErrArg* args, int count);
[[noreturn]] void rk_throw_v(int level, int row, const ErrArg* args, int count);
void SetErr_v(int level, int row, const ErrArg* args, int count);

// Raises row at level. Returns for levels 1 to 10; for a level that unwinds
// use rk_throw, which the compiler knows does not return.
template <class... A>
inline void rk_raise(int level, int row, A... a) {
    const ErrArg args[sizeof...(A) + 1] = {err_arg(a)...};
    rk_raise_v(level, row, args, static_cast<int>(sizeof...(A)));
}

template <class... A>
[[noreturn]] inline void rk_throw(int level, int row, A... a) {
    const ErrArg args[sizeof...(A) + 1] = {err_arg(a)...};
    rk_throw_v(level, row, args, static_cast<int>(sizeof...(A)));
}

// Records an error in the thread like rk_raise, without logging or unwinding.
template <class... A>
inline void SetErr(int level, int row, A... a) {
    const ErrArg args[sizeof...(A) + 1] = {err_arg(a)...};
    SetErr_v(level, row, args, static_cast<int>(sizeof...(A)));
}

// An error frame. Set one around a stretch of code that must clean up:
//
//   ExFrame fr;
//   try { ... } catch (const RkError& e) { fr.caught(e); ...clean up...; fr.pass_on(); }
//
// caught() records the level and releases the resources taken since the
// frame was set; pass_on() rethrows levels of 19 and above. Leaving the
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

// Releases the thread's held resources down to mark, newest first.
void PopSomeSysRs(Thd* thd, int mark);

// How the storage layer releases a buffer lock left on the resource stack;
// set by the buffer pool at start-up.
using BuffUnlockFn = void (*)(void* buffer);
extern BuffUnlockFn g_buff_unlock;
