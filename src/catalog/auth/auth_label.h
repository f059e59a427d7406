// Security labels of label policies: a label is a 64-bit value, the level
// number in bits 63 to 48 and one bit per category (ids 0 to 47) below;
// its text is the level name, then ':' and the category names separated by
// ',' when it has categories. These functions read the policy, level and
// category rows of the caller's database through catalog cursors.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/ns.h"

namespace zv::catalog {

constexpr int LABEL_LEVEL_SHIFT = 48;
constexpr uint64_t LABEL_CATEGORY_BITS = (uint64_t{1} << LABEL_LEVEL_SHIFT) - 1;

// The policy's id; 0 when there is none.
int32_t get_policy_id(int32_t db, const char* name);
// The level's or category's number in the policy; -1 when none.
int16_t get_level_id(int32_t db, int32_t policy, const char* name);
int16_t get_cate_id(int32_t db, int32_t policy, const char* name);
// The label of a text ("LEVEL" or "LEVEL:CAT,CAT"). A missing level, or
// one numbered 0 or below, raises PLEVEL_NOT_EXIST, a missing
// category (an empty name between commas included) PCATA_NOT_EXIST; an
// empty part after the last ',' is no category.
uint64_t str_to_label(int32_t db, int32_t policy, const char* text);
// The text of a label, categories in catalog order; false when its level
// is no level of the policy.
bool label_to_str(int32_t db, int32_t policy, uint64_t label, std::string* out);
// 0 equal; 1 when a dominates b (level at least b's, read as signed 16
// bits, and every category of b); -1 otherwise.
int32_t label_cmp(uint64_t a, uint64_t b);

}  // namespace zv::catalog
