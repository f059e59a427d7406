// What the crash test knows the database must hold. Rows have five fields:
// key, version, value version (8 bytes each), a value whose bytes follow
// from the key, the value version and its length, and the id of a large
// object (0 none) whose bytes follow from the key and its length. The model is the state a
// verified restart observed ("MODEL", generation g) plus what the workers
// acknowledged since, in "ACK.<g>": an intent line with the final state of
// each key a transaction changed, written before its commit, and a commit
// line written only after the commit returned. A key whose last intent has
// no commit line may show either state; every other key must show exactly
// its acknowledged state, and no other row may exist.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "access/ns.h"

namespace zv::access { struct Store; }

using namespace zv::access;

struct KeyState {
    uint64_t pos = 0;
    uint64_t ver = 0;
    uint64_t vv = 0;
    uint32_t len = 0;
    bool live = false;
    uint32_t lob = 0;     // length of the row's large object, 0 none
    uint64_t lob_id = 0;  // where it is (not part of the model)
};
using KeyMap = std::map<uint64_t, KeyState>;

struct Model {
    uint64_t gen = 0;
    uint64_t next_key = 1;  // no key at or above it was ever used
    KeyMap keys;            // live keys only
};

// The row of a key state, and the value byte i of a key and value version.
std::vector<uint8_t> crash_row(uint64_t key, const KeyState& k);
uint8_t crash_value_byte(uint64_t key, uint64_t vv, uint32_t i);
// Byte i of the large object of a key.
inline uint8_t crash_lob_byte(uint64_t key, uint64_t i) {
    return static_cast<uint8_t>(key * 77 + i * 13 + (i >> 11));
}

// Recovers the model: reads MODEL and ACK.<g>, scans the store, checks
// every key, and (when it holds) writes the observed state as generation
// g + 1. On a mismatch, prints it and returns false.
bool crash_verify(const std::string& top, Store* s, Model* out);

// Appends one line to the acknowledgement file of generation g (a single
// write). Thread-safe.
void crash_ack(const std::string& top, uint64_t gen, const std::string& line);
