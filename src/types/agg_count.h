// COUNT: the one aggregate that every COUNT resolves to, whatever the type of
// its argument. Its registry row is filed with the TINYINT rows.
#pragma once

#include "types/type_var.h"

namespace zv::types {

void tiny_count_ini(void* st);
void tiny_count(void* st, ZVVar* in);
void tiny_count_final(void* st);
void tiny_count_merge(void* st, const void* other);
void tiny_count_result(void* st, ZVVar* out);

// The registry row: an unsigned 64-bit count in 8 bytes of state, BIGINT out.
constexpr Aggre count_aggre_row() {
    return {"COUNT", "TINYINT", "BIGINT", tiny_count_ini, tiny_count, tiny_count_final, tiny_count_merge,
            tiny_count_result, 8, 0};
}

}  // namespace zv::types
