// The database of the crash test: an installation folder with a system
// space (the store directory), one data space, a master space (the global
// store directory), a small log, the overflow area, one heap store and a
// chain of large-object stores, opened (and repaired) the way the server starts
// its storage. Everything runs in the calling process, which the crash
// test kills at random points.
#pragma once

#include <cstdint>
#include <string>

#include "access/ns.h"

namespace zv::access { struct Store; }

using namespace zv::access;

// Lays out the folder (directories and the mount table) when new, loads
// the mount table and starts the managers. Call once per process.
void crash_env(const std::string& top);
// Opens the database, repairing it when the last run did not stop cleanly,
// or creates it with log files of log_mb megabytes; then the overflow area
// and the heap store (store 4), made when missing. Returns the store.
Store* crash_open(int64_t log_mb = 16);
// The global store whose chain holds the large objects (made by the first
// call); after crash_open.
uint32_t crash_lob_gstore();
