// The memory bound of collection growth (pl_coll_mem.h).
#include "pl/run/pl_coll_mem.h"

#include <algorithm>

#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/setup.h"
#include "runtime/thd.h"

namespace zv::pl {

namespace {

// Collection growth taken between two measures of the session's memory.
constexpr uint64_t MEASURE_STEP = uint64_t{1} << 20;

// What the thread may still give collections of the session measured last
// before it measures again.
thread_local const DBC* measured = nullptr;
thread_local uint64_t room = 0;

uint64_t tree_bytes(MemCtx* root) {
    uint64_t sum = 0;
    mem_stats_walk(
        root, [](int, const MemStats& s, void* arg) { *static_cast<uint64_t*>(arg) += s.bytes; }, &sum);
    return sum;
}

}  // namespace

void coll_grow(uint64_t bytes) {
    const int32_t mb = g_max_sga_mem;
    if (mb <= 0) return;
    Thd* thd = curr_thd();
    if (!thd) return;
    const DBC* s = thd->session;
    if (s == measured && bytes <= room) {
        room -= bytes;
        return;
    }
    const uint64_t limit = uint64_t{static_cast<uint32_t>(mb)} << 20;
    const uint64_t used = tree_bytes(as_ctx(&thd->own_mem)) + (s && s->mem ? tree_bytes(s->mem) : 0);
    measured = s;
    room = 0;
    if (used > limit || bytes > limit - used) rk_throw(LV_ERROR, ERR_COLL_MEMORY, mb);
    room = std::min(limit - used - bytes, MEASURE_STEP);
}

}  // namespace zv::pl
