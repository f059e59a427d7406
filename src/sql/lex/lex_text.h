// Converted texts that a parse keeps in its records: a new buffer made by
// the conversion stays with the statement's memory context and is released
// with it, like every other text of the parse.
#pragma once

#include "types/charset/cs_convert.h"

inline char* kept(ConvText c) {
    c.take();
    return const_cast<char*>(c.text);
}
