// Databases: registering a database's SYS_DATABASES row and loading it into
// the catalog cache (DBInfo, cata_rec.h) on first use.
//
// Both run in the calling thread's transaction. get_db_info may be called
// from any thread: only one thread of the node loads a given database (the
// database catalog lock, taken locally in exclusive mode, serialises the
// loaders; the same lock taken cluster-wide in shared mode keeps the
// creation, drop and state changes of other nodes out while the row is read).
#pragma once

#include <cstdint>

#include "catalog/cache/cata_rec.h"

// The one lock id of every database's catalog entry.
constexpr uint64_t DB_CATA_LOCK_ID = 0x4000000000000000ull;

// The limits of a database, in the order of their SYS_DATABASES columns
// (MAX_USER_NUM to MAX_JOB_NUM); -1 is no limit.
constexpr int DB_LIMIT_NUM = 11;

struct DbDef {
    int32_t id;
    const char* name;
    int32_t owner;          // the owner's user id (-1 for the system database)
    const char* charset;    // null or "DEFAULT" (any case): the setting default_char_set
    const char* time_zone;  // null or "DEFAULT" (any case): the setting default_timezone
    const char* comment;    // null or empty: none
    int32_t limits[DB_LIMIT_NUM];
    bool encrypt;
    bool policy;
    bool audit;
};

// Inserts the database's row: the id counters at their starting points
// (MAX_OBJ_ID 0x100000, MAX_PACK_ID 1024, MAX_USER_ID 1), created and
// modified now, online. The caller has checked that name and id are free.
void reg_database(const DbDef& def);

// Fills out with the database's cached row, loading it on a miss (and then
// logging the event DB_OPEN); false when the database has no row. The
// character set "DEFAULT" reads as the setting default_char_set, then
// "GB2312" as "GBK"; the time zone "DEFAULT" as default_timezone. A stored
// text longer than its DBInfo field raises NAME_TOO_LONG.
bool get_db_info(const char* name, DBInfo* out);
bool get_db_info(int32_t id, DBInfo* out);
