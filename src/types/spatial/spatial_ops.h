// The spatial operators, functions and conversions as registry rows.
//
// Every operator takes (left, right) and writes a BOOLEAN that is never
// NULL: unknown when an operand is NULL, else TRUE or FALSE. Three kinds:
// - box words (LEFTOF, RIGHTOF, ABOVE, UNDER, the four not-beyond words
//   LOVERLAPS, ROVERLAPS, AOVERLAPS, UOVERLAPS, and BINTERSECTS,
//   BOVERLAPS, BCONTAINS, BWITHIN) compare the operands' boxes (a point
//   is the box of one point); a POINT on the left of a not-beyond word is
//   compared with the far edge of the right box;
// - shape words between points and boxes are exact comparisons of their
//   numbers;
// - shape words with a POLYLINE or POLYGON operand first compare the boxes
//   (edges included) and, when those meet, run the exact test of
//   spatial_curve.h. INTERSECTS and DISJOINT always answer opposite values.
#pragma once

#include "types/type_conver.h"
#include "types/type_var.h"

namespace zv::types {

// The 156 operator rows and the function rows (TO_CHAR, STROF and
// TO_NCHAR of POINT and BOX, GETX, GETY, CHECK_GROMETRY).
TypeRows get_spatial_rows();
// The conversion rows into the spatial types: BINARY to GEOMETRY and
// POLYLINE, CHAR to POINT.
const ConvRow* spatial_conv_rows(int* count);

}  // namespace zv::types
