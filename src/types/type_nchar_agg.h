// The aggregates on CHAR: MIN, MAX and WM_CONCAT (the group's values joined
// by commas). Each state is laid out as one value cell that owns its buffer;
// a NULL state has taken no value yet. A text longer than the value word
// lies in the buffer at an offset, not behind a pointer, so a partial state
// can travel to another node: as its AGG_STATE_SIZE bytes without the
// buffer pointer, followed by its text (str_agg_travel_form). The merge
// routines take a partial state in either form; the results refer to the
// state's text.
#pragma once

#include "types/type_var.h"

namespace zv::types {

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

// The travelling form of a partial state: its length, and the form itself
// written to out (which has room for that length).
uint32_t str_agg_travel_len(const void* state);
void str_agg_travel_form(const void* state, char* out);

// The registry rows (MIN, MAX and WM_CONCAT of CHAR).
TypeRows get_nchar_agg_rows();

}  // namespace zv::types
