/*
 * Builds the type descriptor of an interval kind, taking its wire output from a compile-time table
 * that holds one tl_output instance for each id and is indexed by id - 15.
 */
#include "types/interval/itv_type.h"

#include <array>
#include <utility>

#include "runtime/zv_assert.h"
#include "types/interval/itv_text.h"
#include "types/type_numops.h"

namespace zv::types {

namespace {

template <int... I>
constexpr std::array<WireOutFn, sizeof...(I)> outputs_of(std::integer_sequence<int, I...>) {
    return {tl_output<15 + I>...};
}

// Thirteen entries: id 27 uses outputs[12].
constexpr auto outputs = outputs_of(std::make_integer_sequence<int, 13>());

}  // namespace

TType* make_type_tl(int id) {
    ZV_ASSERT(id >= 15 && id <= 27);
    const ItvKind& k = itv_kind(id);
    if (itv_wide(k)) return new_type(k.name, k.id, 8, numops::raw_cmp<int64_t>, outputs[id - 15]);
    return new_type(k.name, k.id, 4, numops::raw_cmp<int32_t>, outputs[id - 15]);
}

}  // namespace zv::types
