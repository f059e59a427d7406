// The aggregates on CHAR: MIN, MAX and WM_CONCAT (the group's values joined
// by commas). Each state is one value cell that owns its buffer; a NULL
// state has taken no value yet.
#pragma once

#include "types/type_var.h"

void str_min_ini(void* state);
void str_min(void* state, ZVVar* in);
void str_min_final(void* state);
void str_min_merge(void* state, const void* other);
void str_min_result(void* state, ZVVar* out);

void str_max_ini(void* state);
void str_max(void* state, ZVVar* in);
void str_max_final(void* state);
void str_max_merge(void* state, const void* other);
void str_max_result(void* state, ZVVar* out);

void wm_concat_ini(void* state);
void wm_concat(void* state, ZVVar* in);
void wm_concat_final(void* state);
void wm_concat_merge(void* state, const void* other);
void wm_concat_result(void* state, ZVVar* out);

// The registry rows (MIN, MAX and WM_CONCAT of CHAR).
TypeRows get_nchar_agg_rows();
