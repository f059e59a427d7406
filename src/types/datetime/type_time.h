// The TIME type (type id 11, milliseconds since midnight): descriptor, raw
// compare, wire output, operators, functions, aggregates and the
// conversions to TIME. Sums and differences wrap around midnight; rounding
// up in the last half unit of the day gives 24:00:00. Cell conventions as
// type_date.h.
#pragma once

#include "types/type_var.h"

namespace zv::types {

TType* make_type_time();
int time_cmp(const void* a, int alen, const void* b, int blen);  // a missing value sorts last
// Binary sessions: 4 bytes big-endian; text sessions: HH:MI:SS, or
// HH:MI:SS.ssssss when the milliseconds are not 0.
void time_output(ZVVar* v, DBC* session);

void time_e_cmp(ZVVar* args, ZVVar* result);
void time_g_cmp(ZVVar* args, ZVVar* result);
void time_l_cmp(ZVVar* args, ZVVar* result);
void time_le_cmp(ZVVar* args, ZVVar* result);
void time_ne_cmp(ZVVar* args, ZVVar* result);
void time_ge_cmp(ZVVar* args, ZVVar* result);
void time_add_day(ZVVar* args, ZVVar* result);  // + DOUBLE days, wrapped
void time_sub_day(ZVVar* args, ZVVar* result);
void time_add_tl(ZVVar* args, ZVVar* result);   // + INTERVAL DAY TO SECOND, wrapped
void time_sub_tl(ZVVar* args, ZVVar* result);
void time_sub_time(ZVVar* args, ZVVar* result); // TIME - TIME: INTERVAL DAY TO SECOND

void time2char1(ZVVar* args, ZVVar* result);  // TO_CHAR(time)
void time2char(ZVVar* args, ZVVar* result);   // TO_CHAR(time, model)
void time_get_hour(ZVVar* args, ZVVar* result);
void time_get_minute(ZVVar* args, ZVVar* result);
void time_get_second(ZVVar* args, ZVVar* result);
void time_round_t1(ZVVar* args, ZVVar* result);
void time_round_t(ZVVar* args, ZVVar* result);
void time_trunc_t1(ZVVar* args, ZVVar* result);
void time_trunc_t(ZVVar* args, ZVVar* result);

void dt_to_time(ZVVar* src, int mod, ZVVar* dst);
void str_to_time(ZVVar* src, int mod, ZVVar* dst);  // mod: the fraction digits kept
void time_to_str(ZVVar* src, int mod, ZVVar* dst);

TypeRows get_time_rows();

}  // namespace zv::types
