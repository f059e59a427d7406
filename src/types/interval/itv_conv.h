// The conversions into the interval kinds: from the integer types, NUMERIC,
// FLOAT and DOUBLE, from CHAR, and between the kinds of one family. With a
// modifier other than -1 the leading field of the result may have at most
// the modifier's leading precision of digits (0: the kind's conversion
// default), else ERR_VALUE_RANGE; between microsecond kinds and into
// SECOND the fraction is then cut (SECOND: rounded, exactly half down) to
// the fraction precision. A count that leaves its width raises
// ERR_VALUE_RANGE; a NUMERIC that does not fit raises ERR_DATA_LEN.
#pragma once

#include "types/type_conver.h"

namespace zv::types {

// The rows of the conversion table whose target is an interval kind, in
// table order.
const ConvRow* interval_conv_rows(int* count);

}  // namespace zv::types
