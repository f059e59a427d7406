// Values a client sends in binary form are checked as their text forms
// are: each type's bounds, one case inside and the first outside, and the
// error the text form raises for the same fault.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "types/datetime/dt_calendar.h"
#include "types/spatial/spatial_value.h"
#include "types/type_client.h"
#include "types/type_lob.h"
#include "types_util.h"

using namespace zv::types;

namespace {

// Builds the raw bytes of client values, puts them in a cell and passes that to check_client_value
// with the type number, comparing the error raised with the expected row. The table mostly works
// in pairs, the last accepted value of a type and the first refused one. How a cell is filled
// depends on the type and on the byte count, and each cell is released before the next case.
template <class... T>
std::string cv_packed(T... parts) {
    // The fold appends the arguments in order without the padding a struct could have, so an
    // int64_t and an int16_t give 10 bytes. The argument's type sets the width, which is why the
    // table spells out types such as uint8_t{1}.
    std::string out;
    ((out.append(reinterpret_cast<const char*>(&parts), sizeof parts)), ...);
    return out;
}

// NaN answers false to every ordered comparison, so a check that only asks whether a value is
// below the minimum or above the maximum would let it through.
constexpr double CV_NAN = std::numeric_limits<double>::quiet_NaN(), CV_INF = std::numeric_limits<double>::infinity();

class ClientValueTest : public TypesTest {};

TEST_F(ClientValueTest, EachTypeTakesWhatItsTextFormGives) {
    // A 64-bit day length keeps the interval bounds below from overflowing: 1000000 days are
    // 8.64e16 microseconds.
    const int64_t day_us = USEC_PER_DAY;
    // For zoned timestamps the offset is in minutes and is added to the instant: DT_MIN plus one
    // day at -1440 lands exactly on DT_MIN and passes, while DT_MAX at +60 leaves the range. YEAR
    // TO MONTH is held in months, so the last good value is 99999999 * 12 + 11 = 1199999999, well
    // inside int32_t; the limit comes from the digits, not the storage. A Box is also refused when
    // its first coordinate exceeds its third, as 2.0 does 1.0.
    const struct Case {
        TypeID type;
        std::string bytes;
        // The error row the check must raise, or NO_RAISE when the value is accepted.
        int row;
    } cases[] = {
        {TypeID::Bool, cv_packed(uint8_t{1}), NO_RAISE},
        {TypeID::Bool, cv_packed(BOOL_UNKNOWN), NO_RAISE},
        {TypeID::Bool, cv_packed(uint8_t{2}), ERR_DATA_FORMAT},
        {TypeID::Float, cv_packed(3.4e38f), NO_RAISE},
        {TypeID::Float, cv_packed(std::numeric_limits<float>::infinity()), ERR_DATA_LEN},
        {TypeID::Float, cv_packed(std::numeric_limits<float>::quiet_NaN()), ERR_DATA_LEN},
        {TypeID::Double, cv_packed(-1.7e308), NO_RAISE},
        {TypeID::Double, cv_packed(-CV_INF), ERR_DATA_LEN},
        {TypeID::Double, cv_packed(CV_NAN), ERR_DATA_LEN},
        {TypeID::Date, cv_packed(DATE_MIN), NO_RAISE},
        {TypeID::Date, cv_packed(DATE_MAX), NO_RAISE},
        {TypeID::Date, cv_packed(DATE_MAX + 1), ERR_DATA_LEN},
        {TypeID::Date, cv_packed(DATE_MIN - 1), ERR_DATA_LEN},
        {TypeID::Date, cv_packed(std::numeric_limits<int32_t>::max()), ERR_DATA_LEN},
        {TypeID::Time, cv_packed(int32_t{0}), NO_RAISE},
        {TypeID::Time, cv_packed(MS_PER_DAY - 1), NO_RAISE},
        {TypeID::Time, cv_packed(MS_PER_DAY), ERR_TIME_CONST},
        {TypeID::Time, cv_packed(int32_t{-1}), ERR_TIME_CONST},
        {TypeID::TimeTz, cv_packed(MS_PER_DAY - 1, int16_t{-1440}), NO_RAISE},
        {TypeID::TimeTz, cv_packed(MS_PER_DAY, int16_t{0}), ERR_TIME_CONST},
        {TypeID::TimeTz, cv_packed(int32_t{0}, int16_t{1441}), ERR_TIME_CONST},
        {TypeID::DateTime, cv_packed(DT_MIN), NO_RAISE},
        {TypeID::DateTime, cv_packed(DT_MAX), NO_RAISE},
        {TypeID::DateTime, cv_packed(DT_MAX + 1), ERR_DATA_LEN},
        {TypeID::DateTime, cv_packed(std::numeric_limits<int64_t>::min()), ERR_DATA_LEN},
        {TypeID::DateTimeTz, cv_packed(DT_MAX, int16_t{0}), NO_RAISE},
        {TypeID::DateTimeTz, cv_packed(DT_MIN + day_us, int16_t{-1440}), NO_RAISE},
        // The local reading, instant plus zone, leaves the range.
        {TypeID::DateTimeTz, cv_packed(DT_MAX, int16_t{60}), ERR_DATA_LEN},
        {TypeID::DateTimeTz, cv_packed(std::numeric_limits<int64_t>::max(), int16_t{0}), ERR_DATA_LEN},
        {TypeID::DateTimeTz, cv_packed(int64_t{0}, int16_t{-1441}), ERR_TIME_CONST},
        // INTERVAL YEAR: nine digits of years; YEAR TO MONTH eight.
        {TypeID(15), cv_packed(int32_t{-999999999}), NO_RAISE},
        {TypeID(15), cv_packed(int32_t{1000000000}), ERR_VALUE_RANGE},
        {TypeID(15), cv_packed(std::numeric_limits<int32_t>::min()), ERR_VALUE_RANGE},
        {TypeID(16), cv_packed(int32_t{99999999 * 12 + 11}), NO_RAISE},
        {TypeID(16), cv_packed(int32_t{100000000 * 12}), ERR_VALUE_RANGE},
        // INTERVAL DAY TO SECOND: six digits of days, in microseconds.
        {TypeID(24), cv_packed(int64_t{1000000} * day_us - 1), NO_RAISE},
        {TypeID(24), cv_packed(int64_t{1000000} * day_us), ERR_VALUE_RANGE},
        {TypeID(24), cv_packed(std::numeric_limits<int64_t>::min()), ERR_VALUE_RANGE},
        {TypeID::Point, cv_packed(1.5, -2.0), NO_RAISE},
        {TypeID::Point, cv_packed(CV_NAN, 0.0), ERR_GEOM_BOUND},
        {TypeID::Point, cv_packed(0.0, CV_INF), ERR_GEOM_BOUND},
        {TypeID::Box, cv_packed(0.0, 0.0, 1.0, 1.0), NO_RAISE},
        {TypeID::Box, cv_packed(0.0, 0.0, CV_INF, 1.0), ERR_GEOM_BOUND},
        {TypeID::Box, cv_packed(2.0, 0.0, 1.0, 1.0), ERR_GEOM_BOUND},
        {TypeID::Geometry, cv_packed(0.0, 0.0, 1.0, 1.0), NO_RAISE},
        {TypeID::Geometry, cv_packed(0.0, CV_NAN, 1.0, 1.0), ERR_GEOM_BOUND},
        // Types whose every value of their length is a value.
        {TypeID::Integer, cv_packed(std::numeric_limits<int32_t>::min()), NO_RAISE},
        {TypeID::BigInt, cv_packed(std::numeric_limits<int64_t>::max()), NO_RAISE},
    };
    for (const Case& c : cases) {
        ZVVar v{};
        const auto n = static_cast<uint32_t>(c.bytes.size());
        // A Geometry becomes an owned large object. Other values of up to 8 bytes, including the
        // 6-byte TimeTz, are set as fixed cells, and longer ones, such as the 10-byte DateTimeTz
        // and the 16-byte Point, go through SetStrVar.
        if (c.type == TypeID::Geometry) lob_make_owned(&v, c.bytes.data(), n);
        else if (n <= 8) var_set_fixed(&v, c.bytes.data(), n);
        else SetStrVar(&v, c.bytes.data(), n);
        EXPECT_EQ(raised([&] { check_client_value(type_num(c.type), &v); }), c.row)
            << type_num(c.type) << " case " << (&c - cases);
        // Reached even after a mismatch, because EXPECT_EQ does not leave the loop, so a failing
        // case does not keep its cell's storage.
        var_release(&v);
    }
    // NULL is every type's value.
    const ZVVar null{};
    // Date is used because it has bounds: the check has to notice NULL before it looks at the
    // value.
    EXPECT_EQ(raised([&] { check_client_value(type_num(TypeID::Date), &null); }), NO_RAISE);
}

}  // namespace
