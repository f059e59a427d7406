// The error table: 1192 rows of name, code and printf-style message, read
// from errdef.def by the compiler itself. Named rows are ErrRowName
// enumerators (a row without a name gives none); raising a row checks at
// compile time that the arguments fit its message (error.h).
#pragma once

#include <cstdint>

#include "runtime/ns.h"

namespace zv::runtime {

struct ErrDef {
    uint64_t row;
    const char* name;
    uint32_t code;
    const char* msg;
};

constexpr int ERR_ROW_COUNT = 1192;

#define ZV_ERR_ROW_NAME(n, ...) __VA_OPT__(__VA_ARGS__ = n, )
enum ErrRowName : int {
#define ERR_ROW(n, name, code, msg) ZV_ERR_ROW_NAME(n, name)
#include "runtime/errdef.def"
#undef ERR_ROW
};
#undef ZV_ERR_ROW_NAME

inline constexpr ErrDef err_info_tab[ERR_ROW_COUNT] = {
#define ERR_ROW(n, name, code, msg) {n, #name, code, msg},
#include "runtime/errdef.def"
#undef ERR_ROW
};

// Looks up a row by name ignoring ASCII case (the first named row in row
// order); null, or 0 for the code, when there is none. A null or empty name
// names no row.
const ErrDef* get_sys_err_info(const char* name);
int get_sys_err_code(const char* name);

// Calls fn for every row in order (the rows of SYS_ERR_DEFS).
void list_err_defs(void (*fn)(const ErrDef* def, void* arg), void* arg);

// How a raise argument is read by the message's conversions.
enum class ErrArgKind : uint8_t { INT, TEXT };

// Whether arguments of these kinds fit the conversions of msg exactly: one
// per conversion, a '*' width or precision taking an integer before it,
// integers for d, u and x, texts for s. Follows format_err_args.
constexpr bool err_args_fit(const char* msg, const ErrArgKind* kinds, int count) {
    int next = 0;
    auto take = [&](ErrArgKind k) { return next < count && kinds[next++] == k; };
    for (const char* p = msg; *p;) {
        if (*p++ != '%') continue;
        if (*p == '-') ++p;
        if (*p == '*') {
            if (!take(ErrArgKind::INT)) return false;
            ++p;
        }
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                if (!take(ErrArgKind::INT)) return false;
                ++p;
            }
            while (*p >= '0' && *p <= '9') ++p;
        }
        while (*p == 'l') ++p;
        const char c = *p;
        if (c) ++p;
        if (c == 's' && !take(ErrArgKind::TEXT)) return false;
        if ((c == 'd' || c == 'u' || c == 'x') && !take(ErrArgKind::INT)) return false;
    }
    return next == count;
}

}  // namespace zv::runtime
