/*
 * Answers the planner's key questions directly from the index record's fields.
 */
#include "sql/plan/pl_ikey_index.h"

#include "access/table/table.h"

int32_t index_key_count(const Index* idx) { return idx->key_num; }

int32_t index_key_field(const Index* idx, int32_t k) { return idx->keys[k]; }
