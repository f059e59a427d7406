// The server's one hash function for hash partitioning, the executor's hash
// operators and the routing of rows between nodes. Stored partition numbers
// depend on its exact values, so it must never change.
#pragma once

#include <cstdint>

#include "runtime/ns.h"

namespace zv::runtime {

constexpr uint32_t HASH_MULT = 37;
constexpr int32_t HASH_MOD = 1048583;

// Hash of n key bytes chained from seed (the hash of the previous key
// column, 0 for the first); the result lies in -1,048,582 .. 1,048,582.
int32_t tag_hash(int32_t seed, const void* key, int32_t n);

}  // namespace zv::runtime
