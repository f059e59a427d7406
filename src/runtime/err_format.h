// Printf-style formatting of error messages. Table rows are filled from
// typed arguments (ErrArg, what rk_raise passes); user formats of the
// procedural runtime from value cells (rk_strfmt). Both follow one set of
// rules: '%', an optional '-' (ignored), an optional width (digits, a leading
// 0 for zero padding, or '*'), an optional precision ('.' and digits or '*'),
// optional 'l', and one of s, d, u, x; anything else writes one '%'.
// Neither ever reads past its arguments: a conversion with no argument left
// reads as a NULL (text "(null)", number 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "runtime/ns.h"

namespace zv::types { struct ZVVar; }

namespace zv::runtime {

using zv::types::ZVVar;

// One argument of a raise: an integer or a text.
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

// Formats fmt with typed arguments into out (size bytes, always terminated);
// returns the length written. A text given to a number conversion is written
// as it stands and an integer given to %s in decimal.
size_t format_err_args(char* out, size_t size, const char* fmt, const ErrArg* args, int count);

// printf-style formatting from value cells; returns the length written. The
// cells are read through the types layer's upcalls (upcall.h); before that
// layer is bound every cell argument reads as NULL.
size_t rk_strfmt(char* out, size_t size, const char* fmt, const ZVVar* cells, int count);

// The next cell argument, advancing index: as UTF-8 text written into buf
// (the empty text when it yields none), as a 32-bit or a 64-bit integer
// (0 when none is left).
const char* get_arg_str(const ZVVar* cells, int count, int& index, char* buf, uint32_t size);
int32_t get_arg_i4(const ZVVar* cells, int count, int& index);
int64_t get_arg_i8(const ZVVar* cells, int count, int& index);

}  // namespace zv::runtime
