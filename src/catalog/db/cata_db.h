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
#include <string>
#include <vector>

#include "catalog/cache/cata_rec.h"

namespace zv::catalog {

// The system database's id.
constexpr int32_t SYSTEM_DB = 1;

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

// The id and name of every database that has a row, in id order, read
// from the rows without loading the databases.
struct DbName {
    int32_t id;
    std::string name;
};
std::vector<DbName> list_databases();

// Fills out with the database's cached row, loading it on a miss (and then
// logging the event DB_OPEN); false when the database has no row. The
// character set "DEFAULT" reads as the setting default_char_set, then
// "GB2312" as "GBK"; the time zone "DEFAULT" as default_timezone. A stored
// text longer than its DBInfo field raises NAME_TOO_LONG.
bool get_db_info(const char* name, DBInfo* out);
bool get_db_info(int32_t id, DBInfo* out);

// Drops the database from the catalog cache (its DBInfo under both keys)
// and from the security and audit caches, so the next lookup reads the
// rows. Its cached objects, sessions and label-policy entries go with
// those layers.
void uncache_database(int32_t id, const char* name);
// The same as a transaction-end callback, on a key made by new_db_key in
// the current transaction's memory.
void uncache_database_cb(void* key);
void* new_db_key(int32_t id, const char* name);

// Takes the database online or offline: commits the caller's work first,
// then in a transaction of its own updates ONLINE and drops the database
// from the caches when the change is committed; the caller's transaction
// goes on afterwards in a new one (read-only when it was). False, changing
// nothing, when there is no such database.
bool set_database_online(const char* name, bool online);

// Removes the database from the catalog in the caller's transaction: every
// object registered in it (drop_obj), its schemas, users, roles, grants and
// audit settings, and its SYS_DATABASES row; the caches drop it at the
// transaction's end (commit or rollback). The caller has taken it offline,
// and takes the full checkpoint once the drop is committed.
// False for the system database (1) or a database that does not exist.
bool drop_database(int32_t id);

// The system database: id 1, "SYSTEM", owned by the internal user, with its
// built-in principals. Run at every start on the start-up thread once the
// system tables are open. When SYS_USERS holds no row of database 1 it
// prints "Create system database...", makes it in one transaction (its row
// unless already there, then init_sys_auths) and prints "ok.": a crash on
// the way leaves none of it committed and the next start makes it again.
// Users without the database row are catalog damage (ERR_CATA_DAMAGED).
// Runs as the internal user. True when it made the database now.
bool init_system_database();

}  // namespace zv::catalog
