// Helpers of the service-thread tests: one-time start-up of the memory
// manager and polling for a condition that other threads bring about.
#pragma once

#include <chrono>
#include <thread>

#include "runtime/mem.h"
#include "test_thd.h"

using namespace zv::runtime;

inline void init_mem_once() { start_mem_mgr_once(); }

// A fixture member declared before any thread record: the memory manager
// is up before the record's context is made.
struct MemOnce {
    MemOnce() { init_mem_once(); }
};

// Polls pred every millisecond for up to ms milliseconds; its last result.
template <class Pred>
bool wait_until(Pred pred, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
