// Where the rows of SYS_JOBS live: per database, job id -> row position
// and job name -> job ids, so that the job routines reach a job's row by
// its position instead of scanning the table (SYS_JOBS has no index).
//
// A row keeps its position for life and a job keeps its name, so an entry
// is only ever a candidate: the reader fetches the row at the position
// through the keys it seeks (cata_scan.h at_position), and a position that
// no longer holds that row (dropped, rolled back, reused) yields nothing.
// What must hold is the converse, that every row the map does not name is
// absent: a database's map is built at its first use from one scan, before
// any row of it is written, and from then on every insert and delete of
// SYS_JOBS goes through cata_job.cpp, which records it here -- an insert at
// once (removed again when it is rolled back), a delete once its
// transaction has committed.
//
// Thread safety: every function takes the map's mutex; none holds it while
// it reads or writes rows, except the build's scan.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "catalog/ns.h"

namespace zv::catalog {

// The name as the map keys it (already in the database's character set):
// ASCII letters folded and trailing blanks dropped, at least as coarse as
// the catalog's name comparison, so that a name the catalog matches always
// has the same key.
std::string job_name_key(const char* name, size_t len);

// Builds db's map from one scan of its rows when it has none yet. In a
// transaction.
void ensure_job_map(int32_t db);
// The position of job (db, job) as the map knows it; false when the map
// names no such job.
bool job_map_place(int32_t db, int32_t job, uint64_t* pos);
// The (job id, position) candidates for a name key.
std::vector<std::pair<int32_t, uint64_t>> job_map_named(int32_t db, const std::string& key);

// A row just inserted by the calling transaction at pos: recorded now, and
// taken out again when the transaction (or the command) is rolled back.
void note_job_inserted(int32_t db, int32_t job, const std::string& key, uint64_t pos);
// A row deleted by the calling transaction: its entry goes once the
// transaction has committed (a rollback leaves it).
void note_job_deleted(int32_t db, int32_t job, uint64_t pos);

// Only one creator at a time may check and insert a given name of a
// database: the claim waits while another thread holds that name, so that
// each creator's check meets the rows (and entries) of those before it.
struct JobNameClaim {
    int32_t db;
    std::string key;
    JobNameClaim(int32_t db, std::string key);
    ~JobNameClaim();
    JobNameClaim(const JobNameClaim&) = delete;
    JobNameClaim& operator=(const JobNameClaim&) = delete;
};

// Start-up, before any job is read or written: every database's map is
// built again at its next use.
void forget_job_maps();

// For tests: every (job id, position) the map holds for db, sorted.
std::vector<std::pair<int32_t, uint64_t>> job_map_entries(int32_t db);

}  // namespace zv::catalog
