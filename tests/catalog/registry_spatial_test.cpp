// The links of the spatial rows hold on values: a commutator answers the
// same on the exchanged operands and a negator the opposite on the same
// ones, for random points, boxes (flat ones too), lines and areas on a
// small grid, where shared edges and equal coordinates are common.
#include <cstring>
#include <string>

#include "registry_util.h"
#include "types/spatial_util.h"

using namespace zv::catalog;

namespace {

using SpatialLinks = RegistryTest;

ZVVar random_operand(ShapeGen& g, int type) {
    switch (type) {
        case 36: {
            GeoPt p = g.pt();
            return point_cell(p.x, p.y);
        }
        case 37: {
            GeoBox b = g.box();
            return box_cell(b.minx, b.miny, b.maxx, b.maxy);
        }
        case 38: return shape_cell(TypeID::Polyline, g.line());
        default: return shape_cell(TypeID::Polygon, g.area());
    }
}

TEST_F(SpatialLinks, CommutatorsAndNegatorsHoldOnValues) {
    ShapeGen g(8, 5);
    int commutators = 0, negators = 0;
    for (int32_t id = 1; id <= buildin_op_count(); ++id) {
        const Operator* op = get_operator(id);
        const int l = type_id_of(op->types[0]), r = type_id_of(op->types[1]);
        if (l < 35 || l > 39) continue;
        const Operator* comm = op->commutator && op->commutator->number ? op->commutator : nullptr;
        commutators += comm != nullptr;
        negators += op->negator != nullptr;
        for (int i = 0; i < 300 && (comm || op->negator); ++i) {
            ZVVar a = random_operand(g, l), b = random_operand(g, r);
            const char got = run_op(op, a, b);
            const std::string what = std::string(op->left) + " " + op->symbol + " " + op->right;
            ASSERT_TRUE(got == 'T' || got == 'F') << what;
            if (comm) {
                ASSERT_EQ(run_op(comm, b, a), got) << what << " against " << comm->left << " " << comm->symbol;
            }
            if (op->negator) {
                ASSERT_EQ(run_op(op->negator, a, b), got == 'T' ? 'F' : 'T') << what << " against " << op->negator->symbol;
            }
            var_release(&a);
            var_release(&b);
        }
    }
    EXPECT_GT(commutators, 100);
    EXPECT_GT(negators, 20);
}

}  // namespace
