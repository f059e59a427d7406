// The BINARY type.
#include "types/type_binary.h"

#include "runtime/base64.h"
#include "runtime/error.h"
#include "runtime/md5.h"
#include "types/type_buf.h"

namespace zv::types {

namespace {

// Two hexadecimal digits per byte, high nibble first.
void binary_hex(ZVVar* args, ZVVar* result, const char* digits) {
    if (var_is_null(&args[0])) {
        var_set_null(result);
        return;
    }
    uint32_t n = var_len(&args[0]);
    // The limit is halved instead of n being doubled, so the test itself cannot overflow, and
    // every 2 * n below it fits.
    if (n > VAR_MAX_LEN / 2) rk_throw(LV_ERROR, ERR_DATA_LEN);
    const auto* b = reinterpret_cast<const uint8_t*>(var_data(&args[0]));
    char small[8];
    // Up to 4 bytes give at most 8 digits, which are built on the stack and then handed over by
    // SetStrVar. Longer values are written straight into the result's own room, so no second copy
    // is made.
    char* out = 2 * n <= 8 ? small : var_room(result, 2 * n);
    for (uint32_t i = 0; i < n; ++i) {
        // The byte 0x3A becomes '3' from the high nibble and then 'A' or 'a' from the low one,
        // depending on the digit table passed in.
        out[2 * i] = digits[b[i] >> 4];
        out[2 * i + 1] = digits[b[i] & 0x0F];
    }
    if (out == small) {
        SetStrVar(result, small, 2 * n);
    } else {
        var_set_in_buf(result, 2 * n);
    }
}

const MethodParam p_binary[] = {{"BINARY", nullptr}};
const MethodParam p_char[] = {{"CHAR", nullptr}};

}  // namespace

TType* make_type_binary() {
    // The size is -1 because values vary in length, and the null pointer stands where other types
    // pass their compare function.
    return new_type("BINARY", TypeID::Binary, -1, nullptr, binary_output);
}

// The empty value goes out as length 0, like NULL: clients decode it so.
void binary_output(ZVVar* v, DBC* session) {
    uint32_t n = var_is_null(v) ? 0 : var_len(v);
    dbc_send_u32(session, n);
    if (n) dbc_send(session, var_data(v), n);
}

void binary_upper(ZVVar* args, ZVVar* result) { binary_hex(args, result, "0123456789ABCDEF"); }

void binary_lower(ZVVar* args, ZVVar* result) { binary_hex(args, result, "0123456789abcdef"); }

void base64_encode_func(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0])) {
        var_set_null(result);
        return;
    }
    uint32_t n = var_len(&args[0]);
    // Each started group of 3 bytes takes 4 characters: 4 bytes make 2 groups and 8 characters.
    // The value is used only after the length test below.
    uint32_t text_len = 4 * ((n + 2) / 3);
    // With q = VAR_MAX_LEN / 4, n is at most 3q - 3, which makes q - 1 groups and 4q - 4
    // characters. That leaves space for the extra zero byte within VAR_MAX_LEN.
    if (n > VAR_MAX_LEN / 4 * 3 - 3) rk_throw(LV_ERROR, ERR_DATA_LEN);
    // The text and the encoder's zero byte.
    char* out = var_room(result, text_len + 1);
    base64_encode(reinterpret_cast<const uint8_t*>(var_data(&args[0])), static_cast<int32_t>(n),
                  reinterpret_cast<uint8_t*>(out));
    text_done(result, out, text_len);
}

// A malformed text gives an empty BINARY.
void base64_decode_func(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0])) {
        var_set_null(result);
        return;
    }
    uint32_t n = var_len(&args[0]);
    // Reserves 3 bytes for each started group of 4 characters, plus one: 5 characters reserve 7
    // bytes.
    char* out = var_room(result, 3 * ((n + 3) / 4) + 1);
    int32_t got = base64_decode(reinterpret_cast<const uint8_t*>(var_data(&args[0])), static_cast<int32_t>(n),
                                reinterpret_cast<uint8_t*>(out));
    // The length comes from the decoder's count, not from the room reserved, because padding
    // shortens the result: "QQ==" reserves 4 bytes but decodes to one.
    text_done(result, out, static_cast<uint32_t>(got));
}

void binary_e_cmp(ZVVar* args, ZVVar* result) { bytes_e_cmp(args, result); }

void binary_md5_func(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0])) {
        var_set_null(result);
        return;
    }
    // The digest is the 16 raw bytes, not hexadecimal text; LOWER or UPPER turns it into 32
    // digits.
    auto* out = reinterpret_cast<uint8_t*>(var_room(result, 16));
    str_md5(reinterpret_cast<const uint8_t*>(var_data(&args[0])), var_len(&args[0]), out);
    var_set_in_buf(result, 16);
}

namespace {

Method binary_methods[5] = {
    {"LOWER", "CHAR", 1, p_binary, binary_lower, 0},
    {"UPPER", "CHAR", 1, p_binary, binary_upper, 0},
    {"BASE64_ENCODE", "CHAR", 1, p_binary, base64_encode_func, 0},
    {"BASE64_DECODE", "BINARY", 1, p_char, base64_decode_func, 0},
    {"MD5", "BINARY", 1, p_binary, binary_md5_func, 0},
};

}  // namespace

// The 5 is written by hand and must stay equal to the size of binary_methods. There are no
// operator or aggregate rows.
TypeRows get_binary_rows() { return TypeRows{nullptr, 0, binary_methods, 5, nullptr, 0}; }

}  // namespace zv::types
