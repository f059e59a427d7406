// Base64 text of binary data: the standard alphabet with "=" padding and no
// line breaks. Used for large-object references and ROWIDs sent to clients
// and by the BASE64 functions.
#pragma once

#include <cstdint>

// Writes the text of n bytes and a zero byte to out (4 * ceil(n / 3) + 1
// bytes of room); returns the text's length.
int32_t base64_encode(const uint8_t* data, int32_t n, uint8_t* out);
// The text in a new zero-terminated block of the current memory context.
uint8_t* base64_encode(const uint8_t* data, int32_t n, int32_t* length_out);

// Decodes up to n characters or to the first zero byte: characters outside
// the alphabet are skipped, the first "=" ends the text. Writes the bytes
// and a zero byte to out (3 * ceil(n / 4) + 1 bytes of room); returns their
// number, 0 for a malformed text ("=" at the start of a group or after its
// first character).
int32_t base64_decode(const uint8_t* text, int32_t n, uint8_t* out);
// The bytes in a new block of the current memory context, or null for a
// malformed text.
uint8_t* base64_decode(const uint8_t* text, int32_t n, int32_t* length_out);
