// The positions of SYS_JOBS rows, per database, under one mutex. The
// records a transaction's changes leave for its end live in the
// transaction's memory, which its end frees.
#include "catalog/job/cata_job_map.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>

#include "catalog/dict/cata_sys_open.h"
#include "catalog/scan/cata_scan.h"
#include "runtime/mem.h"
#include "runtime/zv_assert.h"
#include "txn/trans/trans.h"

namespace zv::catalog {

namespace {

struct Place {
    uint64_t pos;
    std::string key;
};

struct DbJobs {
    std::unordered_map<int32_t, Place> by_id;
    std::unordered_map<std::string, std::vector<int32_t>> by_name;
};

struct JobMap {
    std::mutex mu;
    std::condition_variable claim_freed;
    std::unordered_map<int32_t, DbJobs> dbs;  // the built ones
    std::set<std::pair<int32_t, std::string>> claims;
};

// Never destroyed: a thread still running at exit may reach it.
JobMap& job_map = *new JobMap;

// Under the mutex.
void drop_name(DbJobs& d, const std::string& key, int32_t job) {
    const auto it = d.by_name.find(key);
    if (it == d.by_name.end()) return;
    std::vector<int32_t>& ids = it->second;
    ids.erase(std::remove(ids.begin(), ids.end(), job), ids.end());
    if (ids.empty()) d.by_name.erase(it);
}

void put(DbJobs& d, int32_t job, const std::string& key, uint64_t pos) {
    const auto it = d.by_id.find(job);
    if (it != d.by_id.end()) drop_name(d, it->second.key, job);
    d.by_id[job] = Place{pos, key};
    d.by_name[key].push_back(job);
}

// Takes (db, job) out when the map still places it at pos: a later insert
// of the same id elsewhere stays.
void take_out(int32_t db, int32_t job, uint64_t pos) {
    std::lock_guard<std::mutex> g(job_map.mu);
    const auto d = job_map.dbs.find(db);
    if (d == job_map.dbs.end()) return;
    const auto it = d->second.by_id.find(job);
    if (it == d->second.by_id.end() || it->second.pos != pos) return;
    drop_name(d->second, it->second.key, job);
    d->second.by_id.erase(it);
}

struct Change {
    int32_t db;
    int32_t job;
    uint64_t pos;
};

void take_out_cb(void* arg) {
    const Change* c = static_cast<const Change*>(arg);
    take_out(c->db, c->job, c->pos);
}

Change* change_in_trans(int32_t db, int32_t job, uint64_t pos) {
    auto* c = static_cast<Change*>(mc_alloc(as_ctx(curr_trans()->mem), sizeof(Change)));
    *c = Change{db, job, pos};
    return c;
}

}  // namespace

std::string job_name_key(const char* name, size_t len) {
    while (len > 0 && name[len - 1] == ' ') --len;
    std::string key(name, len);
    for (char& ch : key)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return key;
}

void ensure_job_map(int32_t db) {
    {
        std::lock_guard<std::mutex> g(job_map.mu);
        if (job_map.dbs.count(db)) return;
    }
    // Scanned without the mutex; when another thread built the map
    // meanwhile, its map stands (it may already hold a new insert).
    DbJobs built;
    const Table* t = get_sys_table(0, "SYS_JOBS");
    ZV_ASSERT(t);
    CScanPtr c(new CScan(db, cata_table(t), nullptr, nullptr, false));
    if (c->begin())
        while (c->next()) {
            char* name = get_field_str(c.get(), "JOB_NAME");
            const std::string key = name ? job_name_key(name, std::strlen(name)) : std::string();
            if (name) mc_free_owned(name);
            put(built, get_field_i4(c.get(), "JOB_ID"), key, c->position());
        }
    std::lock_guard<std::mutex> g(job_map.mu);
    job_map.dbs.emplace(db, std::move(built));
}

bool job_map_place(int32_t db, int32_t job, uint64_t* pos) {
    std::lock_guard<std::mutex> g(job_map.mu);
    const auto d = job_map.dbs.find(db);
    if (d == job_map.dbs.end()) return false;
    const auto it = d->second.by_id.find(job);
    if (it == d->second.by_id.end()) return false;
    *pos = it->second.pos;
    return true;
}

std::vector<std::pair<int32_t, uint64_t>> job_map_named(int32_t db, const std::string& key) {
    std::vector<std::pair<int32_t, uint64_t>> out;
    std::lock_guard<std::mutex> g(job_map.mu);
    const auto d = job_map.dbs.find(db);
    if (d == job_map.dbs.end()) return out;
    const auto it = d->second.by_name.find(key);
    if (it == d->second.by_name.end()) return out;
    for (int32_t job : it->second) out.emplace_back(job, d->second.by_id.at(job).pos);
    return out;
}

void note_job_inserted(int32_t db, int32_t job, const std::string& key, uint64_t pos) {
    Change* c = change_in_trans(db, job, pos);
    {
        std::lock_guard<std::mutex> g(job_map.mu);
        // The writer built the map first; only a start-up's forgetting can
        // have dropped it since, and the next build then reads the rows.
        const auto d = job_map.dbs.find(db);
        if (d != job_map.dbs.end()) put(d->second, job, key, pos);
    }
    on_trans_abort(take_out_cb, c);
}

void note_job_deleted(int32_t db, int32_t job, uint64_t pos) {
    on_trans_committed(take_out_cb, change_in_trans(db, job, pos));
}

JobNameClaim::JobNameClaim(int32_t d, std::string k) : db(d), key(std::move(k)) {
    std::unique_lock<std::mutex> g(job_map.mu);
    job_map.claim_freed.wait(g, [&] { return !job_map.claims.count({db, key}); });
    job_map.claims.emplace(db, key);
}

JobNameClaim::~JobNameClaim() {
    {
        std::lock_guard<std::mutex> g(job_map.mu);
        job_map.claims.erase({db, key});
    }
    job_map.claim_freed.notify_all();
}

void forget_job_maps() {
    std::lock_guard<std::mutex> g(job_map.mu);
    job_map.dbs.clear();
}

std::vector<std::pair<int32_t, uint64_t>> job_map_entries(int32_t db) {
    std::vector<std::pair<int32_t, uint64_t>> out;
    std::lock_guard<std::mutex> g(job_map.mu);
    const auto d = job_map.dbs.find(db);
    if (d != job_map.dbs.end())
        for (const auto& [job, place] : d->second.by_id) out.emplace_back(job, place.pos);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace zv::catalog
