// The rows of SYS_JOBS: one per job of a database, read and written in the
// caller's transaction. The checks and the scheduler queue around them are
// the job routines' (services/job/job_cata.h); nothing else writes here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/ns.h"

namespace zv::catalog {

// A SYS_JOBS row; times in microseconds of the server clock.
struct JobRow {
    int32_t db_id = 0;
    int32_t job_id = 0;
    int32_t user_id = 0;
    int32_t param_num = 0;
    std::string name;
    std::string type;
    std::string action;
    std::string interval;
    std::string state;
    std::string comments;
    std::string param;  // the packed argument block; empty when none
    int64_t begin_t = 0;
    int64_t end_t = 0;
    int64_t last_run_t = 0;
    bool enable = false;
    bool auto_drop = false;
    bool is_sys = false;
};

// The row of the job named name (as written, matched as catalog names are)
// or with id job in db; false when there is none. Both reach the row at its
// position (cata_job_map.h), without a scan.
bool find_job_by_name(int32_t db, const char* name, JobRow* out);
bool find_job_by_id(int32_t db, int32_t job, JobRow* out);
// Every row of db (0: of every database).
std::vector<JobRow> list_job_rows(int32_t db);

// Inserts the row unless the database has a job of that name (as
// find_job_by_name matches it): false then, nothing written.
bool insert_job_row(const JobRow& row);
// Deletes the row of (db, job); false when there was none.
bool delete_job_row(int32_t db, int32_t job);
// Rewrites STATE, and LAST_RUN_T when last_run_t >= 0; false without a row.
bool set_job_state(int32_t db, int32_t job, const char* state, int64_t last_run_t);
// Rewrites ENABLE; false without a row.
bool set_job_enable_col(int32_t db, int32_t job, bool enable);

// The columns an attribute or argument change rewrites.
enum JobCol : uint32_t {
    JOB_COL_BEGIN = 1u << 0,     // BEGIN_T
    JOB_COL_END = 1u << 1,       // END_T
    JOB_COL_INTERVAL = 1u << 2,  // REPET_INTERVAL
    JOB_COL_ACTION = 1u << 3,    // JOB_ACTION
    JOB_COL_TYPE = 1u << 4,      // JOB_TYPE
    JOB_COL_PARAM_NUM = 1u << 5, // JOB_PARAM_NUM
    JOB_COL_AUTO_DROP = 1u << 6, // AUTO_DROP
    JOB_COL_COMMENTS = 1u << 7,  // COMMENTS (empty: NULL)
    JOB_COL_PARAM = 1u << 8,     // JOB_PARAM (empty: NULL)
};
// Rewrites the columns of the row of (db, job) named by cols (JobCol bits)
// from row; false without a row.
bool update_job_cols(int32_t db, int32_t job, const JobRow& row, uint32_t cols);

// Whether the owner of a job may still run it: its SYS_USERS row exists and
// is not locked. Negative ids (internal sessions) always may.
enum class JobOwner : uint8_t { OK, GONE, LOCKED };
JobOwner job_owner_state(int32_t db, int32_t user_id);

}  // namespace zv::catalog
