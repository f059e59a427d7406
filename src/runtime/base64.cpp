// Base64 encoding and decoding.
#include "runtime/base64.h"

#include "runtime/mem.h"

namespace {

const char base64_table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes into out and writes a zero byte after the bytes; -1 for a
// malformed text.
int32_t decode(const uint8_t* text, int32_t n, uint8_t* out) {
    uint32_t bits = 0;
    int nbits = 0;
    int in_group = 0;  // characters taken in the current group of four
    int32_t k = 0;
    for (int32_t i = 0; i < n && text[i]; ++i) {
        if (text[i] == '=') {
            if (in_group < 2) {
                out[0] = 0;
                return -1;
            }
            break;
        }
        int s = sextet(text[i]);
        if (s < 0) continue;
        bits = bits << 6 | static_cast<uint32_t>(s);
        nbits += 6;
        in_group = (in_group + 1) % 4;
        if (nbits >= 8) {
            nbits -= 8;
            out[k++] = static_cast<uint8_t>(bits >> nbits);
            bits &= (1u << nbits) - 1;
        }
    }
    out[k] = 0;
    return k;
}

}  // namespace

int32_t base64_encode(const uint8_t* data, int32_t n, uint8_t* out) {
    int32_t k = 0;
    int32_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t w = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out[k++] = base64_table[w >> 18];
        out[k++] = base64_table[(w >> 12) & 63];
        out[k++] = base64_table[(w >> 6) & 63];
        out[k++] = base64_table[w & 63];
    }
    if (n - i == 1) {
        out[k++] = base64_table[data[i] >> 2];
        out[k++] = base64_table[(data[i] & 3) << 4];
        out[k++] = '=';
        out[k++] = '=';
    } else if (n - i == 2) {
        uint32_t w = uint32_t(data[i]) << 8 | data[i + 1];
        out[k++] = base64_table[w >> 10];
        out[k++] = base64_table[(w >> 4) & 63];
        out[k++] = base64_table[(w & 15) << 2];
        out[k++] = '=';
    }
    out[k] = 0;
    return k;
}

uint8_t* base64_encode(const uint8_t* data, int32_t n, int32_t* length_out) {
    if (n < 0) n = 0;
    uint32_t size = 4 * (static_cast<uint32_t>(n) / 3 + 1) + 1;
    auto* out = static_cast<uint8_t*>(mc_alloc(curr_mem(), size));
    int32_t len = base64_encode(data, n, out);
    if (length_out) *length_out = len;
    return out;
}

int32_t base64_decode(const uint8_t* text, int32_t n, uint8_t* out) {
    int32_t k = decode(text, n, out);
    return k < 0 ? 0 : k;
}

uint8_t* base64_decode(const uint8_t* text, int32_t n, int32_t* length_out) {
    if (n < 0) n = 0;
    uint32_t size = 3 * ((static_cast<uint32_t>(n) + 3) / 4) + 1;
    if (size < 4) size = 4;
    auto* out = static_cast<uint8_t*>(mc_alloc(curr_mem(), size));
    int32_t len = decode(text, n, out);
    if (length_out) *length_out = len < 0 ? 0 : len;
    if (len < 0) {
        mc_free(curr_mem(), out);
        return nullptr;
    }
    return out;
}
