// What the grammar actions of the database, tablespace, directory, link,
// materialized-view and replication statements build with, in both
// dialects. Sizes are computed in 64 bits; a value that does not fit the
// field that keeps it is reported as ERR_DATA_LEN.
#pragma once

#include "sql/grammar/gram_support.h"

namespace zv::sql {

Node* make_createdb(char* name);
// Sets one u32 limit or u8 flag of the CreatedbStmt db and passes it on.
Node* set_db_limit(Node* db, uint32_t CreatedbStmt::*limit, uint32_t value);
Node* set_db_flag(Node* db, uint8_t CreatedbStmt::*flag, uint8_t value);
// MAX SIZE n unit in bytes; more than 32 bits is reported.
uint32_t db_max_size(int32_t n, int32_t unit, Report how, const SrcLoc& loc);

// A data file; sizes in bytes, -1 for unlimited or the default increment.
Node* make_data_file(char* path, int64_t max_size, int64_t init_size, int64_t increment);
inline int64_t size_bytes(int32_t n, int32_t unit) { return int64_t{n} * unit; }
// The clause's DataFileSpec with its path set.
Node* with_path(Node* file, char* path);
Node* make_create_space(uint32_t kind, char* name, List* files);
Node* make_alter_space(uint8_t action, char* name, char* new_name, char* old_file, char* new_file, Node* file,
                       List* files);
Node* make_dir_stmt(bool show, char* path);

Node* make_link(bool is_public, char* name, char* connect, char* user, char* password);

// The clauses of CREATE MATERIALIZED VIEW between the column list and AS,
// gathered into the record that make_mview completes.
Node* make_mview_options(Node* physical, int32_t build, int32_t refresh, char* start_time, int32_t period,
                         int32_t rewrite);
Node* make_mview(Node* options, char* name, int32_t prebuilt, List* columns, Node* query, char* comment,
                 const SrcLoc& loc);
// CREATE (drop false) or DROP of a modification log.
Node* make_mview_log(bool drop, char* table, const SrcLoc& loc);

// PERIOD n unit in seconds: DAY, HOUR and MINUTE multiply, MONTH counts 30
// days and YEAR 365; a period past 31 bits is reported.
int32_t period_seconds(int32_t n, const char* unit, Report how, const SrcLoc& loc);
// "table@link".
char* remote_table(const char* table, const char* link);
Node* make_replication(char* name, char* local_table, char* remote, const char* mode, char* start_time,
                       int32_t period);
Node* make_passive_replicate(char* table);

}  // namespace zv::sql
