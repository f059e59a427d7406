// The TIME WITH TIME ZONE type (type id 12): 6 bytes inline, the time of day
// in UTC in milliseconds (signed 32-bit, 0 to 86399999; ROUND with one
// argument can give 86400000) and the zone in minutes east of UTC (signed
// 16-bit). Comparisons look at the stored time; printing, TO_CHAR and the
// field functions at the local reading, stored time plus zone reduced to the
// day. Every result of the type keeps its operand's zone. Cell conventions
// as type_date.h.
#pragma once

#include <cstdint>

#include "types/type_var.h"

namespace zv::types {

constexpr int TIMEZ_LEN = 6;

struct TimezValue {
    int32_t ms;
    int16_t zone;
};
TimezValue timez_of(const ZVVar* c);
// Writes a value inline: an owned object is released first, the first word
// becomes the length 6 with the not-null flag.
void set_timez(ZVVar* r, int32_t ms, int16_t zone);

TType* make_type_timez();
int timez_cmp(const void* a, int alen, const void* b, int blen);  // a missing value sorts last
// Binary sessions: length 6, the stored milliseconds and the zone
// big-endian; text sessions: the local reading and the zone.
void timez_output(ZVVar* v, DBC* session);

void timez_e_cmp(ZVVar* args, ZVVar* result);
void timez_g_cmp(ZVVar* args, ZVVar* result);
void timez_l_cmp(ZVVar* args, ZVVar* result);
void timez_le_cmp(ZVVar* args, ZVVar* result);
void timez_ne_cmp(ZVVar* args, ZVVar* result);
void timez_ge_cmp(ZVVar* args, ZVVar* result);
void timez_add_tl(ZVVar* args, ZVVar* result);     // + INTERVAL DAY TO SECOND, wrapped
void timez_sub_tl(ZVVar* args, ZVVar* result);
void timez_sub_timez(ZVVar* args, ZVVar* result);  // INTERVAL DAY TO SECOND within a day

void timez2char1(ZVVar* args, ZVVar* result);  // TO_CHAR(value)
void timez2char(ZVVar* args, ZVVar* result);   // TO_CHAR(value, model), the zone follows
void timez_get_hour(ZVVar* args, ZVVar* result);
void timez_get_minute(ZVVar* args, ZVVar* result);
void timez_get_second(ZVVar* args, ZVVar* result);
void timez_round_t1(ZVVar* args, ZVVar* result);
void timez_round_t(ZVVar* args, ZVVar* result);
void timez_trunc_t1(ZVVar* args, ZVVar* result);
void timez_trunc_t(ZVVar* args, ZVVar* result);
// MIN and MAX: a 7-byte state (milliseconds, zone, has-value byte).
void timez_min(void* state, ZVVar* in);
void timez_max(void* state, ZVVar* in);
void timez_min_merge(void* state, const void* other);
void timez_max_merge(void* state, const void* other);
void timez_minmax_result(void* state, ZVVar* out);

void str_to_timez(ZVVar* src, int mod, ZVVar* dst);  // mod: the fraction digits kept

TypeRows get_timez_rows();

}  // namespace zv::types
