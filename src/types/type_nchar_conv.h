// Conversions to CHAR and the functions that read values from text. A
// conversion's modifier is the target's declared length (0 or negative for
// none). Numbers that do not fit the declared length are refused (row 963);
// text that does not fit is cut with warning 963, or refused when the
// setting str_trunc_warning is off.
#pragma once

#include "types/type_var.h"

namespace zv::types {

void i1_to_str(ZVVar* src, int mod, ZVVar* dst);
void i2_to_str(ZVVar* src, int mod, ZVVar* dst);
void i4_to_str(ZVVar* src, int mod, ZVVar* dst);
void i8_to_str(ZVVar* src, int mod, ZVVar* dst);
void num_to_str(ZVVar* src, int mod, ZVVar* dst);
void r4_to_str(ZVVar* src, int mod, ZVVar* dst);
void r8_to_str(ZVVar* src, int mod, ZVVar* dst);
void bin_to_str(ZVVar* src, int mod, ZVVar* dst);
void str_to_str(ZVVar* src, int mod, ZVVar* dst);

// TO_CHAR(CLOB): the whole text of the large object.
void clob_to_nstr(ZVVar* args, ZVVar* result);
// ATOL(CHAR): the text read as a BIGINT; row 71 for a text that is not
// an integer, row 73 out of range. (The CHAR to INTEGER conversion of the
// integer file is the other routine of this name.)
void str_to_i4(ZVVar* args, ZVVar* result);
// ATOF(CHAR): the longest leading number of the text as a DOUBLE, 0 when
// there is none; a number past DOUBLE's range, or an infinity or NaN,
// raises row 73.
void str_to_r4(ZVVar* args, ZVVar* result);
// POINT(CHAR) and BOX(CHAR): "x,y" and "min x,min y,max x,max y", each a
// whole decimal number with blanks allowed around it (spatial_read_text):
// ERR_DATA_FORMAT at the first byte that does not fit, ERR_GEOM_BOUND for
// a number past the doubles or a box whose corners are out of order.
void str_to_point(ZVVar* args, ZVVar* result);
void str_to_box(ZVVar* args, ZVVar* result);

// The registry rows of this file.
TypeRows get_nchar_conv_rows();

}  // namespace zv::types
