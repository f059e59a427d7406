// The stack-room check of the recursive tree routines: the thread's stack
// bounds are read once per thread, then each check is one comparison.
#include "runtime/stack_check.h"

#include <pthread.h>

#include <cstdint>

#include "runtime/error.h"

namespace zv::runtime {

namespace {

// Room kept free for the error path, the sanitizers and leaf calls.
constexpr uintptr_t STACK_MARGIN = 512 * 1024;

uintptr_t read_stack_floor() {
    pthread_attr_t attr;
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 1;
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    const uintptr_t low = reinterpret_cast<uintptr_t>(addr);
    return size > STACK_MARGIN ? low + STACK_MARGIN : low + size / 2;
}

}  // namespace

thread_local uintptr_t g_stack_floor = 0;

void check_stack_floor(int depth) {
    if (g_stack_floor == 0) g_stack_floor = read_stack_floor();
    if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < g_stack_floor)
        rk_throw(LV_ERROR, TANTO_NEST_LEVEL, depth);
}

}  // namespace zv::runtime
