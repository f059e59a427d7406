// The snapshot catalog: SYS_SNAPSHOTS, one row per snapshot (a local table
// refreshed from queries run on other servers over database links), and
// SYS_SNAPSHOT_SOURCES, one row per query with the progress the refresh
// reached in the source's change log. Rows are written and deleted in the
// caller's transaction; a snapshot has no SYS_OBJECTS entry and no cached
// object. Snapshot names are unique in a database, whatever the schema.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/ns.h"
#include "catalog/repl/repl_cata.h"

namespace zv::catalog {

// A snapshot's row.
struct SnapDef {
    int32_t id = 0;  // 0: none
    int32_t schema = 0;
    int32_t owner = 0;
    int32_t table_id = 0;
};

// What a refresh reads of a snapshot's row.
struct SnapRun {
    int32_t db_id = 0;
    int32_t id = 0;
    int32_t table_id = 0;
    int64_t start_t = 0;  // microseconds of local time: the next refresh
    int32_t period = 0;   // seconds
    int32_t refresh_mode = 0;  // 1: from the sources' change logs
};

// A source query and how far its change log was read.
struct SnapSource {
    std::string link;
    std::string query;
    SyncCtl sync;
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

// Every snapshot of the database (0: of every database), in row order.
std::vector<SnapRun> list_snapshots(int32_t db);
// The sources of snapshot id, in row order.
std::vector<SnapSource> list_snap_sources(int32_t id);
// Records the progress of the source at that place in row order.
void set_snap_source_sync(int32_t id, size_t source, const SyncCtl& sync);
// Moves a snapshot's next refresh.
void set_snapshot_start(int32_t db, int32_t id, int64_t start_us);

}  // namespace zv::catalog
