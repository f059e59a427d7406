// The spatial types: their descriptors. GEOMETRY (35) and its variants
// POLYLINE (38) and POLYGON (39) are large objects of variable length with
// no raw compare; POINT (36, two doubles) and BOX (37, four doubles) are
// fixed. Their values' behaviour (wire forms, predicates, operators,
// conversions) is not built yet: the wire output raises ERR_NO_SUPPORT for
// any value but NULL, which goes as the length 0.
#pragma once

#include "types/type_var.h"

TType* make_type_geometry();
TType* make_type_point();
TType* make_type_box();
TType* make_type_polyline();
TType* make_type_polygon();

void spatial_output(ZVVar* v, DBC* session);
