// The spatial types' descriptors, wire and text forms, conversions and
// value functions.
#include "types/spatial/type_spatial.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/error.h"
#include "types/spatial/spatial_value.h"
#include "types/type_buf.h"
#include "types/type_nchar_conv.h"

namespace zv::types {

namespace {

// Builds the descriptor of a large-object type. The length is -1 because values vary in size, and
// base names the type it is a variant of: None for GEOMETRY itself, Geometry for POLYLINE and
// POLYGON.
TType* make_shape(const char* name, TypeID id, TypeID base) {
    TType* t = new_type(name, id, -1, nullptr, geometry_output);
    t->is_lob = true;
    t->base_id = base;
    return t;
}

// Sends each stored little-endian double with its bytes reversed: 1.0, stored as 00 00 00 00 00 00
// F0 3F, goes out as 3F F0 followed by six zero bytes. Working bytewise, it needs no alignment of
// p.
void send_be_doubles(DBC* s, const char* p, int count) {
    unsigned char b[8];
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < 8; ++k) b[k] = static_cast<unsigned char>(p[i * 8 + 7 - k]);
        dbc_send(s, b, 8);
    }
}

// The buffer bounds n: a number in %.8g takes at most 15 characters (-1.2345678e-308), so the four
// of a BOX with three commas need 63. The values 1.5 and 2 give "1.5,2"; digits past the eighth
// are rounded away.
void text_of_numbers(const double* v, int n, ZVVar* result) {
    char buf[128];
    int len = 0;
    for (int i = 0; i < n; ++i)
        len += std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), i ? ",%.8g" : "%.8g", v[i]);
    SetStrVar(result, buf, static_cast<uint32_t>(len));
}

// The object dst holds is released first, while the cell still refers to it.
void null_result(ZVVar* dst) {
    var_release_obj(dst);
    var_set_null(dst);
}

void bin_to_shape(ZVVar* src, ZVVar* dst, TypeID t) {
    if (var_is_null(src)) return null_result(dst);
    spatial_from_client(t, var_data(src), var_len(src), dst);
}

}  // namespace

TType* make_type_geometry() { return make_shape("GEOMETRY", TypeID::Geometry, TypeID::None); }
TType* make_type_polyline() { return make_shape("POLYLINE", TypeID::Polyline, TypeID::Geometry); }
TType* make_type_polygon() { return make_shape("POLYGON", TypeID::Polygon, TypeID::Geometry); }
TType* make_type_point() { return new_type("POINT", TypeID::Point, GEO_POINT_LEN, nullptr, point_output); }
TType* make_type_box() { return new_type("BOX", TypeID::Box, GEO_BOX_LEN, nullptr, box_output); }

void point_output(ZVVar* v, DBC* s) {
    if (var_is_null(v)) return dbc_send_u32(s, 0);
    // Called only for its length check, which must come before the first send: a raise then leaves
    // no half-sent value on the wire.
    point_of(v);
    dbc_send_u32(s, GEO_POINT_LEN);
    send_be_doubles(s, var_data(v), 2);
}

void box_output(ZVVar* v, DBC* s) {
    if (var_is_null(v)) return dbc_send_u32(s, 0);
    box_of(v);
    dbc_send_u32(s, GEO_BOX_LEN);
    send_be_doubles(s, var_data(v), 4);
}

void geometry_output(ZVVar* v, DBC* s) {
    if (var_is_null(v)) return dbc_send_u32(s, 0);
    GeoBytes g = geom_bytes(v);
    // Raised before the length goes out, and needed because the box send below reads 32 bytes
    // unconditionally.
    if (g.n < GEO_BOX_LEN) rk_throw(LV_ERROR, ERR_DATA_FORMAT, static_cast<int64_t>(g.n));
    dbc_send_u32(s, g.n);
    send_be_doubles(s, g.p, 4);
    if (g.n > GEO_BOX_LEN) dbc_send(s, g.p + GEO_BOX_LEN, g.n - GEO_BOX_LEN);
}

void bin2geom(ZVVar* src, int, ZVVar* dst) { bin_to_shape(src, dst, TypeID::Geometry); }
void bin2pline(ZVVar* src, int, ZVVar* dst) { bin_to_shape(src, dst, TypeID::Polyline); }

void str_to_p(ZVVar* src, int, ZVVar* dst) { str_to_point(src, dst); }

void point_to_str(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0])) return var_set_null(result);
    GeoPt p = point_of(&args[0]);
    text_of_numbers(&p.x, 2, result);
}

void box_to_str(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0])) return var_set_null(result);
    GeoBox b = box_of(&args[0]);
    text_of_numbers(&b.minx, 4, result);
}

void get_point_x(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0])) return var_set_null(result);
    var_set<double>(result, point_of(&args[0]).x);
}

void get_point_y(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0])) return var_set_null(result);
    var_set<double>(result, point_of(&args[0]).y);
}

void geom_check(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0])) return var_set_bool(result, BOOL_TRUE);
    GeoBytes g = geom_bytes(&args[0]);
    if (g.n < GEO_BOX_LEN) return var_set_bool(result, BOOL_FALSE);
    GeoBox b;
    // A raw copy without a reader's checks, so a box out of order reaches the test below and
    // answers FALSE instead of raising.
    std::memcpy(&b, g.p, sizeof b);
    // A box flat in one direction passes: (1,1,1,5) goes on, while (1,1,1,1) gives FALSE.
    if (b.minx > b.maxx || b.miny > b.maxy || (b.minx == b.maxx && b.miny == b.maxy))
        return var_set_bool(result, BOOL_FALSE);
    constexpr uint32_t pairs_at = 42;
    // Stops when fewer than 16 bytes remain, so a value under 58 bytes has no pair to test. Points
    // on the box's edge count as inside.
    for (uint32_t at = pairs_at; at + GEO_POINT_LEN <= g.n; at += GEO_POINT_LEN) {
        GeoPt p;
        std::memcpy(&p, g.p + at, sizeof p);
        if (p.x < b.minx || p.x > b.maxx || p.y < b.miny || p.y > b.maxy) return var_set_bool(result, BOOL_FALSE);
    }
    var_set_bool(result, BOOL_TRUE);
}

}  // namespace zv::types
