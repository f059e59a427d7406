// What the temporary files of each session hold, the limit on it, and the
// temporary tablespaces made new at each start.
#include "storage/temp/temp_space.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <sys/statvfs.h>
#include <unordered_map>

#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/setup.h"
#include "storage/file/mount.h"
#include "storage/space/space.h"
#include "storage/space/space_fmt.h"
#include "storage/temp/vfile.h"

namespace zv::storage {

// Written only by reset_temp_spaces and read by setting_limit without use_mutex.
int64_t g_temp_default_mb = 0;

namespace {

// The word of the user's TEMP_SPACE quota among a session's limits.
constexpr int QUOTA_TEMP_SPACE = 1;

pthread_mutex_t use_mutex = PTHREAD_MUTEX_INITIALIZER;
// Bytes by session, under use_mutex; a session holding nothing has no entry.
std::unordered_map<const DBC*, int64_t> held;

// The setting's limit in bytes, -1 for none.
int64_t setting_limit() {
    const int64_t mb = std::atomic_ref<int32_t>(g_max_session_temp_space).load(std::memory_order_relaxed);
    const int64_t use = mb < 0 ? g_temp_default_mb : mb;
    // With the setting at -1 and a default of 500, the limit is 500 MB; a result of 0 from either
    // source becomes -1, no limit.
    return use > 0 ? use * MB : -1;
}

// Where a limit of bytes comes from, for the error: "64 MB, ...".
std::string limit_text(int64_t bytes, const char* whose) {
    char text[96];
    if (bytes % MB == 0)
        std::snprintf(text, sizeof text, "%lld MB, %s", static_cast<long long>(bytes / MB), whose);
    else
        std::snprintf(text, sizeof text, "%lld KB, %s", static_cast<long long>(bytes / 1024), whose);
    return text;
}

}  // namespace

void charge_temp_store(const DBC* session, const DBC* live) { charge_temp_space(session, live, VF_STORE_BYTES); }

void charge_temp_space(const DBC* session, const DBC* live, int64_t bytes) {
    if (!session) return;
    int64_t limit = setting_limit();
    const char* whose = "the setting max_session_temp_space";
    // Only live is read through; session serves just as a map key. A quota of 0 is a real limit
    // here, unlike a setting of 0.
    if (live && live->quota_limit[QUOTA_TEMP_SPACE] >= 0) {
        const int64_t quota = int64_t{live->quota_limit[QUOTA_TEMP_SPACE]} * 1024;
        // A negative limit means none, so the quota replaces it; on a tie the setting is the one
        // named.
        if (limit < 0 || quota < limit) {
            limit = quota;
            whose = "the user's TEMP_SPACE quota";
        }
    }
    {
        MutexGuard g(&use_mutex);
        // The lookup inserts a zero entry for a new session, which a refusal must take out again.
        int64_t& held_bytes = held[session];
        // Test and addition share one lock hold, so concurrent charges cannot pass the limit
        // together. With 20 MB allowed, two 8 MB stores fit and a third, making 24 MB, is refused.
        if (limit < 0 || held_bytes + bytes <= limit) {
            held_bytes += bytes;
            return;
        }
        if (held_bytes == 0) held.erase(session);
    }
    rk_throw(LV_ERROR, ERR_TEMP_SPACE_LIMIT, limit_text(limit, whose).c_str());
}

void refund_temp_space(const DBC* session, int64_t bytes) {
    if (!session || bytes == 0) return;
    MutexGuard g(&use_mutex);
    auto it = held.find(session);
    if (it == held.end()) return;
    it->second -= bytes;
    // Dropping the entry at zero keeps a later session at the same address from inheriting a
    // count.
    if (it->second <= 0) held.erase(it);
}

int64_t session_temp_bytes(const DBC* session) {
    MutexGuard g(&use_mutex);
    auto it = held.find(session);
    return it == held.end() ? 0 : it->second;
}

void reset_temp_spaces() {
    std::string first_dir;
    for (uint32_t i = 0; i < MAX_TEMP_SPACES; ++i) {
        Tablespace* s = temp_spaces[i];
        if (!s) continue;
        MutexGuard g(&s->mutex);
        for (DataFile* f = s->files; f; f = f->next) {
            // Cutting comes before init_data_tablespace formats the space, and before the free
            // disk space is measured below, so the blocks given back can count.
            if (f->first_size > 0) truncate_data_file(f, f->first_size);
            std::string os;
            if (first_dir.empty() && map_db_path(f->path, &os)) first_dir = os.substr(0, os.rfind('/'));
        }
        init_data_tablespace(s);
    }
    struct statvfs fs;
    // The floor of 1 matters because 0 would read as no limit; 10 GB free gives 5120. If statvfs
    // fails, the default keeps its earlier value.
    if (!first_dir.empty() && ::statvfs(first_dir.c_str(), &fs) == 0)
        g_temp_default_mb = std::max<int64_t>(1, static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize) / MB / 2);
}

}  // namespace zv::storage
