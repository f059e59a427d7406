// Hiding secrets in SQL text before it reaches a log or a trace. In a
// statement where the word PASSWORD or IDENTIFIED appears outside literals
// and comments, every string literal is written as *** in its own quotes,
// and so is the bare token after IDENTIFIED [WITH plugin] BY or PASSWORD
// [=, :=, TO, (], whatever the case of the words, the escapes in the
// literals (doubled quotes or backslashes) and the white space or comments
// between them. A quote left open hides the rest of the text.
#pragma once

#include <cstddef>

#include "runtime/ns.h"

namespace zv::runtime {

// Receives the redacted text piece by piece.
using RedactSink = void (*)(void* ctx, const char* bytes, size_t len);

void redact_sql(const char* text, size_t len, RedactSink sink, void* ctx);

// The same into a buffer of size bytes (always terminated); returns the
// length written, cut at size - 1.
size_t redact_sql_to(const char* text, size_t len, char* out, size_t size);

// The text of a request that did not parse, whose password clauses cannot
// be told (a keyword may be misspelt, a clause cut short): every string
// literal is written as *** in its own quotes, and in a statement where the
// word IDENTIFIED, PASSWORD or REPLACE appears outside literals and
// comments, everything after the first of them but blanks and the ';' that
// ends the statement is written as ***.
void redact_unparsed_sql(const char* text, size_t len, RedactSink sink, void* ctx);
// The same into a buffer, as redact_sql_to.
size_t redact_unparsed_sql_to(const char* text, size_t len, char* out, size_t size);

}  // namespace zv::runtime
