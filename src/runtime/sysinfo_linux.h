// Host services: directories, whole-file replacement, lock files, modes,
// the machine's memory, the load figure a node reports and the hardware
// address used in generated identifiers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/ns.h"

namespace zv::runtime {

// Creates every missing directory along path, each new one with mode 0700;
// an existing directory is left as it is. False (errno set) when one cannot
// be made or a part of the path is not a directory.
bool check_dir(const char* path);

// Replaces the file at path by one holding data, so that a crash or a full
// disk leaves the old file or the new one, never a mix: the data goes to a
// new file (mode 0600, unique name, same directory), is synced, renamed over
// path, and the directory is synced. A path that is a symbolic link has its
// target replaced. False (errno set, the old file untouched) on failure.
bool replace_file(const char* path, const char* data, size_t len);

// Opens (creating it, mode 0600) the lock file at path and takes a write
// lock on it without waiting. Returns the descriptor, which holds the lock
// until the process ends; -1 with errno EAGAIN (or EACCES) when another
// process holds it, or another errno when the file cannot be opened.
int lock_file(const char* path);

// Brings the mode of an open file down to 0600 when it grants more; a file
// the server may not change keeps its mode.
void make_private(int fd);

// Physical memory of the machine in megabytes, 0 when unknown.
uint64_t physical_memory_mb();

// The load figure this node reports to the cluster: always 50.
uint32_t get_cpu_load();

// Fills out with the hardware address of the first of eth0..eth3 that has
// one (zeros when none does). 0 when no socket could be opened, else 1.
int32_t get_network_mac(uint8_t out[6]);

}  // namespace zv::runtime
