// Two B-tree indexes over the crash test's rows, kept through the index
// level as the table layer keeps them: a unique one on the key and a
// non-unique one on the value length modulo 16. Each starts as a let of its
// own global store (3 and 4, after the large objects' 2); its lets are made
// to look full after a few blocks, so they split into more lets throughout
// a run. Entries go in
// with their row; an entry leaves when its row's delete (or the update that
// changes its key) commits. Entries of inserts that were rolled back, or
// lost with a killed run, stay and point at no live row with their key, as
// the index design has it; such an entry may even repeat a live row's
// (an update rolled back, then made again), so a row is looked for at
// least once.
#pragma once

#include <cstdint>

#include "crash_model.h"

using namespace zv::access;

// Registers the B-tree records (with the other owners', before the
// database opens).
void crash_index_env();
// Opens the two indexes, making their global stores when missing; after
// crash_lob_gstore.
void crash_index_open();
// Row changes, in the running transaction.
void crash_index_insert(uint64_t key, const KeyState& k);
void crash_index_update(uint64_t key, const KeyState& before, const KeyState& after);
void crash_index_delete(uint64_t key, const KeyState& k);
// Every live row of the model is found through each index by its key,
// and every let of each index passes its own check; on a mismatch,
// prints it and returns false.
bool crash_index_verify(const KeyMap& live);
