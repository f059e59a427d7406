// The spatial types: descriptors, wire and text forms, the conversions into
// them and the functions that build and read them. GEOMETRY (35) and its
// variants POLYLINE (38) and POLYGON (39) are large objects of variable
// length (layout: spatial_value.h); POINT (36, two doubles) and BOX (37,
// four doubles) are fixed. Every value made here is checked first: a text
// or byte string that is not a well-formed value raises ERR_DATA_FORMAT or
// ERR_GEOM_BOUND and makes nothing. NULL in gives NULL out.
//
// The functions have the registry's body form (args, result) and are
// listed as function rows by get_spatial_rows (spatial_ops.h); POINT and
// BOX of numbers and of text are the DOUBLE and CHAR files' own.
#pragma once

#include "types/type_var.h"

namespace zv::types {

TType* make_type_geometry();
TType* make_type_point();
TType* make_type_box();
TType* make_type_polyline();
TType* make_type_polygon();

// Wire forms: the 4-byte big-endian length (0 for NULL), then for POINT and
// BOX the doubles each big-endian; for the GEOMETRY family the box's four
// doubles big-endian and the rest of the value as stored.
void point_output(ZVVar* v, DBC* session);
void box_output(ZVVar* v, DBC* session);
void geometry_output(ZVVar* v, DBC* session);

// Conversions: BINARY to GEOMETRY (its box checked) and to POLYLINE (the
// whole layout checked); CHAR to POINT, the text "x,y" (str_to_point,
// type_nchar_conv.h).
void bin2geom(ZVVar* src, int mod, ZVVar* dst);
void bin2pline(ZVVar* src, int mod, ZVVar* dst);
void str_to_p(ZVVar* src, int mod, ZVVar* dst);

// TO_CHAR of a POINT or BOX: the numbers in %.8g joined by commas.
void point_to_str(ZVVar* args, ZVVar* result);
void box_to_str(ZVVar* args, ZVVar* result);
// GETX and GETY of a POINT: a DOUBLE.
void get_point_x(ZVVar* args, ZVVar* result);
void get_point_y(ZVVar* args, ZVVar* result);
// CHECK_GROMETRY: TRUE for NULL; FALSE when the box is out of order or a
// single point, or when an (x, y) pair read from byte 42 on lies outside
// it (a value too short to hold its box is FALSE too).
void geom_check(ZVVar* args, ZVVar* result);

}  // namespace zv::types
