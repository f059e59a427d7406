#include "types/spatial/type_spatial.h"

#include "runtime/error.h"

namespace {

TType* make_shape(const char* name, TypeID id, TypeID base) {
    TType* t = new_type(name, id, -1, nullptr, spatial_output);
    t->is_lob = true;
    t->base_id = base;
    return t;
}

}  // namespace

TType* make_type_geometry() { return make_shape("GEOMETRY", TypeID::Geometry, TypeID::None); }
TType* make_type_polyline() { return make_shape("POLYLINE", TypeID::Polyline, TypeID::Geometry); }
TType* make_type_polygon() { return make_shape("POLYGON", TypeID::Polygon, TypeID::Geometry); }
TType* make_type_point() { return new_type("POINT", TypeID::Point, 16, nullptr, spatial_output); }
TType* make_type_box() { return new_type("BOX", TypeID::Box, 32, nullptr, spatial_output); }

void spatial_output(ZVVar* v, DBC* s) {
    if (var_is_null(v)) return dbc_send_u32(s, 0);
    rk_throw(LV_ERROR, ERR_NO_SUPPORT);
}
