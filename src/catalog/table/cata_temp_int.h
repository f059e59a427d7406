// Internal to the temporary tables (cata_temp.h): the session's list and
// what its entries own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "catalog/seq/cata_seq.h"

namespace zv::runtime { struct DBC; }

namespace zv::catalog {

struct CataTable;

// The unit of a temporary table's stores when its row names none.
constexpr int32_t TEMP_UNIT = 0x800000;

// A table of the list and the in-memory sequences of its serial columns
// (negative ids from alloc_temp_oid).
struct TempEntry {
    CataTable* table;
    std::vector<std::unique_ptr<Sequence>> seqs;
};
struct TempList {
    std::vector<TempEntry> entries;
};

// The list of session s, made when make is set; null when s has none.
TempList* temp_list(DBC* s, bool make);
// Puts t on the list of the calling thread's session with its sequences;
// a global temporary table's copy is counted as held by the session.
// ERR_NO_SUPPORT without a session (t is then the caller's).
void add_temp_entry(CataTable* t, std::vector<std::unique_ptr<Sequence>> seqs);
// Closes t, which is on the calling thread's list: its stores dropped, its
// temporary ids given back, off the list, freed.
void close_temp_table(CataTable* t);
// A sequence in memory for a serial column (negative id), handing out
// seed, seed + step, ... without a row.
std::unique_ptr<Sequence> make_temp_sequence(int32_t db, int64_t seed, int64_t step, int64_t min, int64_t max);

}  // namespace zv::catalog
