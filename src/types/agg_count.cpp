// COUNT: an unsigned 64-bit count kept in the aggregate's state; NULLs never
// reach the step.
#include "types/agg_count.h"

#include <cstring>

namespace zv::types {

void tiny_count_ini(void*) {}
void tiny_count(void* st, ZVVar*) {
    uint64_t n;
    std::memcpy(&n, st, 8);
    ++n;
    std::memcpy(st, &n, 8);
}
void tiny_count_final(void*) {}
void tiny_count_merge(void* st, const void* other) {
    uint64_t n, m;
    std::memcpy(&n, st, 8);
    std::memcpy(&m, other, 8);
    n += m;
    std::memcpy(st, &n, 8);
}
void tiny_count_result(void* st, ZVVar* out) {
    uint64_t n;
    std::memcpy(&n, st, 8);
    var_set<int64_t>(out, static_cast<int64_t>(n));
}

}  // namespace zv::types
