// The stored forms of the spatial values and their checked readers. A POINT
// is two little-endian doubles (x, y), a BOX four (min x, min y, max x,
// max y). GEOMETRY, POLYLINE and POLYGON values are large objects whose
// bytes begin with such a box; POLYLINE and POLYGON continue with an 8-byte
// part count and the parts back to back, each a 2-byte field the server
// keeps but never reads, an 8-byte point count and the points.
//
// Every value that enters from a client is checked here before it becomes a
// value (spatial_from_client), and every reader checks again what it reads,
// so a malformed stored value raises instead of being read past its end:
// ERR_DATA_FORMAT (with the byte position) for a length or count that does
// not fit the value, ERR_GEOM_BOUND for a box out of order, a coordinate
// that is not finite, or a point outside the value's box.
#pragma once

#include <cstdint>
#include <vector>

#include "types/type_var.h"

namespace zv::types {

struct GeoPt {
    double x, y;
};
struct GeoBox {
    double minx, miny, maxx, maxy;
};

constexpr uint32_t GEO_BOX_LEN = 32, GEO_POINT_LEN = 16;
// Offsets of the part layout.
constexpr uint32_t GEO_PARTS_AT = 40, GEO_PART_HEAD = 10;

// A POLYLINE or POLYGON read out of its bytes: the box and every part's
// points in stored order (copied: the stored doubles are not aligned).
struct GeoShape {
    GeoBox box;
    std::vector<std::vector<GeoPt>> parts;
};

// The box at the head of a GEOMETRY-family value of n bytes (at least 32).
GeoBox geom_box(const char* bytes, uint32_t n);
// Reads a POLYLINE or POLYGON value whole, checking every count against n
// and every point against the box.
void geom_parse(const char* bytes, uint32_t n, GeoShape* out);
// Checks bytes as a value of type t (GEOMETRY: its ordered box;
// POLYLINE, POLYGON: the whole part layout, which must end at n; POINT:
// 16 bytes of finite numbers; BOX: 32 bytes, ordered).
void spatial_check(TypeID t, const char* bytes, uint32_t n);
// Makes dst a value of type t from bytes a client sent (parameter or
// conversion), after spatial_check.
void spatial_from_client(TypeID t, const void* bytes, uint32_t n, ZVVar* dst);

// The bytes of a GEOMETRY-family cell (not NULL); a stored object is read
// into the current memory context.
struct GeoBytes {
    const char* p;
    uint32_t n;
};
GeoBytes geom_bytes(const ZVVar* cell);

// POINT and BOX cells (not NULL), checked for their length.
GeoPt point_of(const ZVVar* cell);
GeoBox box_of(const ZVVar* cell);
// Sets a POINT or BOX result in the cell's owned buffer, held by pointer.
void set_point(ZVVar* cell, GeoPt p);
void set_box(ZVVar* cell, const GeoBox& b);
// Raises ERR_GEOM_BOUND unless every number is finite and min <= max.
void check_box(const GeoBox& b);
void check_point(GeoPt p);
// Reads exactly n numbers joined by commas from a CHAR cell's text (up to
// its first zero byte), blanks allowed around each: ERR_DATA_FORMAT at the
// first byte that does not fit (only decimal numbers are read, not
// hexadecimal, infinities or NaN), ERR_GEOM_BOUND for a number too large
// for a double.
void spatial_read_text(const ZVVar* cell, double* out, int n);

}  // namespace zv::types
