// Base64 encoding and decoding.
#include "runtime/base64.h"

#include "runtime/error.h"
#include "runtime/mem.h"

namespace zv::runtime {

namespace {

// The 6-bit value of each character, -1 for characters outside the alphabet.
struct DecodeTable {
    int8_t v[256];
    constexpr DecodeTable() : v{} {
        for (int i = 0; i < 256; ++i) v[i] = -1;
        // The cast to unsigned char keeps the index non-negative where char is signed. "=" stays
        // -1, so the decoder has to test for it before the lookup.
        for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(base64_table[i])] = static_cast<int8_t>(i);
    }
};

constexpr DecodeTable decode_table;

void check_input(int32_t n) {
    // At the limit, 1610612733 / 3 = 536870911 groups give 2147483644 characters; one byte more
    // would need 2147483648, past INT32_MAX.
    if (n > BASE64_MAX_INPUT) rk_throw(LV_ERROR, ERR_DATA_LEN);
}

// Decodes into out; -1 for a malformed text.
int32_t decode_into(const uint8_t* text, int32_t n, uint8_t* out) {
    uint32_t bits = 0;
    int nbits = 0;
    int in_group = 0;  // characters of the current four-character group
    int32_t count = 0;
    for (int32_t i = 0; i < n && text[i]; ++i) {
        uint8_t c = text[i];
        // "=" is legal only after two or three characters of a group: "QQ==" passes, while "QUJD="
        // fails although its three bytes are already in out.
        if (c == '=') {
            if (in_group < 2) return -1;
            break;
        }
        int8_t v = decode_table.v[c];
        // A skipped character leaves in_group alone, so line breaks inside a group do no harm.
        if (v < 0) continue;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        nbits += 6;
        in_group = (in_group + 1) % 4;
        if (nbits >= 8) {
            nbits -= 8;
            // The cast drops bits already written. For "QQ", 12 bits are held after the second Q;
            // shifting by 4 gives 0x41, and the 4 left over are never output.
            out[count++] = static_cast<uint8_t>(bits >> nbits);
        }
    }
    out[count] = 0;
    return count;
}

}  // namespace

int32_t base64_encode(const uint8_t* data, int32_t n, uint8_t* out) {
    check_input(n);
    int32_t len = 0;
    int32_t i = 0;
    for (; i + 2 < n; i += 3) {
        uint32_t g = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
        out[len++] = base64_table[g >> 18];
        out[len++] = base64_table[(g >> 12) & 63];
        out[len++] = base64_table[(g >> 6) & 63];
        out[len++] = base64_table[g & 63];
    }
    if (i < n) {
        // One or two bytes remain, and missing ones count as zero: 0x41 alone becomes 0x410000,
        // giving "QQ==".
        uint32_t g = uint32_t{data[i]} << 16 | (i + 1 < n ? uint32_t{data[i + 1]} << 8 : 0);
        out[len++] = base64_table[g >> 18];
        out[len++] = base64_table[(g >> 12) & 63];
        out[len++] = i + 1 < n ? base64_table[(g >> 6) & 63] : '=';
        out[len++] = '=';
    }
    out[len] = 0;
    return len;
}

uint8_t* base64_encode(const uint8_t* data, int32_t n, int32_t* length) {
    if (n < 0) n = 0;
    check_input(n);
    // Unsigned arithmetic holds the largest size, 2147483649. When n is a multiple of 3, four
    // bytes stay spare.
    uint32_t size = 4 * (static_cast<uint32_t>(n) / 3 + 1) + 1;
    auto* out = static_cast<uint8_t*>(mc_alloc(curr_mem(), size));
    int32_t len = base64_encode(data, n, out);
    if (length) *length = len;
    return out;
}

int32_t base64_decode(const uint8_t* text, int32_t n, uint8_t* out) {
    int32_t count = decode_into(text, n, out);
    if (count < 0) {
        // Bytes may have been written before the error, so out is reset to an empty text.
        out[0] = 0;
        return 0;
    }
    return count;
}

uint8_t* base64_decode(const uint8_t* text, int32_t n, int32_t* length) {
    if (n < 0) n = 0;
    // Four characters yield at most three bytes, so rounding n up to whole groups also covers
    // unpadded text.
    uint32_t size = 3 * ((static_cast<uint32_t>(n) + 3) / 4) + 1;
    auto* out = static_cast<uint8_t*>(mc_alloc(curr_mem(), size));
    int32_t count = decode_into(text, n, out);
    if (count < 0) {
        mc_free_owned(out);
        return nullptr;
    }
    if (length) *length = count;
    return out;
}

}  // namespace zv::runtime
