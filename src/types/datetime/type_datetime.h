// The DATETIME type (type id 13, microseconds since 1970-01-01 00:00:00, a
// reading of the wall clock without a zone): descriptor, raw compare, wire
// output, operators, functions, aggregates and the conversions to DATETIME,
// with DATE + TIME and DATE to DATETIME. Cell conventions as type_date.h;
// every result that would leave the DATETIME range raises ERR_DATA_LEN.
#pragma once

#include "types/type_var.h"

namespace zv::types {

TType* make_type_datetime();
int datetime_cmp(const void* a, int alen, const void* b, int blen);  // a missing value sorts last
// Binary sessions: the value in milliseconds (truncated), 8 bytes
// big-endian; text sessions: YYYY-MM-DD HH:MI:SS[.fraction].
void datetime_output(ZVVar* v, DBC* session);

void datetime_e_cmp(ZVVar* args, ZVVar* result);
void datetime_g_cmp(ZVVar* args, ZVVar* result);
void datetime_l_cmp(ZVVar* args, ZVVar* result);
void datetime_le_cmp(ZVVar* args, ZVVar* result);
void datetime_ne_cmp(ZVVar* args, ZVVar* result);
void datetime_ge_cmp(ZVVar* args, ZVVar* result);
void datetime_add_day(ZVVar* args, ZVVar* result);  // + DOUBLE days
void datetime_sub_day(ZVVar* args, ZVVar* result);
void datetime_add_tl(ZVVar* args, ZVVar* result);   // + INTERVAL DAY TO SECOND
void datetime_sub_tl(ZVVar* args, ZVVar* result);
void datetime_add_tl2(ZVVar* args, ZVVar* result);  // + INTERVAL YEAR TO MONTH
void datetime_sub_tl2(ZVVar* args, ZVVar* result);
void datetime_sub_dt(ZVVar* args, ZVVar* result);   // DATETIME - DATETIME: INTERVAL DAY TO SECOND
void date_add_time(ZVVar* args, ZVVar* result);     // DATE + TIME: DATETIME

void dt2char1(ZVVar* args, ZVVar* result);    // TO_CHAR(datetime)
void dt2char(ZVVar* args, ZVVar* result);     // TO_CHAR(datetime, model)
void str2dt_p1(ZVVar* args, ZVVar* result);   // TO_DATE(text)
void str2dt_p2(ZVVar* args, ZVVar* result);   // TO_DATE(text, model): the text is read by the model
void datetime_get_year(ZVVar* args, ZVVar* result);
void datetime_get_month(ZVVar* args, ZVVar* result);
void datetime_get_day(ZVVar* args, ZVVar* result);
void datetime_get_hour(ZVVar* args, ZVVar* result);
void datetime_get_minute(ZVVar* args, ZVVar* result);
void datetime_get_second(ZVVar* args, ZVVar* result);  // DOUBLE with the fraction
void datetime_get_date(ZVVar* args, ZVVar* result);
void datetime_get_time(ZVVar* args, ZVVar* result);
void datetime_round_t1(ZVVar* args, ZVVar* result);
void datetime_round_t(ZVVar* args, ZVVar* result);
void datetime_trunc_t1(ZVVar* args, ZVVar* result);
void datetime_trunc_t(ZVVar* args, ZVVar* result);
void datetime_next_day(ZVVar* args, ZVVar* result);
void datetime_next_day1(ZVVar* args, ZVVar* result);
void datetime_last_day(ZVVar* args, ZVVar* result);
void datetime_months_between(ZVVar* args, ZVVar* result);
void datetime_add_months(ZVVar* args, ZVVar* result);
// OVERLAPS of (start, end) pairs, closed; then with DAY TO SECOND and with
// YEAR TO MONTH lengths.
void datetime_overlaps(ZVVar* args, ZVVar* result);
void datetime_overlaps1(ZVVar* args, ZVVar* result);
void datetime_overlaps2(ZVVar* args, ZVVar* result);

void bin_to_dt(ZVVar* src, int mod, ZVVar* dst);
void date_to_dt(ZVVar* src, int mod, ZVVar* dst);
void str_to_dt(ZVVar* src, int mod, ZVVar* dst);  // mod: the fraction digits kept
void dt_to_str(ZVVar* src, int mod, ZVVar* dst);

TypeRows get_datetime_rows();

}  // namespace zv::types
