// The descriptors of the spatial types, filed before their values'
// behaviour exists: what is not built yet says so.
#include "types/spatial/type_spatial.h"
#include "types_util.h"

namespace {

class TypeDescTest : public TypesTest {
protected:
    void SetUp() override { start_types_as_server(); }
};

TEST_F(TypeDescTest, SpatialValuesAreNotSupportedYetButNullIs) {
    EXPECT_EQ(wire(spatial_output, null_cell(), false), be_len(0));
    EXPECT_EQ(raised([&] { wire(spatial_output, cell<int64_t>(1), false); }), ERR_NO_SUPPORT);
}

}  // namespace
