// Conversions to CHAR and the functions that read values from text.
#include "types/type_nchar_conv.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/error.h"
#include "runtime/setup.h"
#include "types/numeric.h"
#include "types/spatial/spatial_value.h"
#include "types/str_func.h"
#include "types/type_buf.h"
#include "types/type_lob.h"

namespace zv::types {

namespace {

// Sets the text of a number: whole, or refused with error 963 when the
// declared length m is positive and shorter.
void set_number_text(ZVVar* dst, const char* text, uint32_t n, int m) {
    if (m > 0 && static_cast<uint32_t>(m) < n) rk_throw(LV_ERROR, ERR_STR_TRUNC);
    SetStrVar(dst, text, n);
}

// Decimal digits of v, a minus sign first for a negative value. Each digit
// of a negative value is its negated remainder, so the most negative value
// is never negated.
uint32_t int_text(int64_t v, char* out) {
    uint32_t n = 0;
    if (v < 0) out[n++] = '-';
    uint32_t first = n;
    do {
        int digit = static_cast<int>(v % 10);
        out[n++] = static_cast<char>('0' + (digit < 0 ? -digit : digit));
        v /= 10;
    } while (v != 0);
    for (uint32_t i = first, j = n - 1; i < j; ++i, --j) {
        char c = out[i];
        out[i] = out[j];
        out[j] = c;
    }
    return n;
}

void int_to_str(int64_t v, int mod, ZVVar* dst) {
    char text[24];
    set_number_text(dst, text, int_text(v, text), mod);
}

// An integer cell of type T as text; NULL stays NULL.
template <class T>
void int_cell_to_str(ZVVar* src, int mod, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    int_to_str(var_get<T>(src), mod, dst);
}

void double_to_str(double v, const char* format, int mod, ZVVar* dst) {
    char text[40];
    int n = std::snprintf(text, sizeof text, format, v);
    set_number_text(dst, text, static_cast<uint32_t>(n), mod);
}

// Keeps the bytes of the first m characters when the text has m bytes or
// more; a cut records warning 963, or raises it when cutting is off.
void fit_text(ZVVar* dst, const char* text, uint32_t n, int m) {
    if (m > 0 && n >= static_cast<uint32_t>(m)) {
        uint32_t keep = str_nclen(text, n, static_cast<uint32_t>(m));
        if (keep < n) {
            if (!g_str_trunc_warning) rk_throw(LV_ERROR, ERR_STR_TRUNC);
            SetErr(LV_NOTICE, ERR_STR_TRUNC);
            n = keep;
        }
    }
    var_set_bytes(dst, text, n);
}

// A NULL source gives a NULL result.
bool null_to_null(const ZVVar* src, ZVVar* dst) {
    if (!var_is_null(src)) return false;
    var_set_null(dst);
    return true;
}

// The length of the text up to its first zero byte.
uint32_t text_end(const char* s, uint32_t n) {
    const void* z = std::memchr(s, 0, n);
    return z ? static_cast<uint32_t>(static_cast<const char*>(z) - s) : n;
}

const MethodParam p_clob[] = {{"CLOB", nullptr}};
const MethodParam p_char[] = {{"CHAR", nullptr}};

// ATOL names the function of this file, not the conversion of the same name.
constexpr OpFn atol_fn = str_to_i4;

Method nchar_conv_methods[5] = {
    {"POINT", "POINT", 1, p_char, str_to_point, 0},
    {"BOX", "BOX", 1, p_char, str_to_box, 0},
    {"TO_CHAR", "CHAR", 1, p_clob, clob_to_nstr, 0},
    {"ATOL", "BIGINT", 1, p_char, atol_fn, 0},
    {"ATOF", "DOUBLE", 1, p_char, str_to_r4, 0},
};

}  // namespace

void i1_to_str(ZVVar* src, int mod, ZVVar* dst) { int_cell_to_str<int8_t>(src, mod, dst); }
void i2_to_str(ZVVar* src, int mod, ZVVar* dst) { int_cell_to_str<int16_t>(src, mod, dst); }
void i4_to_str(ZVVar* src, int mod, ZVVar* dst) { int_cell_to_str<int32_t>(src, mod, dst); }
void i8_to_str(ZVVar* src, int mod, ZVVar* dst) { int_cell_to_str<int64_t>(src, mod, dst); }

void num_to_str(ZVVar* src, int mod, ZVVar* dst) {
    if (null_to_null(src, dst)) return;
    char text[NUMERIC_STR_SIZE];
    int n = numeric2str(reinterpret_cast<const Decimal*>(var_data(src)), static_cast<int32_t>(var_len(src)), text);
    set_number_text(dst, text, static_cast<uint32_t>(n), mod);
}

void r4_to_str(ZVVar* src, int mod, ZVVar* dst) {
    if (null_to_null(src, dst)) return;
    double_to_str(static_cast<double>(var_get<float>(src)), "%.8g", mod, dst);
}

void r8_to_str(ZVVar* src, int mod, ZVVar* dst) {
    if (null_to_null(src, dst)) return;
    double_to_str(var_get<double>(src), "%.16g", mod, dst);
}

void bin_to_str(ZVVar* src, int mod, ZVVar* dst) {
    if (null_to_null(src, dst)) return;
    fit_text(dst, var_data(src), var_len(src), mod);
}

// Trailing blanks and zero bytes are dropped before the text is fitted.
// The source cell is left as it is.
void str_to_str(ZVVar* src, int mod, ZVVar* dst) {
    if (null_to_null(src, dst)) return;
    const char* text = var_data(src);
    uint32_t n = var_len(src);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == 0)) --n;
    fit_text(dst, text, n, mod);
}

void clob_to_nstr(ZVVar* args, ZVVar* result) {
    const Blob* h = lob_handle(&args[0]);
    if (!h || !lob_readable(h)) {
        var_set_null(result);
        return;
    }
    lob_load(h, result);
}

void str_to_i4(ZVVar* args, ZVVar* result) {
    if (null_to_null(&args[0], result)) return;
    const char* s = var_data(&args[0]);
    int32_t status = DEC_OK;
    int64_t v = str2i8(s, static_cast<int32_t>(text_end(s, var_len(&args[0]))), &status);
    if (status == DEC_OVERFLOW) rk_throw(LV_ERROR, ERR_DATA_LEN);
    if (status != DEC_OK) rk_throw(LV_ERROR, ERR_DATA_FORMAT, 0);
    var_set<int64_t>(result, v);
}

void str_to_r4(ZVVar* args, ZVVar* result) {
    if (null_to_null(&args[0], result)) return;
    // The text up to its first zero byte, terminated for strtod.
    const char* s = var_data(&args[0]);
    uint32_t n = text_end(s, var_len(&args[0]));
    char small[64];
    char* text = n < sizeof small ? small : static_cast<char*>(mc_alloc(curr_mem(), n + 1));
    std::memcpy(text, s, n);
    text[n] = 0;
    double v = std::strtod(text, nullptr);
    if (text != small) mc_free(curr_mem(), text);
    // A number past the range, or a word for an infinity or NaN, is no
    // value to keep.
    if (!std::isfinite(v)) rk_throw(LV_ERROR, ERR_DATA_LEN);
    var_set<double>(result, v);
}

namespace {

// N comma-separated numbers of the text as N DOUBLEs; a box's corners
// must be in order.
template <int N>
void str_to_coords(ZVVar* args, ZVVar* result) {
    if (null_to_null(&args[0], result)) return;
    double xs[N];
    spatial_read_text(&args[0], xs, N);
    if constexpr (N == 4) check_box(GeoBox{xs[0], xs[1], xs[2], xs[3]});
    std::memcpy(var_room(result, sizeof xs), xs, sizeof xs);
    var_set_in_buf(result, sizeof xs);
}

}  // namespace

void str_to_point(ZVVar* args, ZVVar* result) { str_to_coords<2>(args, result); }
void str_to_box(ZVVar* args, ZVVar* result) { str_to_coords<4>(args, result); }

TypeRows get_nchar_conv_rows() { return TypeRows{nullptr, 0, nchar_conv_methods, 5, nullptr, 0}; }

}  // namespace zv::types
