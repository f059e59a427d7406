// The table of built-in routines, by row number. Rows whose family is not
// in this server have no routine: a declaration naming them does not
// compile.
#include "pl/builtin/pl_bldin.h"

#include <iterator>

#include "catalog/cache/cata_name.h"

namespace zv::pl {

namespace {

struct BldinRow {
    const char* name;
    OpFn fn;
};

const BldinRow rows[] = {
    {"BLDIN_PARSE", dbms_parse},
    {"BLDIN_BIND", dbms_bind},
    {"BLDIN_BIND_BY_NAME", dbms_bind_by_name},
    {"BLDIN_EXECUTE", dbms_execute},
    {"BLDIN_EXEC_SQL", dbms_exec_sql},
    {"BLDIN_DEFINE_COLUMN", dbms_define_column},
    {"BLDIN_FETCH", dbms_fetch},
    {"BLDIN_GET", dbms_get},
    {"BLDIN_CLOSE_STMT", dbms_close_stmt},
    {"BLDIN_FILE_LIST", nullptr},
    {"BLDIN_TOKENS1", nullptr},
    {"BLDIN_TOKENS2", nullptr},
    {"BLDIN_CREATE_JOB", nullptr},
    {"BLDIN_SET_SET_STR_ATTRIBUTE", nullptr},
    {"BLDIN_SET_SET_I4_ATTRIBUTE", nullptr},
    {"BLDIN_SET_SET_DT_ATTRIBUTE", nullptr},
    {"BLDIN_SET_SET_BOOL_ATTRIBUTE", nullptr},
    {"BLDIN_SET_JOB_STR_ARG_BY_ORD", nullptr},
    {"BLDIN_SET_JOB_STR_ARG_BY_NAME", nullptr},
    {"BLDIN_SET_JOB_I4_ARG_BY_ORD", nullptr},
    {"BLDIN_SET_JOB_I4_ARG_BY_NAME", nullptr},
    {"BLDIN_SET_JOB_I8_ARG_BY_ORD", nullptr},
    {"BLDIN_SET_JOB_I8_ARG_BY_NAME", nullptr},
    {"BLDIN_SET_JOB_R4_ARG_BY_ORD", nullptr},
    {"BLDIN_SET_JOB_R4_ARG_BY_NAME", nullptr},
    {"BLDIN_SET_JOB_R8_ARG_BY_ORD", nullptr},
    {"BLDIN_SET_JOB_R8_ARG_BY_NAME", nullptr},
    {"BLDIN_SET_JOB_NUM_ARG_BY_ORD", nullptr},
    {"BLDIN_SET_JOB_NUM_ARG_BY_NAME", nullptr},
    {"BLDIN_SET_JOB_BOOL_ARG_BY_ORD", nullptr},
    {"BLDIN_SET_JOB_BOOL_ARG_BY_NAME", nullptr},
    {"BLDIN_SET_JOB_TIME_ARG_BY_ORD", nullptr},
    {"BLDIN_SET_JOB_TIME_ARG_BY_NAME", nullptr},
    {"BLDIN_SET_JOB_DATE_ARG_BY_ORD", nullptr},
    {"BLDIN_SET_JOB_DATE_ARG_BY_NAME", nullptr},
    {"BLDIN_SET_JOB_DT_ARG_BY_ORD", nullptr},
    {"BLDIN_SET_JOB_DT_ARG_BY_NAME", nullptr},
    {"BLDIN_RUN_JOB", nullptr},
    {"BLDIN_GET_NEXT_RUNTIME", nullptr},
    {"BLDIN_GET_JOB_NEXT_RUNTIME", nullptr},
    {"BLDIN_ENABLE_JOB", nullptr},
    {"BLDIN_DISABLE_JOB", nullptr},
    {"BLDIN_DROP_JOB", nullptr},
    {"BLDIN_CLOB_GETLENGTH", bldin_clob_getlength},
    // Trimming, searching and cutting CLOBs are not offered: no routine
    // does them, and no declaration reaches these rows.
    {"BLDIN_CLOB_TRIM", nullptr},
    {"BLDIN_CLOB_LTRIM", nullptr},
    {"BLDIN_CLOB_RTRIM", nullptr},
    {"BLDIN_CLOB_INSTR", nullptr},
    {"BLDIN_CLOB_SUBSTR", nullptr},
    // A CLOB is read as its bytes, as a BLOB is.
    {"BLDIN_CLOB_READ", bldin_lob_read},
    {"BLDIN_BLOB_GETLENGTH", bldin_blob_getlength},
    {"BLDIN_BLOB_READ", bldin_lob_read},
    {"BLDIN_SET_STAT_INFO", bldin_set_stat_info},
};
static_assert(std::size(rows) == 53, "one row per built-in routine");

}  // namespace

int32_t find_bldin(const char* name) {
    if (!name) return -1;
    for (size_t i = 0; i < std::size(rows); ++i)
        if (rows[i].fn && cata_name_eq(rows[i].name, name)) return static_cast<int32_t>(i);
    return -1;
}

OpFn bldin_fn(uint32_t row) { return row < std::size(rows) ? rows[row].fn : nullptr; }

const char* bldin_name(uint32_t row) { return row < std::size(rows) ? rows[row].name : nullptr; }

}  // namespace zv::pl
