// Replications: the definitions of SYS_REPLICATIONS (one row per name and
// database: a local table or "*", the remote table and link, the mode, the
// period and the next run) and the progress of each replicated table in
// SYS_TAB_REPLI_INFOS, keyed by table and replication. Every write belongs
// to the caller's transaction; callers check the rights.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/ns.h"

namespace zv::catalog {

// The object kind of replications (sys_check_auth's type).
constexpr int8_t REPLICATION_AUTH_KIND = 13;
// The period a definition gets when none of at least a second is given.
constexpr int32_t REPLICATION_DEFAULT_PERIOD = 600;

// How far a table's replication has come: the last transaction id and
// change-log position the other side reported.
struct SyncCtl {
    int64_t last_trans_id = 0;
    int64_t last_sync_pos = 0;
};

struct ReplDef {
    int32_t db_id = 0;
    int32_t id = 0;
    std::string name;
    std::string native_table;  // "*": every table of the database
    std::string remote_name;   // "table@link", or the link for "*"
    std::string mode;          // "POLL", "PUSH" or "IMMEDIATE", as stored (CHAR: blank padded cut off)
    int32_t period = 0;        // seconds
    int64_t start_t = 0;       // microseconds of server time: the next run
};

// Registers a definition. Raises ERR_TAB_NO_EXIST ("SYS_REPLICATIONS")
// when the catalog has no such table, ERR_REP_EXIST (the name) when the
// database has one of that name.
void reg_replication(int32_t db, const char* name, const char* native_table, const char* remote_name,
                     int64_t start_us, int32_t period, const char* mode);
// The definition of that name; false when there is none.
bool find_replication(int32_t db, const char* name, ReplDef* out);
// Every definition of the database (0: of every database), in row order.
std::vector<ReplDef> list_replications(int32_t db);
// Removes a definition and its progress rows; nothing for an unknown name.
void drop_replication(int32_t db, const char* name);
// Moves a definition's next run.
void set_replication_start(int32_t db, int32_t repli_id, int64_t start_us);

// Progress rows: those of a replication, or of a table (dropped).
void del_repli_refresh_info(int32_t db, int32_t repli_id);
void del_table_sync_ctl(int32_t db, int32_t table_id);
// A table's progress; {0, 0} when it has none.
SyncCtl get_table_sync_ctl(int32_t db, int32_t repli_id, int32_t table_id);
// Records a table's progress: each word only moves forward (compared
// unsigned), the time of the write always.
void set_table_sync_ctl(int32_t db, int32_t repli_id, int32_t table_id, const SyncCtl& ctl);

}  // namespace zv::catalog
