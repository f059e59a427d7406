// The GUID type.
#include "types/type_guid.h"

#include <cstring>

#include "runtime/error.h"
#include "runtime/upcall.h"
#include "types/type_buf.h"

namespace zv::types {

namespace {

// Prints, parses, compares and generates 16-byte identifiers. Text is produced by write_compact(),
// which starts at byte 15, and str2guid() fills the bytes in the same order, so the two are
// inverses. The wire form adds hyphens, while UPPER, LOWER and the conversion to CHAR give 32 bare
// digits. Functions that build a value ask for room in the result, fill it and only then set its
// length.
constexpr char UPPER_DIGITS[] = "0123456789ABCDEF";
constexpr char LOWER_DIGITS[] = "0123456789abcdef";

const uint8_t* guid_bytes(const ZVVar* v) { return reinterpret_cast<const uint8_t*>(var_data(v)); }

// The 32-digit compact form, bytes 15 down to 0.
void write_compact(const uint8_t* g, const char* digits, char* out) {
    // The high half of each byte comes first, so 0xA3 in byte 15 starts the text with "A3".
    // Exactly 32 characters are written with no terminator, so out must hold that many.
    for (int i = 15, k = 0; i >= 0; --i) {
        out[k++] = digits[g[i] >> 4];
        out[k++] = digits[g[i] & 0x0F];
    }
}

void guid_text(ZVVar* args, ZVVar* result, const char* digits) {
    if (var_is_null(&args[0])) {
        var_set_null(result);
        return;
    }
    char* p = var_room(result, 36);
    write_compact(guid_bytes(&args[0]), digits, p);
    // The length set here is what counts: 32 digits, fewer than the room asked for.
    var_set_in_buf(result, 32);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // A hyphen gives -1 as well, so str2guid() must skip hyphens before it asks.
    return -1;
}

uint64_t load_le64(const uint8_t* p) {
    uint64_t v = 0;
    // Byte 7 is shifted in first and ends up highest: 01 02 and six zeros give 0x0201, whatever
    // the machine's byte order.
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

const MethodParam p_guid[] = {{"GUID", nullptr}};

}  // namespace

TType* make_type_guid() {
    return new_type("GUID", TypeID::Guid, GUID_LEN, guid_cmp, guid_output);
}

void guid_output(ZVVar* v, DBC* session) {
    if (var_is_null(v)) {
        // NULL goes out as length 0 with no bytes after it, which a real value, with length 36,
        // cannot be mistaken for.
        dbc_send_u32(session, 0);
        return;
    }
    char compact[32];
    write_compact(guid_bytes(v), UPPER_DIGITS, compact);
    // Groups of 8, 4, 4, 4 and 12 digits joined by hyphens.
    char text[36];
    // The groups add up to 32 digits, and four hyphens fill text to 36. After the second group, in
    // is 12 and out is 13.
    const int groups[] = {8, 4, 4, 4, 12};
    int in = 0, out = 0;
    for (int g = 0; g < 5; ++g) {
        if (g) text[out++] = '-';
        std::memcpy(text + out, compact + in, groups[g]);
        in += groups[g];
        out += groups[g];
    }
    dbc_send_u32(session, 36);
    dbc_send(session, text, 36);
}

int guid_cmp(const void* a, int, const void* b, int) {
    // A null pointer sorts after a value, and two null pointers are equal. The lengths are
    // ignored, so both operands must have 16 readable bytes.
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    // Bytes 0 to 7 decide first, although the text starts with byte 15, so this order is not the
    // alphabetical order of the text forms.
    for (int half = 0; half < 2; ++half) {
        uint64_t u = load_le64(x + 8 * half), w = load_le64(y + 8 * half);
        if (u != w) return u > w ? 1 : -1;
    }
    return 0;
}

void guid_e_cmp(ZVVar* args, ZVVar* result) { bytes_e_cmp(args, result); }

void guid_ne_cmp(ZVVar* args, ZVVar* result) {
    guid_e_cmp(args, result);
    uint8_t t = var_truth(result);
    // Only a definite answer is inverted; an unknown one stays as guid_e_cmp() left it.
    if (t != BOOL_UNKNOWN) var_set_cmp(result, t == BOOL_TRUE ? BOOL_FALSE : BOOL_TRUE);
}

void guid_upper(ZVVar* args, ZVVar* result) { guid_text(args, result, UPPER_DIGITS); }

void guid_lower(ZVVar* args, ZVVar* result) { guid_text(args, result, LOWER_DIGITS); }

void get_sys_guid(ZVVar*, ZVVar* result) {
    // Without the catalog there is no identifier generator.
    if (!g_catalog_up.alloc_guid) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    // The generator writes directly into the result's buffer, so the room must be reserved before
    // the call.
    auto* p = reinterpret_cast<uint8_t*>(var_room(result, GUID_LEN));
    g_catalog_up.alloc_guid(p);
    var_set_in_buf(result, GUID_LEN);
}

void guid2str(ZVVar* src, int, ZVVar* dst) { guid_upper(src, dst); }

// Hyphens are skipped wherever they stand; the text must hold exactly 32
// hexadecimal digits, so that every byte of the value comes from the text.
void str2guid(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) {
        var_set_null(dst);
        return;
    }
    // The value is assembled in a local array, so malformed text raises before dst is touched.
    uint8_t g[GUID_LEN] = {};
    const char* s = var_data(src);
    uint32_t n = var_len(src);
    int k = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (s[i] == '-') continue;
        int d = hex_value(s[i]);
        // The test for k == 32 also guards the index below: a 33rd digit would address g[-1]. The
        // error carries the position of the offending byte.
        if (d < 0 || k == 32) rk_throw(LV_ERROR, ERR_DATA_FORMAT, static_cast<int64_t>(i));
        // Digits 0 and 1 go to byte 15, digits 30 and 31 to byte 0. The even digit sets the high
        // half and the odd one is merged into it.
        uint8_t& byte = g[15 - k / 2];
        byte = k % 2 == 0 ? static_cast<uint8_t>(d << 4) : static_cast<uint8_t>(byte | d);
        ++k;
    }
    if (k != 32) rk_throw(LV_ERROR, ERR_DATA_FORMAT, 0);
    std::memcpy(var_room(dst, GUID_LEN), g, GUID_LEN);
    var_set_in_buf(dst, GUID_LEN);
}

void bin_to_guid(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) {
        var_set_null(dst);
        return;
    }
    // Exactly 16 bytes are required and they are not reordered, so the last byte of the BINARY
    // becomes the first pair of digits in the text.
    if (var_len(src) != GUID_LEN) rk_throw(LV_ERROR, ERR_DATA_FORMAT, 0);
    var_share(dst, src);
}

namespace {

// Each row names itself as its form for swapped operands and the other row as its negation.
Operator guid_operators[2] = {
    {"=", "GUID", "GUID", "BOOLEAN", {}, &guid_operators[0], &guid_operators[1], guid_e_cmp, 0, 0},
    {"<>", "GUID", "GUID", "BOOLEAN", {}, &guid_operators[1], &guid_operators[0], guid_ne_cmp, 0, 0},
};

Method guid_methods[3] = {
    {"SYS_GUID", "GUID", 0, nullptr, get_sys_guid, 0},
    {"LOWER", "CHAR", 1, p_guid, guid_lower, 0},
    {"UPPER", "CHAR", 1, p_guid, guid_upper, 0},
};

}  // namespace

// The counts are written by hand and must follow the array sizes; there are no aggregates.
TypeRows get_guid_rows() { return TypeRows{guid_operators, 2, guid_methods, 3, nullptr, 0}; }

}  // namespace zv::types
