// The descriptors of the interval and spatial types, filed before their
// values' behaviour exists: interval values go on the wire in binary form;
// what is not built yet says so.
#include "types/datetime/type_interval.h"
#include "types/spatial/type_spatial.h"
#include "types_util.h"

namespace {

class TypeDescTest : public TypesTest {
protected:
    void SetUp() override { start_types_as_server(); }
};

TEST_F(TypeDescTest, IntervalsGoOnTheWireAsTheirCountsBigEndian) {
    EXPECT_EQ(wire(interval4_output, cell<int32_t>(-18), false), be_len(4) + std::string("\xFF\xFF\xFF\xEE", 4));
    EXPECT_EQ(wire(interval8_output, cell<int64_t>(0x0102030405060708), false),
              be_len(8) + std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    EXPECT_EQ(wire(interval8_output, null_cell(), false), be_len(0));
    EXPECT_EQ(wire(interval4_output, null_cell(), true), be_len(0));
    EXPECT_EQ(raised([&] { wire(interval4_output, cell<int32_t>(5), true); }), ERR_NO_SUPPORT);
}

TEST_F(TypeDescTest, SpatialValuesAreNotSupportedYetButNullIs) {
    EXPECT_EQ(wire(spatial_output, null_cell(), false), be_len(0));
    EXPECT_EQ(raised([&] { wire(spatial_output, cell<int64_t>(1), false); }), ERR_NO_SUPPORT);
}

}  // namespace
