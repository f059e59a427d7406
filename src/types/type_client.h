// The check of a value a client sent in its binary form (a request's
// parameter): it must be a value the type's text form could give, so that
// nothing the server stores or computes with was made out of range. The
// errors are those the text form raises for the same fault.
#pragma once

#include <cstdint>

#include "types/type_var.h"

namespace zv::types {

// Raises unless the cell (of type id type, as the parameter block decoded
// it; NULL always passes) is such a value:
// - BOOLEAN: false, true or unknown, else ERR_DATA_FORMAT;
// - FLOAT, DOUBLE: a finite number, else ERR_DATA_LEN;
// - DATE, DATETIME: within the calendar's range, else ERR_DATA_LEN; the
//   local reading of a DATETIME WITH TIME ZONE too;
// - TIME and the time of a TIME WITH TIME ZONE: a time of the day, and
//   every zone within -1440 to 1440 minutes, else ERR_TIME_CONST;
// - the intervals: a leading field within the kind's default precision of
//   digits, else ERR_VALUE_RANGE;
// - the spatial types: finite coordinates, boxes in order and shapes whole
//   (spatial_check).
// Other types take any bytes of their length.
void check_client_value(int32_t type, const ZVVar* value);

}  // namespace zv::types
