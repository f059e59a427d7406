// The DATE type (type id 10, a day number since 1970-01-01): descriptor,
// raw compare, wire output, operators, functions, aggregates and the
// conversions to DATE. Every routine takes its arguments as consecutive
// cells and writes one result cell; a NULL argument gives a NULL result
// (comparisons give the unknown truth value). Errors are raised at level 11.
// The rows returned by get_date_rows are ready for the built-in registries.
#pragma once

#include "types/type_var.h"

namespace zv::types {

TType* make_type_date();
int date_cmp(const void* a, int alen, const void* b, int blen);  // a missing value sorts last
// Binary sessions: 4 bytes big-endian; text sessions: YYYY-MM-DD.
void date_output(ZVVar* v, DBC* session);

void date_e_cmp(ZVVar* args, ZVVar* result);
void date_g_cmp(ZVVar* args, ZVVar* result);
void date_l_cmp(ZVVar* args, ZVVar* result);
void date_le_cmp(ZVVar* args, ZVVar* result);
void date_ne_cmp(ZVVar* args, ZVVar* result);
void date_ge_cmp(ZVVar* args, ZVVar* result);
// DATE +/- DOUBLE days: a DATETIME; the result must stay in its range.
void date_add_day(ZVVar* args, ZVVar* result);
void date_sub_day(ZVVar* args, ZVVar* result);
// DATE +/- INTERVAL DAY TO SECOND (whole days of it): a DATE.
void date_add_tl(ZVVar* args, ZVVar* result);
void date_sub_tl(ZVVar* args, ZVVar* result);
// DATE +/- INTERVAL YEAR TO MONTH: a DATE, the day clamped to the month.
void date_add_tl2(ZVVar* args, ZVVar* result);
void date_sub_tl2(ZVVar* args, ZVVar* result);
// DATE - DATE and DATE - DATETIME: an INTERVAL DAY TO SECOND.
void date_sub_date(ZVVar* args, ZVVar* result);
void date_sub_dt(ZVVar* args, ZVVar* result);

void date2char1(ZVVar* args, ZVVar* result);  // TO_CHAR(date)
void date2char(ZVVar* args, ZVVar* result);   // TO_CHAR(date, model)
void date_get_year(ZVVar* args, ZVVar* result);
void date_get_month(ZVVar* args, ZVVar* result);
void date_get_day(ZVVar* args, ZVVar* result);
void date_round_t1(ZVVar* args, ZVVar* result);
void date_round_t(ZVVar* args, ZVVar* result);
void date_trunc_t1(ZVVar* args, ZVVar* result);
void date_trunc_t(ZVVar* args, ZVVar* result);
void date_next_day(ZVVar* args, ZVVar* result);   // by weekday name
void date_next_day1(ZVVar* args, ZVVar* result);  // by weekday number, 1 Sunday
void date_last_day(ZVVar* args, ZVVar* result);
void date_months_between(ZVVar* args, ZVVar* result);
void date_add_months(ZVVar* args, ZVVar* result);

// Conversions to DATE, and DATE to CHAR (YYYY-MM-DD).
void bin_to_date(ZVVar* src, int mod, ZVVar* dst);
void dt_to_date(ZVVar* src, int mod, ZVVar* dst);
void str_to_date(ZVVar* src, int mod, ZVVar* dst);
void date_to_str(ZVVar* src, int mod, ZVVar* dst);

TypeRows get_date_rows();

}  // namespace zv::types
