// The table of built-in routines, by row number. Rows whose family is not
// in this server have no routine: a declaration naming them does not
// compile.
#include "pl/builtin/pl_bldin.h"

#include <iterator>

#include "catalog/cache/cata_name.h"
#include "pl/builtin/pl_bldin_job.h"

namespace zv::pl {

namespace {

// Connects the names of the built-in routines to the functions that do their work. A caller turns
// a name into a row number with find_bldin, and later turns that number back into a function with
// bldin_fn or into a name with bldin_name. The row number is simply the position in one constant
// array, so the lookups share no changing state and can be called in any order.
struct BldinRow {
    const char* name;
    OpFn fn;
};

// The order is part of the contract, for a row's position is its number: BLDIN_PARSE is 0,
// BLDIN_BIND is 1. Inserting or moving a row renumbers those behind it. Two names may share one
// function, as the two LOB readers do.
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
    {"BLDIN_FILE_LIST", dbms_file_list},
    {"BLDIN_TOKENS1", ctx_doc_tokens1},
    {"BLDIN_TOKENS2", ctx_doc_tokens2},
    {"BLDIN_CREATE_JOB", bldin_create_job},
    {"BLDIN_SET_SET_STR_ATTRIBUTE", bldin_set_str_attr},
    {"BLDIN_SET_SET_I4_ATTRIBUTE", bldin_set_i4_attr},
    {"BLDIN_SET_SET_DT_ATTRIBUTE", bldin_set_dt_attr},
    {"BLDIN_SET_SET_BOOL_ATTRIBUTE", bldin_set_bool_attr},
    {"BLDIN_SET_JOB_STR_ARG_BY_ORD", bldin_set_job_str_arg_by_ord},
    {"BLDIN_SET_JOB_STR_ARG_BY_NAME", bldin_set_job_str_arg_by_name},
    {"BLDIN_SET_JOB_I4_ARG_BY_ORD", bldin_set_job_i4_arg_by_ord},
    {"BLDIN_SET_JOB_I4_ARG_BY_NAME", bldin_set_job_i4_arg_by_name},
    {"BLDIN_SET_JOB_I8_ARG_BY_ORD", bldin_set_job_i8_arg_by_ord},
    {"BLDIN_SET_JOB_I8_ARG_BY_NAME", bldin_set_job_i8_arg_by_name},
    {"BLDIN_SET_JOB_R4_ARG_BY_ORD", bldin_set_job_r4_arg_by_ord},
    {"BLDIN_SET_JOB_R4_ARG_BY_NAME", bldin_set_job_r4_arg_by_name},
    {"BLDIN_SET_JOB_R8_ARG_BY_ORD", bldin_set_job_r8_arg_by_ord},
    {"BLDIN_SET_JOB_R8_ARG_BY_NAME", bldin_set_job_r8_arg_by_name},
    {"BLDIN_SET_JOB_NUM_ARG_BY_ORD", bldin_set_job_num_arg_by_ord},
    {"BLDIN_SET_JOB_NUM_ARG_BY_NAME", bldin_set_job_num_arg_by_name},
    {"BLDIN_SET_JOB_BOOL_ARG_BY_ORD", bldin_set_job_bool_arg_by_ord},
    {"BLDIN_SET_JOB_BOOL_ARG_BY_NAME", bldin_set_job_bool_arg_by_name},
    {"BLDIN_SET_JOB_TIME_ARG_BY_ORD", bldin_set_job_time_arg_by_ord},
    {"BLDIN_SET_JOB_TIME_ARG_BY_NAME", bldin_set_job_time_arg_by_name},
    {"BLDIN_SET_JOB_DATE_ARG_BY_ORD", bldin_set_job_date_arg_by_ord},
    {"BLDIN_SET_JOB_DATE_ARG_BY_NAME", bldin_set_job_date_arg_by_name},
    {"BLDIN_SET_JOB_DT_ARG_BY_ORD", bldin_set_job_dt_arg_by_ord},
    {"BLDIN_SET_JOB_DT_ARG_BY_NAME", bldin_set_job_dt_arg_by_name},
    {"BLDIN_RUN_JOB", bldin_run_job},
    {"BLDIN_GET_NEXT_RUNTIME", bldin_get_next_runtime},
    {"BLDIN_GET_JOB_NEXT_RUNTIME", bldin_get_job_next_runtime},
    {"BLDIN_ENABLE_JOB", bldin_enable_job},
    {"BLDIN_DISABLE_JOB", bldin_disable_job},
    {"BLDIN_DROP_JOB", bldin_drop_job},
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
// Stops the build when a row is added or dropped without this count being changed too. It does not
// notice two rows changing places.
static_assert(std::size(rows) == 53, "one row per built-in routine");

}  // namespace

// Scans from the first row and passes over those without a function, so BLDIN_CLOB_TRIM gives -1
// just as an unknown name does.
int32_t find_bldin(const char* name) {
    if (!name) return -1;
    for (size_t i = 0; i < std::size(rows); ++i)
        if (rows[i].fn && cata_name_eq(rows[i].name, name)) return static_cast<int32_t>(i);
    return -1;
}

// The row is unsigned, so a -1 from find_bldin passed on here becomes 4294967295, lies past the
// table and gives null. The last valid row is 52.
OpFn bldin_fn(uint32_t row) { return row < std::size(rows) ? rows[row].fn : nullptr; }

// Tests only the range, so a row without a function still gives its name: row 44 has a null
// function but the name BLDIN_CLOB_TRIM. The pointer is to a string literal and must not be freed.
const char* bldin_name(uint32_t row) { return row < std::size(rows) ? rows[row].name : nullptr; }

}  // namespace zv::pl
