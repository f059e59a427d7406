// Listings of the operator and function registries, one row per registry
// row in registry order: the SHOW OPERATORS and SHOW METHODS replies, and
// the joined parameter text that the listings of functions show.
//
// Thread safety: the registries are read-only once prepared; the senders
// write only to the given session, from its own thread.
#pragma once

#include "catalog/ns.h"
#include "types/type_var.h"

namespace zv::catalog {

constexpr int MTHD_PARAMS_TEXT_MAX = 63;

// The parameter type names of m joined with ",", at most 63 characters: a
// name is appended only while it fits (its length plus the text so far
// plus 2 stays below 64; one that does not is skipped and the next tried),
// and each appended name that has a successor is followed by ",". Writes a
// NUL-terminated text into out.
void method_params_text(const Method* m, char out[MTHD_PARAMS_TEXT_MAX + 1]);

// The SHOW OPERATORS and SHOW METHODS replies: the field description (five
// columns), then one row message per registry row. Texts go in the
// session's character set, an empty text as length 0 (NULL). After every
// 200th row the output is flushed and, when the client has sent something,
// one byte is read: the cancel byte "." ends the listing there. The end of
// the reply is the caller's; a failing send unwinds through the session's
// frame.
void send_operator_info(DBC* session);
void send_method_info(DBC* session);

}  // namespace zv::catalog
