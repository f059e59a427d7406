// CREATE SNAPSHOT (also written CREATE MATERIALIZED VIEW) and DROP
// SNAPSHOT over the snapshot catalog (catalog/mview/cata_snap.h).
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::runtime { struct Node; }

namespace zv::sql {

// CREATE SNAPSHOT name ON PREBUILT TABLE [REFRESH ...] [START WITH t]
// [PERIOD n unit] AS SELECT ... FROM table@link [WHERE ...]: the table of
// the snapshot's name holds its rows; the query, without its link, is what
// the refresh runs at the link's server. REFRESH FAST refreshes from the
// source's change log, any other mode by copying the rows whole.
// ERR_NO_AUTH without the right to create snapshots; ERR_NO_SUPPORT
// without ON PREBUILT TABLE or for a query that does not read one remote
// table; ERR_SNAP_ONE_TABLE for more tables; ERR_TAB_NO_EXIST,
// ERR_DBLINK (no such link), ERR_SNAP_EXIST.
void ddl_cre_snapshot(Node* stmt);
// DROP SNAPSHOT inside the caller's DDL frame: its owner, or a user with
// the right to drop snapshots; ERR_NO_AUTH otherwise. An unknown name
// drops nothing. The table that held the rows stays.
void ddl_drop_snapshot(int32_t db, const char* name);

}  // namespace zv::sql
