// The thirteen interval kinds (type ids 15 to 27) as data: every interval
// routine is written once over a kind and reads here which fields the kind
// shows and what its stored count counts. A value is one signed count of
// the kind's smallest unit: 32 bits for ids 15 to 23, 64-bit microseconds
// for ids 24 to 27 (the kinds ending in SECOND).
#pragma once

#include <cstdint>
#include <type_traits>

#include "types/type_var.h"

namespace zv::types {

enum ItvField { F_YEAR, F_MONTH, F_DAY, F_HOUR, F_MINUTE, F_SECOND };

struct ItvKind {
    TypeID id;
    const char* name;       // the type name, "INTERVAL DAY TO SECOND"
    ItvField first, last;   // leading and trailing field
    int lead_default;       // leading digits the text reader takes without a modifier
    int conv_lead_default;  // leading digits a conversion allows when the modifier gives 0
};

inline constexpr ItvKind itv_kinds[13] = {
    {TypeID(15), "INTERVAL YEAR", F_YEAR, F_YEAR, 9, 9},
    {TypeID(16), "INTERVAL YEAR TO MONTH", F_YEAR, F_MONTH, 8, 9},
    {TypeID(17), "INTERVAL MONTH", F_MONTH, F_MONTH, 9, 9},
    {TypeID(18), "INTERVAL DAY", F_DAY, F_DAY, 9, 9},
    {TypeID(19), "INTERVAL DAY TO HOUR", F_DAY, F_HOUR, 7, 7},
    {TypeID(20), "INTERVAL HOUR", F_HOUR, F_HOUR, 9, 9},
    {TypeID(21), "INTERVAL DAY TO MINUTE", F_DAY, F_MINUTE, 6, 6},
    {TypeID(22), "INTERVAL HOUR TO MINUTE", F_HOUR, F_MINUTE, 7, 7},
    {TypeID(23), "INTERVAL MINUTE", F_MINUTE, F_MINUTE, 9, 9},
    {TypeID(24), "INTERVAL DAY TO SECOND", F_DAY, F_SECOND, 6, 6},
    {TypeID(25), "INTERVAL HOUR TO SECOND", F_HOUR, F_SECOND, 7, 7},
    {TypeID(26), "INTERVAL MINUTE TO SECOND", F_MINUTE, F_SECOND, 7, 7},
    {TypeID(27), "INTERVAL SECOND", F_SECOND, F_SECOND, 9, 9},
};

constexpr const ItvKind& itv_kind(int id) { return itv_kinds[id - 15]; }
constexpr bool itv_is_interval(TypeID id) { return type_num(id) >= 15 && type_num(id) <= 27; }
// The microsecond kinds keep a 64-bit count.
constexpr bool itv_wide(const ItvKind& k) { return k.last == F_SECOND; }
constexpr bool itv_year_month(const ItvKind& k) { return k.last <= F_MONTH; }

// A field in the base unit of its family: months, or microseconds.
constexpr int64_t itv_field_base(ItvField f) {
    constexpr int64_t bases[] = {12, 1, 86400000000, 3600000000, 60000000, 1000000};
    return bases[f];
}
// The unit of the stored count in the family's base unit: the trailing
// field's, except that the SECOND kinds count microseconds.
constexpr int64_t itv_unit(const ItvKind& k) { return k.last == F_SECOND ? 1 : itv_field_base(k.last); }
// A field in units of the kind's count.
constexpr int64_t itv_field_size(const ItvKind& k, ItvField f) { return itv_field_base(f) / itv_unit(k); }
// The number of values of a field below the leading one (MONTH 12, HOUR
// 24, MINUTE and SECOND 60).
constexpr int64_t itv_field_span(ItvField f) { return f == F_MONTH ? 12 : f == F_HOUR ? 24 : 60; }

// The count type of a kind, for the routines instantiated per kind.
template <int ID>
using ItvCount = std::conditional_t<itv_wide(itv_kind(ID)), int64_t, int32_t>;

}  // namespace zv::types
