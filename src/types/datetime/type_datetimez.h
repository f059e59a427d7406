// The DATETIME WITH TIME ZONE type (type id 14): 10 bytes, the instant in
// microseconds since 1970-01-01 00:00:00 UTC (signed 64-bit) and the zone in
// minutes east of UTC (signed 16-bit), held by pointer in the cell's owned
// buffer. Comparisons look at the instant alone; printing, TO_CHAR and the
// calendar functions at the local reading, instant + zone. Cell conventions
// as type_date.h; results of the type keep the operand's zone.
#pragma once

#include <cstdint>

#include "types/type_var.h"

namespace zv::types {

constexpr int DTZ_LEN = 10;

struct DtzValue {
    int64_t instant;
    int16_t zone;
};
DtzValue dtz_of(const ZVVar* c);
// Writes a value into the result's owned buffer.
void set_dtz(ZVVar* r, int64_t instant, int16_t zone);

TType* make_type_datetimez();
// Instants compared; a missing value sorts first.
int datetimez_cmp(const void* a, int alen, const void* b, int blen);
// Binary sessions: length 10, the instant (microseconds) and the zone
// big-endian; text sessions: the layout-6 text with the zone.
void datetimez_output(ZVVar* v, DBC* session);

void dtz2char1(ZVVar* args, ZVVar* result);   // TO_CHAR(value)
void dtz2char(ZVVar* args, ZVVar* result);    // TO_CHAR(value, model): the zone and the era follow
void str2dtz_p1(ZVVar* args, ZVVar* result);  // TO_TIMESTAMPZ(text)
void str2dtz_p2(ZVVar* args, ZVVar* result);  // TO_TIMESTAMPZ(text, model): read by the model, then a zone

void bin_to_dtz(ZVVar* src, int mod, ZVVar* dst);  // copies the 10 bytes
void str_to_dtz(ZVVar* src, int mod, ZVVar* dst);  // mod: the fraction digits kept

// TO_CHAR, STROF, TO_NCHAR and TO_TIMESTAMPZ.
TypeRows get_datetimez_text_rows();

// Operators, functions and aggregates (type_datetimez_ops.cpp).
void datetimez_e_cmp(ZVVar* args, ZVVar* result);
void datetimez_g_cmp(ZVVar* args, ZVVar* result);
void datetimez_l_cmp(ZVVar* args, ZVVar* result);
void datetimez_le_cmp(ZVVar* args, ZVVar* result);
void datetimez_ne_cmp(ZVVar* args, ZVVar* result);
void datetimez_ge_cmp(ZVVar* args, ZVVar* result);
void datetimez_sub_t(ZVVar* args, ZVVar* result);    // INTERVAL DAY TO SECOND between instants
void dtz_sub_t_ym(ZVVar* args, ZVVar* result);       // months between the local readings
void dtz_sub_t_y(ZVVar* args, ZVVar* result);        // whole years of them
void datetimez_add_day(ZVVar* args, ZVVar* result);
void datetimez_sub_day(ZVVar* args, ZVVar* result);
void datetimez_add_tl(ZVVar* args, ZVVar* result);
void datetimez_sub_tl(ZVVar* args, ZVVar* result);
void datetimez_add_tl2(ZVVar* args, ZVVar* result);  // months on the local reading
void datetimez_sub_tl2(ZVVar* args, ZVVar* result);
void dtz_get_year(ZVVar* args, ZVVar* result);
void dtz_get_month(ZVVar* args, ZVVar* result);
void dtz_get_day(ZVVar* args, ZVVar* result);
void dtz_get_hour(ZVVar* args, ZVVar* result);
void dtz_get_minute(ZVVar* args, ZVVar* result);
void dtz_get_second(ZVVar* args, ZVVar* result);
void dtz_get_date(ZVVar* args, ZVVar* result);
void dtz_get_time(ZVVar* args, ZVVar* result);
void dtz_round_t1(ZVVar* args, ZVVar* result);
void dtz_round_t(ZVVar* args, ZVVar* result);
void dtz_trunc_t1(ZVVar* args, ZVVar* result);
void dtz_trunc_t(ZVVar* args, ZVVar* result);
void dtz_next_day(ZVVar* args, ZVVar* result);
void dtz_next_day1(ZVVar* args, ZVVar* result);
void dtz_months_between(ZVVar* args, ZVVar* result);
void dtz_add_months(ZVVar* args, ZVVar* result);
void dtz_overlaps(ZVVar* args, ZVVar* result);
void dtz_overlaps1(ZVVar* args, ZVVar* result);
// MIN and MAX: an 11-byte state (instant, zone, has-value byte).
void datetimez_min(void* state, ZVVar* in);
void datetimez_max(void* state, ZVVar* in);
void datetimez_min_merge(void* state, const void* other);
void datetimez_max_merge(void* state, const void* other);
void datetimez_minmax_result(void* state, ZVVar* out);

TypeRows get_datetimez_rows();

}  // namespace zv::types
