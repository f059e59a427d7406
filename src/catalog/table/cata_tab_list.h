// The list of opened tables: every loaded heap table from the end of its
// load until it is closed, in load order. One mutex guards every change
// and walk of it and is held only for a few pointer moves (or the copy of
// the ids); every function is thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "catalog/ns.h"

namespace zv::catalog {

struct CataTable;

struct OpenedId {
    int32_t db;
    int32_t id;
};

// Appends t at the end.
void add_opened_table(CataTable* t);
// Unlinks t when it is in the list (both links set), clearing its links.
void remove_opened_table(CataTable* t);
// The (database, table) ids of the list, in order, into out.
void opened_table_ids(std::vector<OpenedId>& out);

}  // namespace zv::catalog
