/*
 * Writes zoned times and intervals as text by picking a converter from the type id and calling it;
 * a null converter means the type has no such form.
 */
#include "types/type_text.h"

#include <array>
#include <utility>

#include "types/datetime/type_datetimez.h"
#include "types/datetime/type_timez.h"
#include "types/interval/itv_ops.h"

namespace zv::types {

namespace {

using TextFn = void (*)(ZVVar*, ZVVar*);

template <int... I>
constexpr std::array<TextFn, sizeof...(I)> interval_text_fns(std::integer_sequence<int, I...>) {
    return {&tl_to_char<type_num(TypeID::IntervalFirst) + I>...};
}

constexpr auto interval_fns =
    interval_text_fns(std::make_integer_sequence<int, type_num(TypeID::IntervalLast) - type_num(TypeID::IntervalFirst) + 1>{});

TextFn text_fn(TypeID id) {
    if (id == TypeID::TimeTz) return timez2char1;
    if (id == TypeID::DateTimeTz) return dtz2char1;
    if (itv_is_interval(id)) return interval_fns[static_cast<size_t>(type_num(id) - type_num(TypeID::IntervalFirst))];
    return nullptr;
}

}  // namespace

bool write_own_text(ZVVar* v, TypeID id, ZVVar* text) {
    const TextFn f = text_fn(id);
    if (!f) return false;
    f(v, text);
    return true;
}

}  // namespace zv::types
