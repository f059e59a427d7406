// The order of the search keys of a B-tree index scan, and the sort of an
// index join's probe list into it. The probes are sorted so that their
// searches walk the index in key order and equal probes meet.
#pragma once

#include <vector>

#include "exec/ns.h"

namespace zv::access { struct Key; }

namespace zv::exec {

// -1, 0 or +1: field by field over the fields both keys have, an open
// bound deciding at once, NULL above every value and equal to NULL (as the
// lets sort), values by their type's compare. ERR_NO_SUPPORT for a type
// without a compare.
int probe_key_cmp(const Key* a, const Key* b);

// Sorts keys, all of one field count, into probe_key_cmp's order and keeps
// one key of each run of equal ones. Keys whose leading fields are integers compared by their
// type's own compare are ordered by a prefix of those fields built once
// per key, and the full compare decides only where the prefix leaves a
// tie; any other key is sorted by the full compare alone.
void sort_probe_keys(std::vector<const Key*>& keys);

}  // namespace zv::exec
