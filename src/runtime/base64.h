// Base64 text encoding of binary data with the standard alphabet and "="
// padding, no line breaks. Used for large-object references and ROWIDs sent
// to clients and by the BASE64 functions.
#pragma once

#include <cstdint>

#include "runtime/ns.h"

namespace zv::runtime {

inline constexpr char base64_table[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Largest input the encoders take: its text length still fits in an i32.
constexpr int32_t BASE64_MAX_INPUT = 1610612733;

// Writes the text of n bytes and a zero byte to out (4 * ceil(n / 3) + 1
// bytes); returns the text length. n above BASE64_MAX_INPUT raises row 73.
int32_t base64_encode(const uint8_t* data, int32_t n, uint8_t* out);
// The same into a new zero-terminated text of the current memory context;
// length (when not null) receives its length.
uint8_t* base64_encode(const uint8_t* data, int32_t n, int32_t* length);

// Decodes up to n characters of text (or up to its first zero byte) into
// out, which needs room for the bytes and a zero byte after them; characters
// outside the alphabet are skipped and the first "=" ends the text. Returns
// the byte count, 0 for a malformed text ("=" at the start of a group or
// after its first character).
int32_t base64_decode(const uint8_t* text, int32_t n, uint8_t* out);
// The same into a new buffer of the current memory context; null for a
// malformed text. length (when not null) receives the byte count.
uint8_t* base64_decode(const uint8_t* text, int32_t n, int32_t* length);

}  // namespace zv::runtime
