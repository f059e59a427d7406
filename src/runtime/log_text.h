// Client texts as the logs write them: in UTF-8, converted without raising
// and without allocating, so that writing a log line can never fail or
// recurse into the error path.
#pragma once

#include <cstddef>

#include "runtime/ns.h"

namespace zv::types { struct CharSet; }

namespace zv::runtime {

using zv::types::CharSet;

// From cs to UTF-8 into out (cap bytes) through the types layer's
// cs_to_utf8_log upcall: what does not convert becomes '?', and the result
// ends on a character boundary. The bytes as they are (cut to cap) while
// that layer is not bound or when cs is null. Returns the bytes written,
// *used (when given) the bytes of text taken.
size_t log_text_utf8(const CharSet* cs, const char* text, size_t len, char* out, size_t cap, size_t* used = nullptr);

}  // namespace zv::runtime
