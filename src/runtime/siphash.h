// A keyed 64-bit hash (SipHash-2-4) for prints that a writer must not be
// able to make collide: without the 128-bit key, texts cannot be chosen to
// share a print.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/ns.h"

namespace zv::runtime {

uint64_t siphash24(uint64_t k0, uint64_t k1, const void* data, size_t len);

}  // namespace zv::runtime
