// The texts of the installed packages and their registration. Each runs
// with its caller's rights (AUTHID CURRENT_USER): their routines check
// rights themselves, as the user the calling code runs as.
#include "pl/builtin/pl_bldin_pack.h"

#include "catalog/ids/cata_ids.h"
#include "catalog/obj/cata_obj.h"
#include "pl/builtin/pl_bldin_job.h"
#include "pl/builtin/pl_bldin_sql_pack.h"
#include "pl/package/pl_pack_row.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "txn/trans/trans.h"

namespace zv::pl {

namespace {

// Holds the source texts of the server's own packages and enters the ones the system database
// lacks. The installer borrows a system identity on the current thread, walks the table once
// inside a single transaction, and for each missing name registers the header and then attaches
// the body. Either the whole run is committed or none of it is, and the thread's former ids come
// back in both cases.
constexpr int32_t SYS_DB = 1;
constexpr int32_t SYS_SCHEMA = 1;
constexpr int32_t SYS_OWNER = 1;

// The pointers are borrowed, from string literals or from the static strings behind job_pack_spec
// and job_pack_body, so nothing here is freed.
struct Installed {
    const char* name;
    const char* spec;
    const char* body;
};

// The name must equal the one inside both texts, since the lookup uses only this field. Parameter
// order matters to the routines: BUF is fourth in BLOB_READ, and bldin_lob_read takes it from
// args[3].
const Installed packages[] = {
    {"ZV_SQL", ZV_SQL_SPEC, ZV_SQL_BODY},
    {"ZV_LOB",
     "CREATE PACKAGE ZV_LOB AUTHID CURRENT_USER IS "
     "FUNCTION CLOB_GETLENGTH(LOB_DATA CLOB) RETURN INTEGER; "
     "FUNCTION CLOB_READ(LOB_DATA CLOB, AMOUNT INTEGER, POS INTEGER, BUF OUT VARCHAR) RETURN BOOLEAN; "
     "FUNCTION BLOB_GETLENGTH(LOB_DATA BLOB) RETURN INTEGER; "
     "FUNCTION BLOB_READ(LOB_DATA BLOB, AMOUNT INTEGER, POS INTEGER, BUF OUT BINARY) RETURN BOOLEAN; "
     "END",
     "CREATE PACKAGE BODY ZV_LOB IS "
     "FUNCTION CLOB_GETLENGTH(LOB_DATA CLOB) RETURN INTEGER AS LANGUAGE C NAME BLDIN_CLOB_GETLENGTH; "
     "FUNCTION CLOB_READ(LOB_DATA CLOB, AMOUNT INTEGER, POS INTEGER, BUF OUT VARCHAR) RETURN BOOLEAN "
     "AS LANGUAGE C NAME BLDIN_CLOB_READ; "
     "FUNCTION BLOB_GETLENGTH(LOB_DATA BLOB) RETURN INTEGER AS LANGUAGE C NAME BLDIN_BLOB_GETLENGTH; "
     "FUNCTION BLOB_READ(LOB_DATA BLOB, AMOUNT INTEGER, POS INTEGER, BUF OUT BINARY) RETURN BOOLEAN "
     "AS LANGUAGE C NAME BLDIN_BLOB_READ; "
     "END"},
    {"ZV_FILE",
     "CREATE PACKAGE ZV_FILE AUTHID CURRENT_USER IS "
     "TYPE FILE_ENTRY IS RECORD (IS_DIR BOOLEAN, DB_PATH VARCHAR, OS_PATH VARCHAR); "
     "TYPE FILE_ENTRIES IS TABLE OF FILE_ENTRY; "
     "FUNCTION FILE_LIST(DIR_PATH VARCHAR) RETURN FILE_ENTRIES; "
     "END",
     "CREATE PACKAGE BODY ZV_FILE IS "
     "FUNCTION FILE_LIST(DIR_PATH VARCHAR) RETURN FILE_ENTRIES AS LANGUAGE C NAME BLDIN_FILE_LIST; "
     "END"},
    {"ZV_TEXT",
     "CREATE PACKAGE ZV_TEXT AUTHID CURRENT_USER IS "
     "TYPE TOKEN_ITEM IS RECORD (TOKEN VARCHAR, TOKEN_OFFSET INTEGER, TOKEN_LEN INTEGER, SPARE INTEGER); "
     "TYPE TOKEN_ITEMS IS TABLE OF TOKEN_ITEM; "
     "TYPE TOKEN_COUNT IS RECORD (TOKEN VARCHAR, OCCURS INTEGER, TOKEN_LEN INTEGER, SPARE INTEGER); "
     "TYPE TOKEN_COUNTS IS TABLE OF TOKEN_COUNT; "
     "PROCEDURE TOKENS1(VOCAB VARCHAR, DOC CLOB, TOKENS OUT TOKEN_ITEMS, SPLIT_MODE INTEGER); "
     "PROCEDURE TOKENS2(VOCAB VARCHAR, DOC CLOB, TOKENS OUT TOKEN_COUNTS, SPLIT_MODE INTEGER); "
     "END",
     "CREATE PACKAGE BODY ZV_TEXT IS "
     "PROCEDURE TOKENS1(VOCAB VARCHAR, DOC CLOB, TOKENS OUT TOKEN_ITEMS, SPLIT_MODE INTEGER) "
     "AS LANGUAGE C NAME BLDIN_TOKENS1; "
     "PROCEDURE TOKENS2(VOCAB VARCHAR, DOC CLOB, TOKENS OUT TOKEN_COUNTS, SPLIT_MODE INTEGER) "
     "AS LANGUAGE C NAME BLDIN_TOKENS2; "
     "END"},
    {"ZV_STATS",
     "CREATE PACKAGE ZV_STATS AUTHID CURRENT_USER IS "
     "FUNCTION SET_STAT_INFO(TABLE_NAME VARCHAR, COLUMN_NAME VARCHAR, HIGH_VALUE VARCHAR, LOW_VALUE VARCHAR, "
     "REPEAT_RATE DOUBLE, DISPERSION DOUBLE) RETURN BOOLEAN; "
     "END",
     "CREATE PACKAGE BODY ZV_STATS IS "
     "FUNCTION SET_STAT_INFO(TABLE_NAME VARCHAR, COLUMN_NAME VARCHAR, HIGH_VALUE VARCHAR, LOW_VALUE VARCHAR, "
     "REPEAT_RATE DOUBLE, DISPERSION DOUBLE) RETURN BOOLEAN AS LANGUAGE C NAME BLDIN_SET_STAT_INFO; "
     "END"},
    {"ZV_JOB", job_pack_spec(), job_pack_body()},
};

}  // namespace

void install_builtin_packages() {
    Thd* thd = curr_thd();
    struct AsInternal {
        Thd* thd;
        uint32_t db, user, schema;
        // Puts the ids back on return and on a throw alike. They are captured when the object is
        // made, so it has to stand before the assignments below.
        ~AsInternal() {
            thd->db_id = db;
            thd->user_id = user;
            thd->schema_id = schema;
        }
    } back{thd, thd->db_id, thd->user_id, thd->schema_id};
    thd->db_id = SYS_DB;
    // Wraps to 4294967295. It is only the id the thread runs under; the packages' recorded owner
    // is SYS_OWNER.
    thd->user_id = static_cast<uint32_t>(-1);
    thd->schema_id = SYS_SCHEMA;
    begin_command(false);
    try {
        for (const Installed& p : packages) {
            // An id of 0 means the name is free. The test is by name alone, so a package already
            // present keeps its stored text even when the text here has changed.
            if (get_own_obj_info(SYS_DB, SYS_SCHEMA, p.name).obj_id) continue;
            PackRow r;
            r.id = alloc_pack_id(SYS_DB);
            r.schema = SYS_SCHEMA;
            r.owner = SYS_OWNER;
            // The row's fields are plain char pointers, but these point at constant text, so
            // nothing may write through them.
            r.name = const_cast<char*>(p.name);
            r.spec = const_cast<char*>(p.spec);
            r.is_sys = true;
            // The header goes first, because the body is attached to the package by the id
            // registered here.
            register_pack(SYS_DB, r, nullptr);
            set_pack_body(SYS_DB, r.id, p.body, true);
        }
        // One commit after the loop covers every package added in this run.
        stop_trans();
    } catch (...) {
        // A failure at the third package also undoes the first two if this run added them. The
        // rollback still runs under the system ids, as they are restored only when the exception
        // leaves the function.
        abort_trans();
        throw;
    }
}

}  // namespace zv::pl
