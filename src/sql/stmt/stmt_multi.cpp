/*
 * Remembers the rows met, by table and position, so that first() can tell repeats.
 */
#include "sql/stmt/stmt_multi.h"

#include <functional>

namespace zv::sql {

size_t RowsSeen::Hash::operator()(const Key& k) const {
    return std::hash<const void*>()(k.t) ^ (std::hash<uint64_t>()(static_cast<uint64_t>(k.pos)) * 31);
}

// Requires seen_ to exist, which first() checks; insert yields false for a repeat.
bool RowsSeen::note(const Table* t, RowId id) { return seen_->insert(Key{t, id.pos}).second; }

}  // namespace zv::sql
