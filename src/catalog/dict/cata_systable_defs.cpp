// The dictionary's data: the columns of every system table, one array per
// distinct column list (tables showing the same columns name the same
// array), then the 66 table rows in dictionary order, the built-in indexes
// and the large-object columns with their storage slots. The built-in view
// texts are in cata_sysview_defs.cpp. The check test
// (tests/catalog/dict_check_test.cpp) holds this data to its own rules.
#include <iterator>

#include "catalog/dict/cata_systable.h"

namespace zv::catalog {

namespace {

// SYS_DATABASES
const SysColDef cols_databases[] = {
    {"DB_ID", "INTEGER"}, {"DB_NAME", "VARCHAR", 128}, {"USER_ID", "INTEGER"}, {"CHAR_SET", "VARCHAR", 128},
    {"TIME_ZONE", "VARCHAR", 128}, {"MAX_USER_NUM", "INTEGER"}, {"MAX_DBC_NUM", "INTEGER"}, {"MAX_SIZE", "INTEGER"},
    {"MAX_TAB_NUM", "INTEGER"}, {"MAX_VIEW_NUM", "INTEGER"}, {"MAX_SEQ_NUM", "INTEGER"},
    {"MAX_TRIG_NUM", "INTEGER"}, {"MAX_PROC_NUM", "INTEGER"}, {"MAX_PACK_NUM", "INTEGER"},
    {"MAX_UDT_NUM", "INTEGER"}, {"MAX_JOB_NUM", "INTEGER"}, {"ENCRYPTOR", "BINARY"}, {"ENABLE_ENCRY", "BOOLEAN"},
    {"ENABLE_POLICY", "BOOLEAN"}, {"ENABLE_AUDIT", "BOOLEAN"}, {"MAX_PACK_ID", "INTEGER"},
    {"MAX_OBJ_ID", "INTEGER"}, {"MAX_USER_ID", "INTEGER"}, {"COMMENTS", "VARCHAR"}, {"CREATE_TIME", "DATETIME"},
    {"MODIFY_TIME", "DATETIME"}, {"ONLINE", "BOOLEAN"}, {"DELETED", "BOOLEAN"},
};
// SYS_SCHEMAS
const SysColDef cols_schemas[] = {
    {"DB_ID", "INTEGER"}, {"SCHEMA_ID", "INTEGER"}, {"USER_ID", "INTEGER"}, {"SCHEMA_NAME", "VARCHAR", 128},
    {"COMMENTS", "VARCHAR"}, {"IS_SYS", "BOOLEAN"},
};
// SYS_USERS
const SysColDef cols_users[] = {
    {"DB_ID", "INTEGER"}, {"USER_ID", "INTEGER"}, {"USER_NAME", "VARCHAR", 128}, {"IS_ROLE", "BOOLEAN"},
    {"PASSWORD", "BINARY", -1, SYS_COL_LOB}, {"START_TIME", "DATETIME"}, {"UNTIL_TIME", "DATETIME"},
    {"LOCKED", "BOOLEAN"}, {"EXPIRED", "BOOLEAN"}, {"PASS_SET_TIME", "DATETIME"}, {"PASS_SET_PERIOD", "INTEGER"},
    {"ALIAS", "VARCHAR", 128}, {"IS_SYS", "BOOLEAN"}, {"TRUST_IP", "VARCHAR", 128}, {"MEM_QUOTA", "INTEGER"},
    {"TEMP_SPACE_QUOTA", "INTEGER"}, {"UNDO_SPACE_QUOTA", "INTEGER"}, {"CURSOR_QUOTA", "INTEGER"},
    {"SESSION_QUOTA", "INTEGER"}, {"IO_QUOTA", "INTEGER"}, {"CREATE_TIME", "DATETIME"},
    {"LAST_MODI_TIME", "DATETIME"},
};
// SYS_ROLE_MEMBERS
const SysColDef cols_role_members[] = {
    {"DB_ID", "INTEGER"}, {"USER_ID", "INTEGER"}, {"ROLE_ID", "INTEGER"},
};
// SYS_ACLS
const SysColDef cols_acls[] = {
    {"DB_ID", "INTEGER"}, {"GRANTOR_ID", "INTEGER"}, {"GRANTEE_ID", "INTEGER"}, {"OBJECT_ID", "INTEGER"},
    {"OBJECT_TYPE", "INTEGER"}, {"AUTHORITY", "BIGINT"}, {"REGRANT", "BIGINT"}, {"ORG_GRANTOR_ID", "INTEGER"},
    {"IS_SYS", "BOOLEAN"},
};
// SYS_OBJECTS
const SysColDef cols_objects[] = {
    {"DB_ID", "INTEGER"}, {"USER_ID", "INTEGER"}, {"SCHEMA_ID", "INTEGER"}, {"OBJ_ID", "INTEGER"},
    {"OBJ_NAME", "VARCHAR", 128}, {"OBJ_TYPE", "INTEGER"}, {"IS_SYS", "BOOLEAN"},
};
// SYS_TABLES, also SYS_SYSTEM_TABLES
const SysColDef cols_tables[] = {
    {"DB_ID", "INTEGER"}, {"USER_ID", "INTEGER"}, {"SCHEMA_ID", "INTEGER"}, {"TABLE_ID", "INTEGER"},
    {"TABLE_NAME", "VARCHAR", 128}, {"TABLE_TYPE", "INTEGER"}, {"TEMP_TYPE", "INTEGER"}, {"FIELD_NUM", "INTEGER"},
    {"PARTI_TYPE", "INTEGER"}, {"PARTI_NUM", "INTEGER"}, {"PARTI_KEY", "VARCHAR", 1024},
    {"AUTO_PARTI_TYPE", "INTEGER"}, {"AUTO_PARTI_SPAN", "INTEGER"}, {"SUBPARTI_TYPE", "INTEGER"},
    {"SUBPARTI_NUM", "INTEGER"}, {"SUBPARTI_KEY", "VARCHAR", 1024}, {"GSTO_NO", "INTEGER"}, {"COPY_NUM", "INTEGER"},
    {"BLOCK_SIZE", "INTEGER"}, {"CHUNK_SIZE", "INTEGER"}, {"RECORD_NUM", "BIGINT"}, {"PCTFREE", "INTEGER"},
    {"FILE_TYPE", "VARCHAR", 128}, {"FILE_PATH", "VARCHAR", 128}, {"ROW_DELIMITER", "VARCHAR", 128},
    {"COL_DELIMITER", "VARCHAR", 128}, {"BAD_FILE", "VARCHAR", 128}, {"DISCORD_FILE", "VARCHAR", 128},
    {"LOG_FILE", "VARCHAR", 128}, {"MISSING_VAL", "VARCHAR", 128}, {"USE_CACHE", "BOOLEAN"}, {"ONLINE", "BOOLEAN"},
    {"IS_SYS", "BOOLEAN"}, {"IS_ENCRY", "BOOLEAN"}, {"HAVE_POLICY", "BOOLEAN"}, {"ON_COMMIT_DEL", "BOOLEAN"},
    {"ENA_TRANS", "BOOLEAN"}, {"ENA_LOGGING", "BOOLEAN"}, {"VALID", "BOOLEAN"}, {"DELETED", "BOOLEAN"},
    {"ACL_MASK", "INTEGER"}, {"CREATE_TIME", "DATETIME"}, {"COMMENTS", "VARCHAR"},
};
// SYS_PARTIS
const SysColDef cols_partis[] = {
    {"DB_ID", "INTEGER"}, {"TABLE_ID", "INTEGER"}, {"PARTI_NO", "INTEGER"}, {"PARTI_NAME", "VARCHAR", 128},
    {"PARTI_VAL", "VARCHAR", 128}, {"GSTO_NOS", "BINARY", 1024}, {"ONLINE", "BOOLEAN"},
};
// SYS_SUBPARTIS
const SysColDef cols_subpartis[] = {
    {"DB_ID", "INTEGER"}, {"TABLE_ID", "INTEGER"}, {"SUBPARTI_NO", "INTEGER"}, {"SUBPARTI_NAME", "VARCHAR", 128},
    {"SUBPARTI_VAL", "VARCHAR", 128},
};
// SYS_COLUMNS
const SysColDef cols_columns[] = {
    {"DB_ID", "INTEGER"}, {"TABLE_ID", "INTEGER"}, {"COL_NO", "INTEGER"}, {"COL_NAME", "VARCHAR", 128},
    {"TYPE_NAME", "VARCHAR", 128}, {"SCALE", "INTEGER"}, {"VARYING", "BOOLEAN"}, {"NOT_NULL", "BOOLEAN"},
    {"IS_SERIAL", "BOOLEAN"}, {"SERIAL_ID", "INTEGER"}, {"TIMESTAMP_T", "CHAR", 1}, {"COLLATOR", "VARCHAR", 128},
    {"DEF_VAL", "VARCHAR", 1024}, {"COL_HISTORY", "BINARY", 1024, SYS_COL_LOB}, {"DOMAIN_ID", "INTEGER"},
    {"DELETED", "BOOLEAN"}, {"IS_VIRTUAL", "BOOLEAN"}, {"COMMENTS", "VARCHAR"}, {"REPET_RATE", "DOUBLE"},
    {"DISPERSION", "DOUBLE"}, {"MAX_VAL", "VARCHAR", 1024}, {"MIN_VAL", "VARCHAR", 1024},
};
// SYS_LOBS
const SysColDef cols_lobs[] = {
    {"DB_ID", "INTEGER"}, {"TABLE_ID", "INTEGER"}, {"PARTI_NO", "INTEGER"}, {"COL_NO", "INTEGER"},
    {"LOB_GSTOS", "BINARY", 1024},
};
// SYS_CONSTRAINTS
const SysColDef cols_constraints[] = {
    {"DB_ID", "INTEGER"}, {"TABLE_ID", "INTEGER"}, {"REF_TABLE_ID", "INTEGER"}, {"CONS_NAME", "VARCHAR", 128},
    {"CONS_TYPE", "CHAR", 1}, {"MATCH_TYPE", "CHAR", 1}, {"DEFERRABLE", "BOOLEAN"}, {"INITDEFERRED", "BOOLEAN"},
    {"DEFINE", "VARCHAR"}, {"UPDATE_ACTION", "CHAR", 1}, {"DELETE_ACTION", "CHAR", 1}, {"ENABLE", "BOOLEAN"},
    {"VALID", "BOOLEAN"}, {"IS_SYS", "BOOLEAN"},
};
// SYS_INDEXES
const SysColDef cols_indexes[] = {
    {"DB_ID", "INTEGER"}, {"TABLE_ID", "INTEGER"}, {"INDEX_ID", "INTEGER"}, {"INDEX_NAME", "VARCHAR", 128},
    {"INDEX_TYPE", "INTEGER"}, {"IS_PRIMARY", "BOOLEAN"}, {"IS_UNIQUE", "BOOLEAN"}, {"IS_LOCAL", "BOOLEAN"},
    {"PARTI_TYPE", "INTEGER"}, {"PARTI_NUM", "INTEGER"}, {"PARTI_KEY", "VARCHAR", 1024},
    {"SUBPARTI_TYPE", "INTEGER"}, {"SUBPARTI_NUM", "INTEGER"}, {"SUBPARTI_KEY", "VARCHAR", 1024},
    {"GSTO_NO", "INTEGER"}, {"COPY_NUM", "INTEGER"}, {"BLOCK_SIZE", "INTEGER"}, {"CHUNK_SIZE", "INTEGER"},
    {"FIELD_NUM", "INTEGER"}, {"KEYS", "VARCHAR"}, {"FILTER", "VARCHAR", 128}, {"VOCABLE", "VARCHAR", 128},
    {"LEXER", "VARCHAR", 128}, {"WORD_LEN", "INTEGER"}, {"ENABLE_TRANS", "BOOLEAN"}, {"CREATE_TIME", "DATETIME"},
    {"IS_SYS", "BOOLEAN"}, {"KEEPIN_CACHE", "BOOLEAN"}, {"NOLOGGING", "BOOLEAN"}, {"VALID", "BOOLEAN"},
};
// SYS_IDX_PARTIS
const SysColDef cols_idx_partis[] = {
    {"DB_ID", "INTEGER"}, {"INDEX_ID", "INTEGER"}, {"PARTI_NO", "INTEGER"}, {"PARTI_NAME", "VARCHAR", 128},
    {"PARTI_VAL", "VARCHAR", 128}, {"GSTO_NOS", "BINARY", 1024},
};
// SYS_IDX_SUBPARTIS
const SysColDef cols_idx_subpartis[] = {
    {"DB_ID", "INTEGER"}, {"INDEX_ID", "INTEGER"}, {"SUBPARTI_NO", "INTEGER"}, {"SUBPARTI_NAME", "VARCHAR", 128},
    {"SUBPARTI_VAL", "VARCHAR", 128},
};
// SYS_VIEWS, also SYS_SYSTEM_VIEWS
const SysColDef cols_views[] = {
    {"DB_ID", "INTEGER"}, {"SCHEMA_ID", "INTEGER"}, {"USER_ID", "INTEGER"}, {"VIEW_ID", "INTEGER"},
    {"VIEW_NAME", "VARCHAR", 128}, {"DEFINE", "VARCHAR"}, {"OPTION", "INTEGER"}, {"CREATE_TIME", "DATETIME"},
    {"VALID", "BOOLEAN"}, {"DELETED", "BOOLEAN"}, {"IS_SYS", "BOOLEAN"}, {"COMMENTS", "VARCHAR"},
};
// SYS_SEQUENCES
const SysColDef cols_sequences[] = {
    {"DB_ID", "INTEGER"}, {"SCHEMA_ID", "INTEGER"}, {"USER_ID", "INTEGER"}, {"SEQ_ID", "INTEGER"},
    {"SEQ_NAME", "VARCHAR", 128}, {"IS_CYCLE", "BOOLEAN"}, {"IS_ORDER", "BOOLEAN"}, {"CACHE_VAL", "INTEGER"},
    {"CURR_VAL", "BIGINT"}, {"MAX_VAL", "BIGINT"}, {"MIN_VAL", "BIGINT"}, {"STEP_VAL", "BIGINT"},
    {"CREATE_TIME", "DATETIME"}, {"IS_SYS", "BOOLEAN"}, {"VALID", "BOOLEAN"}, {"DELETED", "BOOLEAN"},
    {"COMMENTS", "VARCHAR"},
};
// SYS_PROCEDURES
const SysColDef cols_procedures[] = {
    {"DB_ID", "INTEGER"}, {"SCHEMA_ID", "INTEGER"}, {"USER_ID", "INTEGER"}, {"PROC_ID", "INTEGER"},
    {"PROC_NAME", "VARCHAR", 128}, {"LANGUAGE", "CHAR", 8}, {"RET_TYPE", "CHAR", 128},
    {"DEFINE", "CLOB", -1, SYS_COL_TS_I}, {"CREATE_TIME", "DATETIME"}, {"VALID", "BOOLEAN"}, {"DELETED", "BOOLEAN"},
    {"COMMENTS", "VARCHAR"}, {"IS_SYS", "BOOLEAN"},
};
// SYS_PACKAGES
const SysColDef cols_packages[] = {
    {"DB_ID", "INTEGER"}, {"SCHEMA_ID", "INTEGER"}, {"USER_ID", "INTEGER"}, {"PACK_ID", "INTEGER"},
    {"PACK_NAME", "VARCHAR", 128}, {"LANGUAGE", "CHAR", 8}, {"SPEC", "CLOB", -1, SYS_COL_TS_I},
    {"BODY", "CLOB", -1, SYS_COL_TS_I}, {"CREATE_TIME", "DATETIME"}, {"VALID", "BOOLEAN"}, {"ALL_OK", "BOOLEAN"},
    {"DELETED", "BOOLEAN"}, {"COMMENTS", "VARCHAR"}, {"IS_SYS", "BOOLEAN"},
};
// SYS_TRIGGERS
const SysColDef cols_triggers[] = {
    {"DB_ID", "INTEGER"}, {"SCHEMA_ID", "INTEGER"}, {"USER_ID", "INTEGER"}, {"OBJ_ID", "INTEGER"},
    {"TRIG_ID", "INTEGER"}, {"TRIG_NAME", "VARCHAR", 128}, {"TRIG_TIME", "INTEGER"}, {"TRIG_EVENT", "INTEGER"},
    {"TRIG_TYPE", "INTEGER"}, {"TRIG_COND", "VARCHAR"}, {"LANGUAGE", "CHAR", 8}, {"DEFINE", "CLOB"},
    {"CREATE_TIME", "DATETIME"}, {"ENABLE", "BOOLEAN"}, {"VALID", "BOOLEAN"}, {"DELETED", "BOOLEAN"},
    {"IS_SYS", "BOOLEAN"}, {"COMMENTS", "VARCHAR"},
};
// SYS_DOMAINS
const SysColDef cols_domains[] = {
    {"DB_ID", "INTEGER"}, {"SCHEMA_ID", "INTEGER"}, {"USER_ID", "INTEGER"}, {"DOMAIN_ID", "INTEGER"},
    {"DOMAIN_NAME", "VARCHAR", 128}, {"TYPE_NAME", "VARCHAR", 128}, {"PRECI_SCALE", "INTEGER"},
    {"VARYING", "BOOLEAN"}, {"NOTNULL", "BOOLEAN"}, {"DEF_VAL", "VARCHAR"}, {"CONS_NAME", "VARCHAR", 128},
    {"CHECK_VAL", "VARCHAR"}, {"COMMENTS", "VARCHAR"}, {"IS_GLOBAL", "BOOLEAN"}, {"IS_SYS", "BOOLEAN"},
};
// SYS_TYPES
const SysColDef cols_types[] = {
    {"DB_ID", "INTEGER"}, {"SCHEMA_ID", "INTEGER"}, {"USER_ID", "INTEGER"}, {"TYPE_ID", "INTEGER"},
    {"TYPE_NAME", "VARCHAR", 128}, {"UDT_TYPE", "INTEGER"}, {"SUPER_ID", "INTEGER", 32},
    {"MEMBER_DT", "VARCHAR", 32}, {"MEMBER_SCALE", "INTEGER"}, {"MEMBER_NUM", "INTEGER"}, {"LANGUAGE", "CHAR", 8},
    {"SPEC", "CLOB", -1, SYS_COL_TS_I}, {"BODY", "CLOB", -1, SYS_COL_TS_I}, {"CREATE_TIME", "DATETIME"},
    {"VALID", "BOOLEAN"}, {"DELETED", "BOOLEAN"}, {"COMMENTS", "VARCHAR"}, {"IS_SYS", "BOOLEAN"},
};
// SYS_JOBS
const SysColDef cols_jobs[] = {
    {"DB_ID", "INTEGER"}, {"USER_ID", "INTEGER"}, {"JOB_ID", "INTEGER"}, {"JOB_NAME", "VARCHAR", 128},
    {"JOB_GRP_ID", "INTEGER"}, {"JOB_NO", "INTEGER"}, {"JOB_TYPE", "VARCHAR", 16}, {"JOB_PARAM_NUM", "INTEGER"},
    {"JOB_PARAM", "BINARY", 512}, {"JOB_ACTION", "CLOB", 1024}, {"BEGIN_T", "DATETIME"}, {"END_T", "DATETIME"},
    {"REPET_INTERVAL", "VARCHAR", 256}, {"TRIG_EVENTS", "VARCHAR", 256}, {"LAST_RUN_T", "DATETIME"},
    {"STATE", "CHAR", 10}, {"ENABLE", "BOOLEAN"}, {"AUTO_DROP", "BOOLEAN"}, {"IS_SYS", "BOOLEAN"},
    {"COMMENTS", "VARCHAR"},
};
// SYS_SNAPSHOTS
const SysColDef cols_snapshots[] = {
    {"DB_ID", "INTEGER"}, {"SCHEMA_ID", "INTEGER"}, {"USER_ID", "INTEGER"}, {"SNAPSHOT_ID", "INTEGER"},
    {"SNAPSHOT_NAME", "VARCHAR", 128}, {"TABLE_ID", "INTEGER"}, {"REFRESH_MODE", "INTEGER"}, {"PERIOD", "INTEGER"},
    {"START_T", "DATETIME"}, {"CREATE_TIME", "DATETIME"}, {"VALID", "BOOLEAN"}, {"DELETED", "BOOLEAN"},
    {"COMMENTS", "VARCHAR"},
};
// SYS_SNAPSHOT_SOURCES
const SysColDef cols_snapshot_sources[] = {
    {"SNAPSHOT_ID", "INTEGER"}, {"DBLINK_NAME", "VARCHAR", 128}, {"SRC_SITE_ID", "INTEGER"},
    {"QUERY_STR", "VARCHAR"}, {"REFRESH_MODE", "INTEGER"}, {"REDUCE_PRECI", "BOOLEAN"}, {"LAST_SYNC_POS", "BIGINT"},
    {"LAST_TRANS_ID", "BIGINT"},
};
// SYS_MVIEW_LOGS
const SysColDef cols_mview_logs[] = {
    {"DB_ID", "INTEGER"}, {"SCHEMA_ID", "INTEGER"}, {"TABLE_ID", "INTEGER"}, {"MVIEW_NAME", "VARCHAR", 128},
    {"GSTO_NO", "INTEGER"}, {"MIN_SYNC_POS", "BIGINT"}, {"CREATE_TIME", "DATETIME"}, {"VALID", "BOOLEAN"},
};
// SYS_SYNONYMS
const SysColDef cols_synonyms[] = {
    {"DB_ID", "INTEGER"}, {"SCHEMA_ID", "INTEGER"}, {"USER_ID", "INTEGER"}, {"SYNO_NAME", "VARCHAR", 128},
    {"TARG_SCHE_ID", "INTEGER"}, {"TARG_NAME", "VARCHAR", 128}, {"IS_PUBLIC", "BOOLEAN"}, {"VALID", "BOOLEAN"},
    {"DELETED", "BOOLEAN"}, {"CREATE_TIME", "DATETIME"},
};
// SYS_DEPENDS
const SysColDef cols_depends[] = {
    {"DB_ID", "INTEGER"}, {"OWNER_ID1", "INTEGER"}, {"OBJ_ID1", "INTEGER"}, {"OWNER_ID2", "INTEGER"},
    {"OBJ_ID2", "INTEGER"},
};
// SYS_DBLINKS
const SysColDef cols_dblinks[] = {
    {"DB_ID", "INTEGER"}, {"DBLK_ID", "INTEGER"}, {"DBLK_NAME", "VARCHAR", 128}, {"IP", "VARCHAR", 128},
    {"PORT", "INTEGER"}, {"RDB_NAME", "VARCHAR", 128}, {"USER", "VARCHAR", 128},
    {"PASSWORD", "BINARY", -1, SYS_COL_LOB}, {"CONNECT_STR", "VARCHAR", 256}, {"VALID", "BOOLEAN"},
    {"DELETED", "BOOLEAN"},
};
// SYS_RECYCLER
const SysColDef cols_recycler[] = {
    {"DB_ID", "INTEGER"}, {"OBJECT_ID", "INTEGER"}, {"OBJECT_TYPE", "INTEGER"},
};
// SYS_REPLICATIONS
const SysColDef cols_replications[] = {
    {"DB_ID", "INTEGER"}, {"REPLI_ID", "INTEGER"}, {"REPLI_NAME", "VARCHAR", 128}, {"NATIVE_TABLE", "VARCHAR", 128},
    {"REMOTE_NAME", "VARCHAR", 128}, {"MODE", "CHAR", 10}, {"PERIOD", "INTEGER"}, {"START_T", "DATETIME"},
};
// SYS_TAB_REPLI_INFOS
const SysColDef cols_tab_repli_infos[] = {
    {"DB_ID", "INTEGER"}, {"TABLE_ID", "INTEGER"}, {"REPLI_ID", "INTEGER"}, {"LAST_SYNC_POS", "BIGINT"},
    {"LAST_TRANS_ID", "BIGINT"}, {"LAST_T", "DATETIME"},
};
// SYS_VIEW_COLUMNS
const SysColDef cols_view_columns[] = {
    {"DB_ID", "INTEGER"}, {"VIEW_ID", "INTEGER"}, {"COL_NAME", "VARCHAR", 128}, {"COL_NO", "INTEGER"},
    {"TYPE_NAME", "VARCHAR", 128}, {"SCALE", "INTEGER"}, {"VARYING", "BOOLEAN"}, {"COMMENTS", "VARCHAR"},
};
// SYS_POLICIES
const SysColDef cols_policies[] = {
    {"DB_ID", "INTEGER"}, {"POLICY_ID", "INTEGER"}, {"POLICY_NAME", "VARCHAR", 128}, {"COMMENTS", "VARCHAR"},
};
// SYS_LEVELS
const SysColDef cols_levels[] = {
    {"DB_ID", "INTEGER"}, {"PID", "INTEGER"}, {"LID", "INTEGER"}, {"NAME", "VARCHAR", 128}, {"COMMENTS", "VARCHAR"},
};
// SYS_CATEGORIES
const SysColDef cols_categories[] = {
    {"DB_ID", "INTEGER"}, {"PID", "INTEGER"}, {"CID", "INTEGER"}, {"NAME", "VARCHAR", 128}, {"COMMENTS", "VARCHAR"},
};
// SYS_TABLE_POLICIES
const SysColDef cols_table_policies[] = {
    {"DB_ID", "INTEGER"}, {"TID", "INTEGER"}, {"PID", "INTEGER"}, {"COL_NO", "INTEGER"}, {"OPTIONS", "INTEGER"},
};
// SYS_USER_POLICIES
const SysColDef cols_user_policies[] = {
    {"DB_ID", "INTEGER"}, {"USER_ID", "INTEGER"}, {"PID", "INTEGER"}, {"LID", "INTEGER"}, {"CIDS", "BIGINT"},
};
// SYS_AUDIT_DEFS
const SysColDef cols_audit_defs[] = {
    {"DB_ID", "INTEGER"}, {"USER_ID", "INTEGER"}, {"OBJ_ID", "INTEGER"}, {"OBJ_TYPE", "INTEGER"},
    {"AUDIT_MASK", "BIGINT"},
};
// SYS_AUDIT_RULES
const SysColDef cols_audit_rules[] = {
    {"DB_ID", "INTEGER"}, {"SCHEMA_ID", "INTEGER"}, {"RULE_ID", "INTEGER"}, {"USER_ID", "INTEGER"},
    {"OBJ_ID", "INTEGER"}, {"OBJ_TYPE", "INTEGER"}, {"SUCC_FLAG", "CHAR", 1}, {"TIME_SEGS", "VARCHAR", 500},
    {"IP_SEGS", "VARCHAR", 500}, {"TYPE", "INTEGER"}, {"WHENEVER", "INTEGER"}, {"PERIOD", "INTEGER"},
    {"OP_SEQ", "INTEGER"},
};
// SYS_AUDIT_RESULTS
const SysColDef cols_audit_results[] = {
    {"DB_ID", "INTEGER"}, {"SCHEMA_ID", "INTEGER"}, {"USER_ID", "INTEGER"}, {"OBJ_ID", "INTEGER"},
    {"OBJ_NAME", "VARCHAR", 128}, {"OBJ_TYPE", "INTEGER"}, {"ACTION", "INTEGER"}, {"SUCCESS", "BOOLEAN"},
    {"IP", "VARCHAR", 25}, {"SQL_TEXT", "VARCHAR", 1024}, {"ERR_INFO", "VARCHAR", 256}, {"OPTIME", "DATETIME"},
    {"AUDIT_TYPE", "INTEGER"},
};
// DUAL
const SysColDef cols_dual[] = {
    {"ID", "INTEGER"},
};
// SYS_TRACE_INFO
const SysColDef cols_trace_info[] = {
    {"DB_ID", "INTEGER"}, {"SESSION_ID", "INTEGER"}, {"USER_ID", "INTEGER"}, {"EVENT_TYPE", "INTEGER"},
    {"INFO_TEXT", "VARCHAR", 60000}, {"TRANS_ID", "BIGINT"}, {"EVENT_TIME", "DATETIME"},
};
// SYS_ERR_DEFS
const SysColDef cols_err_defs[] = {
    {"ERR_NO", "INTEGER"}, {"ERR_CODE", "INTEGER"}, {"ERR_NAME", "VARCHAR", 32}, {"ERR_STR", "VARCHAR"},
};
// SYS_SESSIONS
const SysColDef cols_sessions[] = {
    {"SESSION_ID", "INTEGER"}, {"USER_ID", "INTEGER"}, {"IP", "VARCHAR", 128}, {"USER_NAME", "VARCHAR", 128},
    {"DB_ID", "INTEGER"}, {"DB_NAME", "VARCHAR", 128}, {"START_T", "DATETIME"}, {"STATUS", "INTEGER"},
    {"CURR_TID", "BIGINT"}, {"CURR_CID", "INTEGER"}, {"AUTO_COMMIT", "BOOLEAN"}, {"ISO_LEVEL", "INTEGER"},
    {"TRANS_START_T", "TIME"}, {"CMD_START_T", "TIME"},
};
// SYS_THD_STATUS
const SysColDef cols_thd_status[] = {
    {"ID", "INTEGER"}, {"TYPE", "INTEGER"}, {"STATE", "INTEGER"}, {"CURR_TID", "BIGINT"}, {"WAIT_TYPE", "INTEGER"},
    {"WAIT_OBJ", "BIGINT"}, {"DATABASE", "INTEGER", 64}, {"USER", "CHAR", 64}, {"LOOP_NUM", "BIGINT"},
};
// SYS_DATATYPES
const SysColDef cols_datatypes[] = {
    {"NAME", "CHAR", 32}, {"TYPE_UID", "INTEGER"}, {"TYPE_ID", "INTEGER"}, {"IS_SYS", "BOOLEAN"},
};
// SYS_OPERATORS
const SysColDef cols_operators[] = {
    {"NAME", "VARCHAR", 32}, {"RET_TYPE", "VARCHAR", 32}, {"L_OPERAND_TYP", "VARCHAR", 32},
    {"R_OPERAND_TYP", "VARCHAR", 32}, {"IS_SYS", "BOOLEAN"},
};
// SYS_METHODS
const SysColDef cols_methods[] = {
    {"NAME", "CHAR", 32}, {"RET_TYPE", "CHAR", 32}, {"PARAM_NUM", "INTEGER"}, {"PARAMS", "VARCHAR"},
    {"IS_SYS", "BOOLEAN"},
};
// SYS_VARS
const SysColDef cols_vars[] = {
    {"VAR_NAME", "CHAR", 32}, {"VAR_TYPE", "CHAR", 32}, {"IS_GLOBAL", "BOOLEAN"}, {"ACCESS", "CHAR", 8},
    {"DESCRI", "VARCHAR"},
};
// SYS_CHARSETS
const SysColDef cols_charsets[] = {
    {"CHARSET_NAME", "CHAR", 32}, {"COLLATE_NAME", "CHAR", 32}, {"MAX_BYTES", "INTEGER"},
    {"MIN_BYTES", "INTEGER", 8}, {"COMMENT", "VARCHAR"},
};
// SYS_ERROR_LOG
const SysColDef cols_error_log[] = {
    {"EX_LEVEL", "CHAR", 32}, {"ERR_NO", "INTEGER"}, {"ERR_CODE", "INTEGER"}, {"EX_TIME", "DATETIME", 32},
    {"CLIENT_IP", "CHAR", 32}, {"USER", "VARCHAR", 128}, {"DB_NAME", "VARCHAR", 128}, {"ERR_STR", "VARCHAR", 512},
    {"SQL_STR", "VARCHAR", 512},
};
// SYS_EVENT_LOG
const SysColDef cols_event_log[] = {
    {"EVENT_TYPE", "CHAR", 32}, {"EVENT_TIME", "DATETIME", 32}, {"DB_NAME", "VARCHAR", 128},
    {"OBJ_NAME", "VARCHAR", 128}, {"EVENT_STR", "VARCHAR", 512},
};
// SYS_CTL_VARS
const SysColDef cols_ctl_vars[] = {
    {"TRANS_ID", "BIGINT"}, {"CHKPT_XPOS", "BIGINT"}, {"RESTORE_XPOS", "BIGINT"}, {"REPAIR_XPOS", "BIGINT"},
    {"LAST_XFN", "INTEGER"}, {"MIN_RESTORE_XFN", "INTEGER"}, {"MIN_REPAIR_XFN", "INTEGER"},
    {"FIRST_T", "DATETIME", 32}, {"LAST_T", "DATETIME", 32},
};
// SYS_CLUSTERS
const SysColDef cols_clusters[] = {
    {"NODE_ID", "INTEGER"}, {"NODE_IP", "VARCHAR", 32}, {"NODE_PORT", "INTEGER"}, {"NODE_TYPE", "INTEGER"},
    {"NODE_STATE", "INTEGER"}, {"PROC_NUM", "INTEGER"}, {"STORE_NUM", "INTEGER"}, {"MAJOR_NUM", "INTEGER"},
    {"CPU_LOAD", "INTEGER"},
};
// SYS_GSTORES, also SYS_LGSTORES
const SysColDef cols_gstores[] = {
    {"GSTO_NO", "INTEGER"}, {"HEAD_NO", "INTEGER"}, {"NEXT_NO", "INTEGER"}, {"SPLIT_NUM", "INTEGER"},
    {"STORE_STA", "INTEGER"}, {"STORE_NUM", "INTEGER"}, {"NODE_ID1", "INTEGER"}, {"NODE_ID2", "INTEGER"},
    {"NODE_ID3", "INTEGER"}, {"STORE_NO1", "INTEGER"}, {"STORE_NO2", "INTEGER"}, {"STORE_NO3", "INTEGER"},
    {"LSN", "INTEGER"},
};
// SYS_STORES, also SYS_FREE_STORES, SYS_DROPED_STORES and SYS_DELAY_STORES
const SysColDef cols_stores[] = {
    {"STORE_NO", "INTEGER"}, {"PREV_NO", "INTEGER"}, {"NEXT_NO", "INTEGER"}, {"GSTO_NO", "INTEGER"},
    {"CHUNK_NO", "INTEGER"}, {"BLK_SIZE", "INTEGER"}, {"BLK_NUM", "INTEGER"}, {"SPACE_ID", "INTEGER"},
    {"HOT_BLK_NO", "INTEGER"}, {"ROOT_BLK_NO", "INTEGER"}, {"STORE_TYPE", "INTEGER"}, {"HAVE_OV", "BOOLEAN"},
    {"STORE_STA", "INTEGER"}, {"MIRROR_STA", "INTEGER"}, {"MIRROR_NID1", "INTEGER"}, {"MIRROR_NID2", "INTEGER"},
    {"MIRROR_STO1", "INTEGER"}, {"MIRROR_STO2", "INTEGER"}, {"ROW_NUM", "INTEGER"}, {"DEL_NUM", "INTEGER"},
    {"LSN", "INTEGER"}, {"DELAY_DROP", "BOOLEAN"},
};
// SYS_GLOCKS
const SysColDef cols_glocks[] = {
    {"LOCK_TYPE", "INTEGER"}, {"LOCK_ID", "BIGINT"}, {"REF", "VARCHAR"},
};
// SYS_LOCKS
const SysColDef cols_locks[] = {
    {"LOCK_TYPE", "INTEGER"}, {"LOCK_ID", "BIGINT"}, {"REF", "VARCHAR"}, {"OWN_GL_TYPE", "INTEGER"},
    {"REQ_GL_TYPE", "INTEGER"}, {"WAIT_GL", "BOOLEAN"},
};
// SYS_TRANS
const SysColDef cols_trans[] = {
    {"TRANID", "BIGINT"}, {"START_T", "TIME"}, {"RSTUBS", "VARCHAR"}, {"IS_PROXY", "BOOLEAN"},
    {"R_NODE", "INTEGER"}, {"R_TRANSID", "BIGINT"},
};

}  // namespace

// Expands to two initializers, the column count and the array, which fill the neighbouring fields
// col_num and cols of SysTabDef; those two fields must stay adjacent and in that order. Because
// the count is taken from the array itself, adding a column needs no second edit:
// COLS(cols_role_members) yields 3 and COLS(cols_dual) yields 1. The argument must be a true
// array, as std::size does not accept a plain pointer.
#define COLS(a) static_cast<int32_t>(std::size(a)), a

// Row order matters. The 41 stored tables fill positions 0 to 40, and a virtual table sits at
// position 40 minus its slot: DUAL with slot -1 is at 41, SYS_TRANS with slot -25 at 65. Stored
// ids jump from 33 to 51, so a position cannot be computed from an id. SYS_TAB_NUM must grow with
// the rows: too many rows fail to compile, but too few leave null names at the end, which
// find_sys_tab_def would hand to the string comparison. A changed slot also changes the store
// number that sys_gstore_no returns, so stores already created would no longer match.
const SysTabDef sys_tab_defs[SYS_TAB_NUM] = {
    {"SYS_DATABASES", 1, 1, COLS(cols_databases), 1},
    {"SYS_SCHEMAS", 1, 2, COLS(cols_schemas), 2},
    {"SYS_USERS", 1, 3, COLS(cols_users), 3},
    {"SYS_ROLE_MEMBERS", 1, 4, COLS(cols_role_members), 4},
    {"SYS_ACLS", 1, 5, COLS(cols_acls), 5},
    {"SYS_OBJECTS", 1, 6, COLS(cols_objects), 6},
    {"SYS_TABLES", 1, 7, COLS(cols_tables), 7},
    {"SYS_PARTIS", 1, 8, COLS(cols_partis), 8},
    {"SYS_SUBPARTIS", 1, 9, COLS(cols_subpartis), 9},
    {"SYS_COLUMNS", 1, 10, COLS(cols_columns), 10},
    {"SYS_LOBS", 1, 11, COLS(cols_lobs), 11},
    {"SYS_CONSTRAINTS", 1, 12, COLS(cols_constraints), 12},
    {"SYS_INDEXES", 1, 13, COLS(cols_indexes), 13},
    {"SYS_IDX_PARTIS", 1, 14, COLS(cols_idx_partis), 14},
    {"SYS_IDX_SUBPARTIS", 1, 15, COLS(cols_idx_subpartis), 15},
    {"SYS_VIEWS", 1, 16, COLS(cols_views), 16},
    {"SYS_SEQUENCES", 1, 17, COLS(cols_sequences), 17},
    {"SYS_PROCEDURES", 1, 18, COLS(cols_procedures), 18},
    {"SYS_PACKAGES", 1, 19, COLS(cols_packages), 19},
    {"SYS_TRIGGERS", 1, 20, COLS(cols_triggers), 20},
    {"SYS_DOMAINS", 1, 21, COLS(cols_domains), 21},
    {"SYS_TYPES", 1, 22, COLS(cols_types), 22},
    {"SYS_JOBS", 1, 23, COLS(cols_jobs), 23},
    {"SYS_SNAPSHOTS", 1, 24, COLS(cols_snapshots), 24},
    {"SYS_SNAPSHOT_SOURCES", 1, 25, COLS(cols_snapshot_sources), 25},
    {"SYS_MVIEW_LOGS", 1, 26, COLS(cols_mview_logs), 26},
    {"SYS_SYNONYMS", 1, 27, COLS(cols_synonyms), 27},
    {"SYS_DEPENDS", 1, 28, COLS(cols_depends), 28},
    {"SYS_DBLINKS", 1, 29, COLS(cols_dblinks), 29},
    {"SYS_RECYCLER", 1, 30, COLS(cols_recycler), 30},
    {"SYS_REPLICATIONS", 1, 31, COLS(cols_replications), 31},
    {"SYS_TAB_REPLI_INFOS", 1, 32, COLS(cols_tab_repli_infos), 32},
    {"SYS_VIEW_COLUMNS", 1, 33, COLS(cols_view_columns), 33},
    {"SYS_POLICIES", 2, 51, COLS(cols_policies), 51},
    {"SYS_LEVELS", 2, 52, COLS(cols_levels), 52},
    {"SYS_CATEGORIES", 2, 53, COLS(cols_categories), 53},
    {"SYS_TABLE_POLICIES", 2, 54, COLS(cols_table_policies), 54},
    {"SYS_USER_POLICIES", 2, 55, COLS(cols_user_policies), 55},
    {"SYS_AUDIT_DEFS", 3, 56, COLS(cols_audit_defs), 56},
    {"SYS_AUDIT_RULES", 3, 57, COLS(cols_audit_rules), 57},
    {"SYS_AUDIT_RESULTS", 3, 58, COLS(cols_audit_results), 58},
    {"DUAL", 1, 101, COLS(cols_dual), -1},
    {"SYS_SYSTEM_VIEWS", 1, 102, COLS(cols_views), -2},
    {"SYS_TRACE_INFO", 1, 103, COLS(cols_trace_info), -3},
    {"SYS_ERR_DEFS", 1, 104, COLS(cols_err_defs), -4},
    {"SYS_SYSTEM_TABLES", 1, 105, COLS(cols_tables), -5},
    {"SYS_SESSIONS", 1, 106, COLS(cols_sessions), -6},
    {"SYS_THD_STATUS", 1, 107, COLS(cols_thd_status), -7},
    {"SYS_DATATYPES", 1, 108, COLS(cols_datatypes), -8},
    {"SYS_OPERATORS", 1, 109, COLS(cols_operators), -9},
    {"SYS_METHODS", 1, 110, COLS(cols_methods), -10},
    {"SYS_VARS", 1, 111, COLS(cols_vars), -11},
    {"SYS_CHARSETS", 1, 112, COLS(cols_charsets), -12},
    {"SYS_ERROR_LOG", 1, 113, COLS(cols_error_log), -13},
    {"SYS_EVENT_LOG", 1, 114, COLS(cols_event_log), -14},
    {"SYS_CTL_VARS", 1, 115, COLS(cols_ctl_vars), -15},
    {"SYS_CLUSTERS", 1, 116, COLS(cols_clusters), -16},
    {"SYS_GSTORES", 1, 117, COLS(cols_gstores), -17},
    {"SYS_LGSTORES", 1, 117, COLS(cols_gstores), -18},
    {"SYS_STORES", 1, 118, COLS(cols_stores), -19},
    {"SYS_FREE_STORES", 1, 119, COLS(cols_stores), -20},
    {"SYS_DROPED_STORES", 1, 120, COLS(cols_stores), -21},
    {"SYS_DELAY_STORES", 1, 121, COLS(cols_stores), -22},
    {"SYS_GLOCKS", 1, 122, COLS(cols_glocks), -23},
    {"SYS_LOCKS", 1, 123, COLS(cols_locks), -24},
    {"SYS_TRANS", 1, 124, COLS(cols_trans), -25},
};

#undef COLS

// Slots run from 61 to 69 in row order, and list_sys_slots emits the rows in that same order after
// the 60 lower slots. The seed is passed to sys_gstore_no as the object, so it decides the master
// group: with 4 groups, REL_IDX (slot 61, seed 7) gets store 67 and SYS_TABLES (slot 7, object 7)
// gets store 11, both third in their row of four. Each key list starts with DB_ID, so entries of
// one database lie together in the index. The count in key_num must agree with the names in the
// key string, as nothing here derives one from the other.
const SysIdxDef idx_attrs[SYS_IDX_NUM] = {
    {"REL_IDX", "SYS_TABLES", 2, "DB_ID,TABLE_NAME", 7, 150, 61},
    {"ATTR_IDX", "SYS_COLUMNS", 2, "DB_ID,TABLE_ID", 10, 151, 62},
    {"IDX_IDX", "SYS_INDEXES", 2, "DB_ID,TABLE_ID", 12, 152, 63},
    {"USER_IDX", "SYS_USERS", 2, "DB_ID,USER_NAME", 3, 153, 64},
    {"ACL_IDX", "SYS_ACLS", 2, "DB_ID,GRANTEE_ID", 5, 154, 65},
    {"ALIAS_IDX", "SYS_USERS", 2, "DB_ID,ALIAS", 3, 155, 66},
    {"MVLOG_IDX", "SYS_MVIEW_LOGS", 2, "DB_ID,TABLE_ID", 25, 156, 67},
    {"VIEW_IDX", "SYS_VIEWS", 2, "DB_ID,VIEW_NAME", 16, 157, 68},
    {"VIEW_COL_IDX", "SYS_VIEW_COLUMNS", 2, "DB_ID,VIEW_ID", 33, 158, 69},
};

// Rows are told apart by table and column together, since SYS_PACKAGES and SYS_TYPES each have
// two. These are the CLOB columns; none of them carries SYS_COL_LOB, and the BINARY columns that
// do carry it have no row here, so this list cannot be derived from the flag. Column names must
// match the arrays above byte for byte for sys_col_no to find them. list_sys_slots does not read
// this table: it marks slots 41 to 50 as large objects by range and uses the slot as its own seed,
// so a column's store need not share its table's master group.
const SysLobDef sys_lob_defs[SYS_LOB_NUM] = {
    {"SYS_PROCEDURES", "DEFINE", 41}, {"SYS_PACKAGES", "SPEC", 42}, {"SYS_PACKAGES", "BODY", 43},
    {"SYS_TYPES", "SPEC", 44},        {"SYS_TYPES", "BODY", 45},    {"SYS_JOBS", "JOB_ACTION", 46},
    {"SYS_TRIGGERS", "DEFINE", 47},
};

}  // namespace zv::catalog
