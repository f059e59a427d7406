// Format models: the keyword tokenizer, printing a value field by field
// (TO_CHAR with a model) and reading a text by its model (TO_DATE and
// TO_TIMESTAMPZ with a model). The keyword table and the reader keep no
// state: any number of threads format and read at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "types/datetime/dt_text.h"

namespace zv::types {

// Token ids: 1 to 45 the keywords in table order (AD, AM, BC, DAY, DD, Day,
// HH, HH24, MI, MM, MON, MONTH, Mon, Month, PM, SS, SSS ... SSSSSSSS, YY,
// YYYY, then the same in lower case), 46 a literal run, 0 the end.
constexpr int FMT_LITERAL = 46;
constexpr int FMT_TEXT_SIZE = 32;  // holds a token's text and its zero
// The next token of the model at *cursor (the model ends at end): copies its
// text into text and moves the cursor past it. Keywords are matched
// case-sensitively, the longest first; a run of characters that are neither
// letters nor digits is a literal of at most 31 characters. Returns 0 at the
// end, and also for a digit, an unknown word or a longer run, leaving the
// cursor in place.
int next_format_token(const char** cursor, const char* end, char* text);

// What a value offers to its model.
enum FmtKind { FMT_DATE, FMT_DATETIME, FMT_TIME };
struct FmtFields {
    FmtKind kind;
    int32_t year, month, day, weekday;  // astronomical year; not read for FMT_TIME
    int32_t hour, minute, second, usec;
    // Years print as years of the era (1 - y before year 1); set by the
    // time-zone types, which append the era themselves.
    bool era_years;
};

// Appends the model's text for the value to out; never raises. An unknown
// word, a digit or a literal run of more than 31 characters ends the model.
void format_model(const FmtFields& f, const char* model, size_t mlen, std::string* out);

// Reads a text by its model: each keyword reads its field (names of months
// and weekdays in any case), each literal run must stand in the text as
// written, blanks may lead and trail. Fields the model does not name are
// those of 1970-01-01 00:00:00. A model that is empty, holds an unknown word
// or does not match the text gives DT_BAD. On success *local is the
// DATETIME read. When rest is not null the text may go on after the model:
// *rest gets the offset where reading stopped (after blanks).
DtStatus dt_parse_model(const char* s, size_t n, const char* model, size_t mlen, int64_t* local, size_t* rest);

}  // namespace zv::types
