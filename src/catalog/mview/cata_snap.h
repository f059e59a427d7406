// The snapshot catalog: SYS_SNAPSHOTS, one row per snapshot (a local table
// refreshed from queries run on other servers over database links), and
// SYS_SNAPSHOT_SOURCES, one row per query with the progress the refresh
// reached in the source's change log. Rows are written and deleted in the
// caller's transaction; a snapshot has no SYS_OBJECTS entry and no cached
// object. Snapshot names are unique in a database, whatever the schema.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/ns.h"

namespace zv::catalog {

// A snapshot's row.
struct SnapDef {
    int32_t id = 0;  // 0: none
    int32_t schema = 0;
    int32_t owner = 0;
    int32_t table_id = 0;
};

// Registers a snapshot of db kept in table table_id, created by user owner;
// its id. ERR_SNAP_EXIST when db has a snapshot of that name.
int32_t reg_snapshot(int32_t db, int32_t schema, int32_t owner, const char* name, int32_t table_id, int64_t start_us,
                     int32_t period, int32_t refresh_mode);
// Adds a source query of snapshot id, run over link (progress 0 and 0).
void reg_snap_source(int32_t id, const char* link, const char* query);
// The snapshot of that name (id 0: none).
SnapDef find_snapshot(int32_t db, const char* name);
// Deletes the snapshot of that name and its sources; nothing when there is
// none. The table that held its rows stays.
void drop_snapshot(int32_t db, const char* name);
// The same for the snapshot kept in table table_id.
void drop_snapshot(int32_t db, int32_t table_id);

}  // namespace zv::catalog
