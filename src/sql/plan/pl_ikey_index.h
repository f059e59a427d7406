// The key columns of an access-layer index, as the planner's files read
// them: those files include the SQL records, which cannot meet the access
// layer's table header in one unit (both name the trigger constants).
#pragma once

#include <cstdint>

struct Index;

// The number of key columns of idx.
int32_t index_key_count(const Index* idx);
// The table column number (from 0) of key column k, 0 <= k < the count.
int32_t index_key_field(const Index* idx, int32_t k);
