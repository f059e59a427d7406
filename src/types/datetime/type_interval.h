// The thirteen interval types (type ids 15 to 27): their descriptors. A
// value is one signed count of the type's smallest unit, 32 bits for ids
// 15 to 23 and 64 bits (microseconds) for ids 24 to 27; values order as
// their counts (int_cmp, long_cmp). The wire output sends the binary form
// (the width, then the count big-endian; NULL as the length 0); the text
// form, and every operator, function and conversion of the types, are not
// built yet: a text session raises ERR_NO_SUPPORT.
#pragma once

#include "types/type_var.h"

TType* make_type_tly();    // INTERVAL YEAR
TType* make_type_tlym();   // INTERVAL YEAR TO MONTH
TType* make_type_tlmon();  // INTERVAL MONTH
TType* make_type_tld();    // INTERVAL DAY
TType* make_type_tldh();   // INTERVAL DAY TO HOUR
TType* make_type_tlh();    // INTERVAL HOUR
TType* make_type_tldm();   // INTERVAL DAY TO MINUTE
TType* make_type_tlhm();   // INTERVAL HOUR TO MINUTE
TType* make_type_tlmi();   // INTERVAL MINUTE
TType* make_type_tlds();   // INTERVAL DAY TO SECOND
TType* make_type_tlhs();   // INTERVAL HOUR TO SECOND
TType* make_type_tlms();   // INTERVAL MINUTE TO SECOND
TType* make_type_tls();    // INTERVAL SECOND

void interval4_output(ZVVar* v, DBC* session);  // ids 15 to 23
void interval8_output(ZVVar* v, DBC* session);  // ids 24 to 27
