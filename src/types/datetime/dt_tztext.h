// Text forms of the types with a time zone. A DATETIME WITH TIME ZONE is an
// instant in UTC and a zone in minutes east of it; a TIME WITH TIME ZONE a
// time of day in UTC and a zone. Their texts show the local reading (stored
// time plus zone) followed by the zone ("+08:00"; a zone of 0 or below is
// written with "-", so 0 prints as -00:00). The parsers return the local
// reading, the zone and whether the text named one; dtz_attach and
// timez_attach turn that into the stored form, with the server's zone
// (g_sys_timez) where the text named none. Status kit as dt_text.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "types/datetime/dt_text.h"

namespace zv::types {

constexpr int ZONE_MIN = -1440;
constexpr int ZONE_MAX = 1440;

// "+HH:MM" or "-HH:MM"; returns the length.
int zone_text(char* p, int zone);

// A DATETIME WITH TIME ZONE in layouts 0 to 8: the local reading, the zone
// text, then " BC" for years up to 0. buf holds DT_TEXT_SIZE bytes.
int dtz2s(int64_t instant, int16_t zone, char* buf, TimeFormat f);
// Layouts 4 to 7 and 9 (others are refused): date, optional time of day,
// optional zone, optional era BC or AD at the very end.
DtStatus dt_parse_dtz(const char* s, size_t n, TimeFormat f, int frac, int64_t* local, int16_t* zone, bool* has_zone);
// The same, raising ERR_TIME_CONST; for the analyser's literals.
struct DtzParsed {
    int64_t local;
    int16_t zone;
    bool has_zone;
};
DtzParsed str2dtz(const char* s, size_t n, TimeFormat f, int frac);
// The instant of a local reading; outside the DATETIME range: DT_RANGE.
DtStatus dtz_attach(int64_t local, int16_t zone, bool has_zone, int64_t* instant, int16_t* zone_out);

// HH:MI:SS of the local reading (reduced to the day), its fraction digits
// without trailing zeros, and the zone text.
int timez2s(int32_t ms, int16_t zone, char* buf);
// HH:MI[:SS[.fraction]] and an optional zone.
DtStatus dt_parse_timez(const char* s, size_t n, int frac, int32_t* ms, int16_t* zone, bool* has_zone);
// The same, raising ERR_TIME_CONST, as one word: bits 0 to 31 the
// milliseconds of the local reading, 32 to 47 the zone, bit 48 set when the
// text named a zone.
uint64_t str2timez(const char* s, size_t n, int frac);
// The stored milliseconds (reduced to 0 to 86399999) and zone.
void timez_attach(int32_t ms, int16_t zone, bool has_zone, int32_t* stored, int16_t* zone_out);

// A zone after a value: blanks, then '+' or '-', up to two digits of hours,
// optionally ':' and up to two digits of minutes, then blanks. *at is the
// position in s and moves past what was read; false when no sign stands
// there (nothing read) or the zone lies outside -1440 to 1440.
bool read_zone(const char* s, size_t n, size_t* at, int16_t* zone, bool* has_zone);

}  // namespace zv::types
