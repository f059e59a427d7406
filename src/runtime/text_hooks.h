// Text conversions between a character set and UTF-8 that the error and log
// code needs from the character-set layer, which registers them at start-up.
// Each returns the converted text with a terminating zero in a block of the
// current memory context (the caller frees it with mc_free) and its length
// in *out_len, or null when the text is used as it stands: the sets are
// equal, the set is null, or no conversion is registered yet.
#pragma once

#include <cstddef>
#include <cstdint>

struct CharSet;

using TextConvFn = char* (*)(const CharSet* cs, const char* text, uint32_t len, uint32_t* out_len);

extern TextConvFn g_cs_to_utf8;  // from cs to UTF-8
extern TextConvFn g_utf8_to_cs;  // from UTF-8 to cs

// The conversion of the logs: from cs to UTF-8 into out (cap bytes), never
// raising and allocating nothing; what does not convert becomes '?', and the
// result ends on a character boundary (a character cut by the end of the
// text or of out is left out). Returns the bytes written, *used (when given)
// the bytes of text taken.
using LogConvFn = size_t (*)(const CharSet* cs, const char* text, size_t len, char* out, size_t cap, size_t* used);
extern LogConvFn g_cs_to_utf8_log;

// Through g_cs_to_utf8_log; the bytes as they are (cut to cap) while none is
// registered or when cs is null.
size_t log_text_utf8(const CharSet* cs, const char* text, size_t len, char* out, size_t cap, size_t* used = nullptr);
