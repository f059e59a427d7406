/*
 * Tests one decoded parameter value against the range of its type and raises an error when it lies
 * outside. check_client_value passes NULL at once, then picks a test by type id; the small helpers
 * copy fixed-width fields out of the value's bytes and throw on a bad one, so a normal return
 * means the value passed. Interval kinds are recognised in the default branch, where types without
 * a rule also pass.
 */
#include "types/type_client.h"

#include <cmath>
#include <cstring>

#include "runtime/error.h"
#include "types/datetime/dt_calendar.h"
#include "types/interval/itv_kind.h"
#include "types/spatial/spatial_value.h"

namespace zv::types {

namespace {

// Copies through memcpy because the bytes need not be aligned for T. The value must hold at least
// sizeof(T) bytes.
template <class T>
T fixed_of(const ZVVar* v) {
    T x;
    std::memcpy(&x, var_data(v), sizeof x);
    return x;
}

void check_dt(int64_t v) {
    if (!dt_in_range(v)) rk_throw(LV_ERROR, ERR_DATA_LEN);
}

void check_time(int32_t ms) {
    if (ms < 0 || ms >= MS_PER_DAY) rk_throw(LV_ERROR, ERR_TIME_CONST);
}

void check_zone(int16_t zone) {
    if (zone < -1440 || zone > 1440) rk_throw(LV_ERROR, ERR_TIME_CONST);
}

// The leading field of the count has at most the kind's default digits,
// as an interval text without a modifier may.
void check_interval(int type, const ZVVar* v) {
    const ItvKind& k = itv_kind(type);
    const int64_t count = itv_wide(k) ? fixed_of<int64_t>(v) : fixed_of<int32_t>(v);
    // The negation is done unsigned because the lowest int64 has no positive counterpart in the
    // signed type.
    const uint64_t magnitude = count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
    uint64_t limit = 1;
    for (int i = 0; i < k.lead_default; ++i) limit *= 10;
    // With a lead_default of 2 the limit is 100: a count worth 99 whole leading fields passes and
    // one worth 100 raises.
    if (magnitude / static_cast<uint64_t>(itv_field_size(k, k.first)) >= limit) rk_throw(LV_ERROR, ERR_VALUE_RANGE);
}

}  // namespace

void check_client_value(int32_t type, const ZVVar* v) {
    if (var_is_null(v)) return;
    switch (static_cast<TypeID>(type)) {
    case TypeID::Bool: {
        const uint8_t b = fixed_of<uint8_t>(v);
        if (b != BOOL_FALSE && b != BOOL_TRUE && b != BOOL_UNKNOWN) rk_throw(LV_ERROR, ERR_DATA_FORMAT, 0);
        return;
    }
    case TypeID::Float:
        if (!std::isfinite(fixed_of<float>(v))) rk_throw(LV_ERROR, ERR_DATA_LEN);
        return;
    case TypeID::Double:
        if (!std::isfinite(fixed_of<double>(v))) rk_throw(LV_ERROR, ERR_DATA_LEN);
        return;
    case TypeID::Date:
        if (!date_in_range(fixed_of<int32_t>(v))) rk_throw(LV_ERROR, ERR_DATA_LEN);
        return;
    case TypeID::Time: return check_time(fixed_of<int32_t>(v));
    case TypeID::TimeTz: {
        // The milliseconds, then the zone (6 bytes).
        int16_t zone;
        std::memcpy(&zone, var_data(v) + 4, 2);
        check_time(fixed_of<int32_t>(v));
        return check_zone(zone);
    }
    case TypeID::DateTime: return check_dt(fixed_of<int64_t>(v));
    case TypeID::DateTimeTz: {
        // The instant, then the zone (10 bytes); its local reading must be
        // a DATETIME too.
        int16_t zone;
        std::memcpy(&zone, var_data(v) + 8, 2);
        check_zone(zone);
        const int64_t instant = fixed_of<int64_t>(v);
        check_dt(instant);
        // The zone is in minutes and the instant in microseconds. int64_t{zone} widens the product
        // before it can overflow an int, and the zone was checked first, so the shift is at most
        // one day either way.
        return check_dt(instant + int64_t{zone} * 60 * USEC_PER_SEC);
    }
    case TypeID::Point:
    case TypeID::Box: return spatial_check(static_cast<TypeID>(type), var_data(v), var_len(v));
    case TypeID::Geometry:
    case TypeID::Polyline:
    case TypeID::Polygon: {
        const GeoBytes g = geom_bytes(v);
        return spatial_check(static_cast<TypeID>(type), g.p, g.n);
    }
    default:
        if (itv_is_interval(static_cast<TypeID>(type))) check_interval(type, v);
        return;
    }
}

}  // namespace zv::types
