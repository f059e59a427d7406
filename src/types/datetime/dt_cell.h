// Internal to the date and time type files: the cell conventions they share
// (NULL in gives NULL out, CHAR results in the result's owned buffer), the
// unit words of TRUNC and ROUND, the weekday names of NEXT_DAY, checked day
// counts and the calendar steps by months.
#pragma once

#include <cstdint>
#include <string_view>

#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_format.h"
#include "types/type_var.h"

namespace zv::types {

namespace dtcell {

// True, with the result set to NULL, when one of the first n arguments is NULL.
inline bool null_in(ZVVar* args, int n, ZVVar* r) {
    for (int i = 0; i < n; ++i) {
        if (var_is_null(&args[i])) {
            var_set_null(r);
            return true;
        }
    }
    return false;
}

inline std::string_view text_of(const ZVVar* c) { return {var_data(c), var_len(c)}; }

// A CHAR result: the text and a zero byte in the result's owned buffer (at
// least 32 bytes, reused when large enough); the length excludes the zero.
void set_char(ZVVar* r, const char* s, size_t n);
// TO_CHAR with a model: the model cell may be NULL, read as empty.
void set_model_text(ZVVar* r, const FmtFields& f, const ZVVar* model, std::string_view suffix = {});

// The unit of TRUNC and ROUND, read case-insensitively: MI and MINUTE the
// minute, else the first letter: Y year, M month, D day, H hour, S second.
enum Unit { U_YEAR, U_MONTH, U_DAY, U_HOUR, U_MINUTE, U_SECOND, U_OTHER };
Unit unit_of(const ZVVar* c);
// Error 387 naming the unit text.
[[noreturn]] void raise_unit(const ZVVar* c);

// The weekday (0 Sunday) that NEXT_DAY names, or -1 (the result is NULL):
// 1 to 7 as a number; as a name the English names and abbreviations in any
// case, or the Chinese names.
int weekday_of_number(int32_t n);
int weekday_of_name(const ZVVar* c);
// Days from a weekday to the next target weekday: 1 to 7.
inline int days_to_weekday(int from, int target) { return target > from ? target - from : target - from + 7; }

// A number of days as microseconds; NaN or more than 36500000 days either
// way raises ERR_DATA_LEN.
int64_t days_to_usec(double days);
// Raises ERR_DATA_LEN unless the value lies in the DATETIME (DATE) range.
int64_t checked_dt(int64_t v);
int32_t checked_date(int64_t d);
// a + b, raising ERR_DATA_LEN on overflow or a result outside DATETIME.
int64_t add_dt(int64_t a, int64_t b);

// Moves the fields by n months, the day clamped to the new month's length.
// add_months_tm is ADD_MONTHS (the year checked against the DATE range:
// ERR_DATA_LEN); add_interval_months is the YEAR TO MONTH interval
// (|n| above 1200000: ERR_DATA_LEN; a year out of -99999 to 99999:
// ERR_VALUE_RANGE).
void add_months_tm(tagDateTime* tm, int64_t n);
void add_interval_months(tagDateTime* tm, int64_t n);

// The months from a to b: (12 x year b + month b) - (12 x year a + month a).
inline int32_t months_from(const tagDateTime& a, const tagDateTime& b) {
    return (b.year * 12 + b.month) - (a.year * 12 + a.month);
}

// Fields of a DATETIME for the format models.
FmtFields fmt_fields_dt(int64_t v, FmtKind kind);
FmtFields fmt_fields_time(int32_t ms);

// The truncation of a DATETIME (or a local reading) to a unit; round adds
// one unit when the part past the boundary is more than half (month: from
// the 16th; year: from July). U_OTHER is not accepted here.
int64_t trunc_dt(int64_t v, Unit u);
int64_t round_dt(int64_t v, Unit u);

}  // namespace dtcell

}  // namespace zv::types
