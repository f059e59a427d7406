// Fault injection into the file layer, for the fault and crash tests of
// every layer that writes files. fault_start puts a table in g_file_ops that
// counts the calls and makes one planned call fail in a planned way;
// fault_stop puts the plain system calls back. A plan may also simulate a
// crash: from the failing call on, every call fails with EIO, as if the
// process had died there, so that what reached the files is what a restart
// would find.
//
// Not for production paths. fault_start and fault_stop may be called while
// other threads do file I/O (a call under way ends through the table it
// began with); any number of threads may do I/O (the counters are guarded
// by a mutex).
#pragma once

#include <cerrno>
#include <cstdint>

#include "storage/ns.h"

namespace zv::storage {

// The calls of the table, and any of them.
enum class FileCall : uint8_t {
    open,
    close,
    read,
    write,
    datasync,
    sync,
    truncate,
    allocate,
    rename,
    unlink,
    stat,
    any,
};

enum class FaultKind : uint8_t {
    // The nth matching call fails with err and does nothing.
    error,
    // The nth matching read or write transfers only bytes bytes (at least
    // one) and says so: a short transfer the caller must continue.
    short_io,
    // The nth matching write puts only its first bytes bytes in the file and
    // fails with EIO; the crash flag is implied.
    torn_write,
    // The nth matching write puts only its first bytes bytes and its last
    // bytes bytes in the file, leaving what lies between as it was (a tear
    // that is not a prefix: the disk wrote the outer sectors and not the
    // middle ones), and fails with EIO; the crash flag is implied. A write
    // of at most 2 * bytes bytes is put whole.
    torn_ends,
    // Writes and preallocations succeed until bytes bytes were written or
    // reserved in all; the write that crosses the limit transfers what still
    // fits, and every later write or preallocation fails with ENOSPC.
    no_space,
};

struct FaultPlan {
    FaultKind kind = FaultKind::error;
    FileCall call = FileCall::write;  // the call counted for error and short_io
    uint32_t nth = 1;                 // 1 = the first matching call; 0 = never (count only)
    int err = EIO;                    // errno of an error fault
    uint64_t bytes = 0;               // for short_io, torn_write, torn_ends and no_space
    bool crash = false;               // every call after the fault fails with EIO
    // When set, only calls on files whose path contains this text count and
    // fail: by path for open, rename and unlink, by descriptor (opened while
    // the plan runs) for the others.
    const char* path_part = nullptr;
};

// Starts a plan; all counters start at zero.
void fault_start(const FaultPlan& plan);
// Puts the plain system calls back and forgets the plan.
void fault_stop();
// Matching calls of a kind seen since fault_start (the failing one included).
uint32_t fault_calls(FileCall call);
// Whether the planned fault has happened.
bool fault_fired();

// A scope that runs a plan: starts it, and stops it when left.
struct FaultScope {
    explicit FaultScope(const FaultPlan& plan) { fault_start(plan); }
    ~FaultScope() { fault_stop(); }
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;
};

}  // namespace zv::storage
