// Pieces of type names shared by the SQL writers of type names and of typed
// literals.
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::sql {

struct SqlOut;

// The type name, with length, precision or fraction, in the spelling the
// grammars read back to the same name and modifier: CHAR(10), VARCHAR(10)
// (varying), NUMERIC(10,2), TIMESTAMP(6) (timestamp, with AUTO UPDATE for
// fill 'u'), INTERVAL DAY TO SECOND(6) ...; another name is written quoted.
// charset, when given, follows a character type's name.
void put_fixed_type(SqlOut& o, const char* name, int32_t typmod, uint8_t varying, uint8_t timestamp,
                    uint8_t fill, const char* charset = nullptr);
// The qualifier of an interval type name ("INTERVAL DAY TO SECOND") and its
// modifier (leading precision << 16 | fraction): DAY(3) TO SECOND(6).
void put_interval_qualifier(SqlOut& o, const char* name, int32_t typmod);

}  // namespace zv::sql
