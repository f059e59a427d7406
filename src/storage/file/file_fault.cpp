// The fault table of the file layer. Every entry asks decide() what to do
// with its call (go on, fail, transfer less, die) under one mutex, then does
// it; the real work goes to the plain system calls.
#include "storage/file/file_fault.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_map>

#include "runtime/guard.h"
#include "runtime/zv_assert.h"
#include "storage/file/file_io.h"

namespace zv::storage {

namespace {

// Everything the entries share, read and changed under mutex. fault_start resets it for a new
// plan; fault_stop leaves the counters and fired in place, so a test can still read them
// afterwards.
struct FaultState {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    FaultPlan plan;
    std::string path_part;
    // One slot per kind of call, plus the last one, any, which totals them. Only calls that match
    // the path part are counted.
    std::array<uint32_t, static_cast<size_t>(FileCall::any) + 1> calls{};
    std::unordered_map<int, std::string> paths;  // descriptors opened under the plan
    uint64_t space_used = 0;
    bool fired = false;
    // Set when the plan simulates a crash: from then on decide() fails every call it sees with
    // EIO.
    bool dead = false;
};

FaultState st;

// partial succeeds with fewer bytes; tear and tear_ends put some of the bytes on disk and still
// report EIO.
enum class Act { go, fail, partial, tear, tear_ends };

struct Verdict {
    Act act = Act::go;
    int err = 0;
    size_t bytes = 0;  // for partial and tear
};

bool path_matches(const char* path) {
    return st.path_part.empty() || (path && std::strstr(path, st.path_part.c_str()));
}

// Matches on the name the descriptor was opened with; a later rename does not change it. A
// descriptor opened before fault_start is unknown here and matches only an empty path part.
bool fd_matches(int fd) {
    if (st.path_part.empty()) return true;
    auto it = st.paths.find(fd);
    return it != st.paths.end() && it->second.find(st.path_part) != std::string::npos;
}

// What to do with one call; size is the byte count of reads, writes and
// preallocations. Caller holds st.mutex.
Verdict decide(FileCall call, bool matches, size_t size) {
    ZV_ASSERT(mutex_held(&st.mutex));
    // Tested before the path match, so that death also stops calls on files the plan does not
    // name.
    if (st.dead) return {Act::fail, EIO, 0};
    if (!matches) return {};
    uint32_t n = ++st.calls[static_cast<size_t>(call)];
    uint32_t any = ++st.calls[static_cast<size_t>(FileCall::any)];
    const FaultPlan& p = st.plan;
    if (p.kind == FaultKind::no_space) {
        if (call != FileCall::write && call != FileCall::allocate) return {};
        // Room left of the plan's budget. With bytes = 10000, a first write of 8192 passes, a
        // second is cut to the remaining 1808, and a third fails with ENOSPC. An allocation that
        // does not fit fails whole and uses up nothing. Truncating or unlinking gives no room
        // back.
        uint64_t room = p.bytes - std::min(p.bytes, st.space_used);
        if (size <= room) {
            st.space_used += size;
            return {};
        }
        st.fired = true;
        if (call == FileCall::write && room > 0) {
            st.space_used += room;
            return {Act::partial, 0, static_cast<size_t>(room)};
        }
        return {Act::fail, ENOSPC, 0};
    }
    // These kinds strike once; nth = 0 only counts calls.
    if (st.fired || p.nth == 0) return {};
    // nth counts calls of the planned kind, or all matching calls for any. For open, write, write,
    // sync, write and nth = 3, a plan on write strikes the last write, a plan on any the second.
    uint32_t seen = p.call == FileCall::any ? any : (p.call == call ? n : 0);
    if (seen != p.nth) return {};
    st.fired = true;
    // The striking call still gets its own verdict below; EIO for everything starts with the next
    // one.
    if (p.crash || p.kind == FaultKind::torn_write || p.kind == FaultKind::torn_ends) st.dead = true;
    switch (p.kind) {
    case FaultKind::short_io:
        if (call == FileCall::read || call == FileCall::write)
            return {Act::partial, 0, std::max<size_t>(1, std::min<size_t>(size, p.bytes))};
        return {};
    case FaultKind::torn_write:
        if (call == FileCall::write) return {Act::tear, EIO, std::min<size_t>(size, p.bytes)};
        return {Act::fail, EIO, 0};
    case FaultKind::torn_ends:
        if (call == FileCall::write) return {Act::tear_ends, EIO, std::min<size_t>(size, p.bytes)};
        return {Act::fail, EIO, 0};
    default:
        return {Act::fail, p.err, 0};
    }
}

// decide() for calls that name a descriptor.
Verdict decide_fd(FileCall call, int fd, size_t size) {
    // The lock covers only the decision, so the reads and writes themselves can run in parallel.
    MutexGuard g(&st.mutex);
    return decide(call, fd_matches(fd), size);
}

int fail_with(int err) {
    errno = err;
    return -1;
}

int f_open(const char* path, int flags, mode_t mode) {
    MutexGuard g(&st.mutex);
    Verdict v = decide(FileCall::open, path_matches(path), 0);
    if (v.act != Act::go) return fail_with(v.err);
    // Opened and recorded under one lock, so no other thread's decision falls between the
    // descriptor's creation and its entry in paths.
    int fd = sys_file_ops.open(path, flags, mode);
    if (fd >= 0) st.paths[fd] = path;
    return fd;
}

// A descriptor is always released, even by a process that "died"; a
// planned failure is reported after it.
int f_close(int fd) {
    MutexGuard g(&st.mutex);
    Verdict v = decide(FileCall::close, fd_matches(fd), 0);
    // Erased before the close and under the same lock: the system may hand the number out again at
    // once, and a late erase would drop the new file's entry.
    st.paths.erase(fd);
    int r = sys_file_ops.close(fd);
    return v.act == Act::go ? r : fail_with(v.err);
}

ssize_t f_pread(int fd, void* buf, size_t n, off_t off) {
    Verdict v = decide_fd(FileCall::read, fd, n);
    if (v.act == Act::fail) return fail_with(v.err);
    return sys_file_ops.pread(fd, buf, v.act == Act::partial ? v.bytes : n, off);
}

ssize_t f_pwrite(int fd, const void* buf, size_t n, off_t off) {
    Verdict v = decide_fd(FileCall::write, fd, n);
    switch (v.act) {
    case Act::fail:
        return fail_with(v.err);
    case Act::partial:
        return sys_file_ops.pwrite(fd, buf, v.bytes, off);
    case Act::tear:
        if (v.bytes > 0 && sys_file_ops.pwrite(fd, buf, v.bytes, off) < 0) return -1;
        return fail_with(EIO);
    case Act::tear_ends: {
        // Start of the tail, kept from overlapping the head. For n = 8192 and bytes = 512 it is
        // 7680, and the middle keeps its old contents; for bytes = 5000 it is 5000, so the whole
        // buffer lands and the call still reports EIO.
        const size_t tail = std::max(v.bytes, n - std::min(n, v.bytes));
        if (v.bytes > 0 && sys_file_ops.pwrite(fd, buf, v.bytes, off) < 0) return -1;
        if (tail < n &&
            sys_file_ops.pwrite(fd, static_cast<const char*>(buf) + tail, n - tail, off + static_cast<off_t>(tail)) < 0)
            return -1;
        return fail_with(EIO);
    }
    default:
        return sys_file_ops.pwrite(fd, buf, n, off);
    }
}

// The entries that either fail or pass the call on unchanged.
template <FileCall C, class F, class... A>
int gate_fd(F real, int fd, size_t size, A... a) {
    Verdict v = decide_fd(C, fd, size);
    if (v.act != Act::go) return fail_with(v.err);
    return real(fd, a...);
}

int f_datasync(int fd) { return gate_fd<FileCall::datasync>(sys_file_ops.datasync, fd, 0); }
int f_sync(int fd) { return gate_fd<FileCall::sync>(sys_file_ops.sync, fd, 0); }
int f_truncate(int fd, off_t size) { return gate_fd<FileCall::truncate>(sys_file_ops.truncate, fd, 0, size); }
int f_fstat(int fd, struct stat* s) { return gate_fd<FileCall::stat>(sys_file_ops.fstat, fd, 0, s); }
int f_allocate(int fd, off_t off, off_t len) {
    return gate_fd<FileCall::allocate>(sys_file_ops.allocate, fd, static_cast<size_t>(len), off, len);
}

// Finding holes writes nothing: it is never failed and not counted.
off_t f_seek_hole(int fd, off_t off) { return sys_file_ops.seek_hole(fd, off); }

int gate_rename(int (*real)(const char*, const char*), const char* from, const char* to) {
    {
        MutexGuard g(&st.mutex);
        // One matching name is enough, and the rename counts as one call.
        Verdict v = decide(FileCall::rename, path_matches(from) || path_matches(to), 0);
        if (v.act != Act::go) return fail_with(v.err);
    }
    return real(from, to);
}

int f_rename_noreplace(const char* from, const char* to) {
    return gate_rename(sys_file_ops.rename_noreplace, from, to);
}
int f_rename_replace(const char* from, const char* to) { return gate_rename(sys_file_ops.rename_replace, from, to); }

int f_unlink(const char* path) {
    {
        MutexGuard g(&st.mutex);
        Verdict v = decide(FileCall::unlink, path_matches(path), 0);
        if (v.act != Act::go) return fail_with(v.err);
    }
    return sys_file_ops.unlink(path);
}

// A list is written one write at a time through this table, so that every
// fault kind applies to each write of it as to a single write.
int f_write_list(const FileWrite* w, int n, int* errs) {
    // A failed write does not stop the list: the later ones are still tried, and errs gets 0 or
    // the errno of each.
    int failed = 0;
    for (int i = 0; i < n; ++i) {
        errs[i] = file_write_at(w[i].fd, w[i].buf, w[i].n, w[i].off) == 0 ? 0 : errno;
        if (errs[i]) failed = 1;
    }
    return failed ? -1 : 0;
}

// Filled by position, so the order must follow the members of FileOps; f_datasync and f_sync have
// the same signature, and swapping them would still compile.
const FileOps fault_file_ops = {
    f_open,     f_close,    f_pread,           f_pwrite,         f_datasync, f_sync,
    f_truncate, f_allocate, f_rename_noreplace, f_rename_replace, f_unlink,   f_fstat,
    f_write_list, f_seek_hole,
};

}  // namespace

void fault_start(const FaultPlan& plan) {
    MutexGuard g(&st.mutex);
    st.plan = plan;
    st.path_part = plan.path_part ? plan.path_part : "";
    st.calls.fill(0);
    st.paths.clear();
    st.space_used = 0;
    st.fired = false;
    st.dead = false;
    // Installed last, once the plan and the counters are ready.
    g_file_ops = &fault_file_ops;
}

void fault_stop() {
    MutexGuard g(&st.mutex);
    g_file_ops = &sys_file_ops;
    st.paths.clear();
    st.dead = false;
}

uint32_t fault_calls(FileCall call) {
    MutexGuard g(&st.mutex);
    return st.calls[static_cast<size_t>(call)];
}

bool fault_fired() {
    MutexGuard g(&st.mutex);
    return st.fired;
}

}  // namespace zv::storage
