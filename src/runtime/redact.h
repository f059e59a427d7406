// Hiding secrets in SQL text before it reaches a log or a trace: the token
// after IDENTIFIED BY and the value after PASSWORD (with or without '=')
// are replaced by *** in their own quotes, whatever the case of the words,
// the quoting ('' and "" escapes included) and the white space or comments
// between them. A quote left open hides the rest of the text.
#pragma once

#include <cstddef>

// Receives the redacted text piece by piece.
using RedactSink = void (*)(void* ctx, const char* bytes, size_t len);

void redact_sql(const char* text, size_t len, RedactSink sink, void* ctx);

// The same into a buffer of size bytes (always terminated); returns the
// length written, cut at size - 1.
size_t redact_sql_to(const char* text, size_t len, char* out, size_t size);
