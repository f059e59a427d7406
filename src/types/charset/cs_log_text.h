// Text for the logs: conversion of a client's text to UTF-8 that cannot
// fail. A log line is written while an error is being reported, and a
// conversion that raised there would report again, and again.
#pragma once

#include <cstddef>

#include "types/ns.h"

namespace zv::types {

struct CharSet;

// Converts text in cs to UTF-8 into out (cap bytes). Never raises and
// allocates nothing: a byte sequence that is no character of cs, or a
// character UTF-8 cannot hold, is written as '?'; a character cut by the end
// of the text, or one that no longer fits in out, ends the conversion, so
// the result always ends on a character boundary. Returns the bytes written;
// *used (when given) gets the bytes of text taken. A null cs copies the bytes.
size_t cs_to_utf8_for_log(const CharSet* cs, const char* text, size_t len, char* out, size_t cap, size_t* used);

}  // namespace zv::types
