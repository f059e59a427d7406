// Test fixture: a thread record for the calling thread. It is initialised,
// made current and given an outermost error frame, so that code under test
// can allocate and raise; the destructor undoes all of it. The first one
// also starts the memory manager (emergency pool, cata_mem, tran_mem).
// raised_level and raised_row run code that may raise and report what it
// raised, whatever the level.
#pragma once

#include <memory>
#include <mutex>

#include "runtime/error.h"
#include "runtime/thd.h"

using namespace zv::runtime;

// Starts the memory manager once per test program, whoever asks first.
inline void start_mem_mgr_once() {
    static std::once_flag mem_mgr;
    std::call_once(mem_mgr, init_mem_mgr);
}

struct TestThd {
    Thd thd;
    std::unique_ptr<ExFrame> frame;

    explicit TestThd(uint32_t kind = THD_MAIN, uint32_t chunk_size = 32 * 1024) {
        start_mem_mgr_once();
        init_thd(&thd, kind, chunk_size);
        set_curr_thd(&thd);
        frame = std::make_unique<ExFrame>();
    }
    ~TestThd() {
        frame.reset();
        set_curr_thd(nullptr);
        destroy_thd(&thd);
    }
    TestThd(const TestThd&) = delete;
    TestThd& operator=(const TestThd&) = delete;
};

// Runs f in a frame of its own; the level it raised, 0 when it returned.
template <class F>
int raised_level(F f) {
    try {
        return ex_run(f);
    } catch (const RkError& e) {
        return e.level;  // 19 and above pass ex_run's frame after its clean-up
    }
}

// The row f raised at a level that unwinds, or -1 when it returned.
template <class F>
int raised_row(F f) {
    return raised_level(f) ? curr_thd()->err.row : -1;
}
