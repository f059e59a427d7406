// The NULL type, from which a value converts to every type, and the
// built-in functions without arguments that report the calling thread's
// state: users, schema, database, the clock, the client's address, the last
// error and the transaction stamp. Rows from get_null_rows().
#pragma once

#include "types/type_var.h"

namespace zv::types {

TType* make_type_null();
TypeRows get_null_rows();

// The names behind ids come from the catalog and the transaction stamp
// from the transaction layer (their upcalls); a function whose layer is not
// built raises ERR_NO_SUPPORT.
void get_sys_userid(ZVVar* args, ZVVar* r);      // SYS_USERID, INTEGER
void get_curr_userid(ZVVar* args, ZVVar* r);     // CURRENT_USERID, INTEGER
void get_curr_schema_id(ZVVar* args, ZVVar* r);  // CURRENT_SCHEMAID, INTEGER
void get_curr_schema(ZVVar* args, ZVVar* r);     // CURRENT_SCHEMA, CHAR
void get_curr_datetime(ZVVar* args, ZVVar* r);   // CURRENT_TIMESTAMP and others, DATETIME
void get_curr_date(ZVVar* args, ZVVar* r);       // CURRENT_DATE, DATE
void get_curr_time(ZVVar* args, ZVVar* r);       // CURRENT_TIME, SYSTIME, TIME
void get_curr_user(ZVVar* args, ZVVar* r);       // CURRENT_USER, SESSION_USER, CHAR
void get_sys_user(ZVVar* args, ZVVar* r);        // SYSTEM_USER, CHAR
void get_curr_dbname(ZVVar* args, ZVVar* r);     // CURRENT_DB, CURRENT_DATABASE, CHAR
void get_curr_dbid(ZVVar* args, ZVVar* r);       // CURRENT_DB_ID, BIGINT
void get_err_code(ZVVar* args, ZVVar* r);        // SQLCODE, INTEGER
void get_err_str(ZVVar* args, ZVVar* r);         // SQLERRM, CHAR
void get_curr_ip(ZVVar* args, ZVVar* r);         // CURRENT_IP, CHAR
void get_dbts(ZVVar* args, ZVVar* r);            // DBTS, ROWVERSION
void is_sys_dba(ZVVar* args, ZVVar* r);          // IS_SYS_DBA, BOOLEAN

// The clock reading behind the time functions: microseconds since
// 1970-01-01 shifted by the configured time-zone offset.
int64_t sys_func_now_us();

}  // namespace zv::types
