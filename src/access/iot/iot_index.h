// Further B-tree indexes of an index-organized table (iot_index.cpp).
// Their entries are B-tree entries (btidx.h) whose keys end with the
// table's key columns (the catalog appends them to the index's keys) and
// whose row position is the row's record id: an entry finds its row by
// that key and record id wherever let and page splits have moved it.
// Entries follow their rows as a heap table's do: put in with the row,
// their removal queued at commit; an entry a rollback leaves names a row
// that no longer gives it, so readers test the row they find.
#pragma once

#include <cstdint>
#include <vector>

#include "access/btree/btree.h"
#include "access/heap/heap_read.h"
#include "access/row/row_fmt.h"

namespace zv::access {

struct Index;
struct Table;

// Whether idx is a further index of an index-organized table.
bool iot_secondary(const Index* idx);

// The entries of every further index of t for a row put in (rec: the
// whole row), taken out (old: its values), or changed (only the indexes
// whose key columns rec assigns, unless the row moved to a new record
// id, when every entry moves with it).
void iot_put_entries(const Table* t, const Record* rec, uint64_t rec_id);
void iot_drop_entries(const Table* t, const Record* old, uint64_t rec_id);
void iot_change_entries(const Table* t, const Record* old, const Record* rec, uint64_t old_id, uint64_t new_id);

// The entries of idx between low and high (null: no bound), in key order:
// per entry its row's key (a length, then the key in the row key's leaf
// layout) appended to keys, read back with iot_next_entry_key, and its
// record id to rec_ids.
void iot_entries(const Index* idx, const Key* low, const Key* high, std::vector<uint8_t>& keys,
                 std::vector<uint64_t>& rec_ids);
// The row key of an entry (a leaf tuple of idx), appended as iot_entries
// does.
void iot_entry_key(const Index* idx, const uint8_t* entry, std::vector<uint8_t>& out);
// The next row key of keys from *at, which moves past it.
const uint8_t* iot_next_entry_key(const std::vector<uint8_t>& keys, size_t* at);

// The unique count of a further index: live rows, each once, whose
// entries hold key (a prefix of the index's fields) and whose current
// values hold it too (parts: the key as table columns), up to 2. A row
// another active transaction writes stops the count and names it in busy.
int iot_count_entries(const Index* idx, const Key* key, const HeapKeyPart* parts, int n, uint64_t* busy);

// Fills a new further index from the rows of t its snapshot sees (the
// table is locked against writers); with unique_num > 0, two rows equal
// on the first unique_num key columns (none NULL) raise
// ERR_DUP_VAL_ON_INDEX.
void fill_iot_index(const Table* t, const Index* idx, int unique_num);

}  // namespace zv::access
