// Tables of other servers, read over database links: a table descriptor
// built for one statement from the columns the peer reports, never cached,
// locked or registered. Its rows are read by the executor's remote scan,
// and changed by statements sent through the link.
#pragma once

#include <cstdint>

#include "catalog/table/cata_table.h"

namespace zv::catalog {

struct RemoteTable {
    CataTable ct;      // first: the table analysis and planning see (kind TAB_REMOTE)
    int32_t db;
    const char* link;         // the link's name
    const char* remote_name;  // the table's name on the peer, as written
};

inline const RemoteTable* remote_table(const Table* t) { return reinterpret_cast<const RemoteTable*>(t); }

// The descriptor of table over link in db, in the current memory context;
// null when db has no such link. Errors of the link (no connection, the
// peer refusing the login or the column query) raise.
RemoteTable* open_remote_table(int32_t db, const char* link, const char* table);

}  // namespace zv::catalog
