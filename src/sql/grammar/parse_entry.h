// The entries through which SQL text becomes raw statements: parse_request
// for a client request (the session's character set and dialect) and
// parse_str for texts the server keeps itself (always UTF-8). Both return the
// statements in text order, empty ones left out, as records in the thread's
// current memory context. A syntax error raises ERR_PARSE (level 11) with
// the pending parse errors explaining it; a lexical error raises its own row.
#pragma once

#include <string_view>

#include "sql/ns.h"

namespace zv::runtime { struct DBC; }
namespace zv::runtime { struct List; }
namespace zv::runtime { struct Node; }

namespace zv::sql {

// Dialect numbers: 1 selects TSQL, every other value the default dialect.
constexpr int DIALECT_DEFAULT = 0;
constexpr int DIALECT_TSQL = 1;

// Texts are taken with their length, and a NUL must follow them (as it
// follows a C string or a std::string's data). A NUL byte inside a text is
// refused where the scan reaches it (ERR_PARSE_INFO): nothing is cut there.

// A text held in UTF-8; flag is kept in the thread's in_parse byte. On
// success the caller's pending parse errors and error position are as they
// were.
List* parse_str(std::string_view text, bool flag, int dialect);

// A client request in the session's client character set (GBK when it has
// none) and dialect. secrets, when given, receives the spans of password
// literals (64-bit cells: start offset << 32 | end offset).
List* parse_request(DBC* session, std::string_view text, List** secrets = nullptr);

// A full-text search pattern held in UTF-8, parsed alone (never spliced into
// statement text): its TextPattern record. Anything but one pattern is a
// syntax error.
Node* parse_text_pattern(const char* pattern, int dialect);

}  // namespace zv::sql
