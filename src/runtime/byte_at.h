// Reading and writing a value of a plain type at a byte offset of a record
// or a block, in host order and without alignment: log records, undo
// records and page fields are laid out byte by byte.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/ns.h"

namespace zv::runtime {

namespace byte_at {

template <class T>
void put(uint8_t* p, uint32_t off, T v) {
    std::memcpy(p + off, &v, sizeof v);
}

template <class T>
T get(const uint8_t* p, uint32_t off) {
    T v;
    std::memcpy(&v, p + off, sizeof v);
    return v;
}

}  // namespace byte_at

}  // namespace zv::runtime
