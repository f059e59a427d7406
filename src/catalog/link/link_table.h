// Tables of other servers, read over database links: a table descriptor
// built for one statement from the columns the peer reports, never cached,
// locked or registered. Its rows come from the link client through the
// descriptor's rows maker, which the executor's virtual-table scan calls
// at each execution.
#pragma once

#include <cstdint>

#include "catalog/table/cata_table.h"
#include "exec/scan/tid_scan.h"

namespace zv::catalog {

struct RemoteTable;

// The rows maker of a remote table, which knows its table.
struct RemoteVTable {
    VTable vt;  // first: the scan holds a pointer to it
    const RemoteTable* table;
};

struct RemoteTable {
    CataTable ct;      // first: the table analysis and planning see (kind TAB_REMOTE)
    RemoteVTable rvt;  // the scan's rows maker: the link client's
    int32_t db;
    const char* link;         // the link's name
    const char* remote_name;  // the table's name on the peer, as written
};

inline const RemoteTable* remote_table(const Table* t) { return reinterpret_cast<const RemoteTable*>(t); }
inline const RemoteTable* remote_table(const VTable* vt) { return reinterpret_cast<const RemoteVTable*>(vt)->table; }

// The descriptor of table over link in db, in the current memory context;
// null when db has no such link. Errors of the link (no connection, the
// peer refusing the login or the column query) raise. Read-only: ACL_MASK
// allows no change.
RemoteTable* open_remote_table(int32_t db, const char* link, const char* table);

}  // namespace zv::catalog
