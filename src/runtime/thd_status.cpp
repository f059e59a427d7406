// The thread reports.
#include "runtime/thd_status.h"

#include <cstring>

#include "runtime/dbc.h"
#include "runtime/guard.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"

namespace zv::runtime {

namespace {

uint32_t count_thds() {
    ZV_ASSERT(mutex_held(&thd_spin));
    uint32_t n = 0;
    for (Thd* t = thd_list.next; t && t != &thd_list; t = t->next) ++n;
    return n;
}

// Fields that their thread writes while we read are loaded atomically; the
// session is set and cleared under thd_spin, which we hold.
void fill(ThdStatus& r, Thd* t) {
    ZV_ASSERT(mutex_held(&thd_spin));
    r = ThdStatus{};
    r.id = t->tid;
    r.kind = t->kind;
    r.state = __atomic_load_n(&t->state, __ATOMIC_RELAXED);
    r.curr_tid = trans_id_of(__atomic_load_n(&t->curr_trans, __ATOMIC_RELAXED));
    uint64_t w = __atomic_load_n(&t->wait_obj, __ATOMIC_RELAXED);
    r.wait_type = static_cast<uint32_t>(w >> 60);
    r.wait_obj = w & ((uint64_t{1} << 60) - 1);
    r.loop_num = __atomic_load_n(&t->loop_count, __ATOMIC_RELAXED);
    const DBC* s = t->session;
    r.serving = s && (t->kind == THD_TASK || t->kind == THD_AUX_TASK);
    if (r.serving) {
        r.db_id = __atomic_load_n(&t->db_id, __ATOMIC_RELAXED);
        std::memcpy(r.user, s->user_name, sizeof r.user - 1);
        r.user[sizeof r.user - 1] = 0;
    }
}

}  // namespace

ThdStatus* collect_thd_status(MemCtx* ctx, uint32_t* count) {
    for (;;) {
        uint32_t room;
        {
            MutexGuard g(&thd_spin);
            room = count_thds();
        }
        *count = 0;
        if (room == 0) return nullptr;
        // Some room for threads that start meanwhile; a list that grew
        // beyond it is counted again.
        room += 8;
        auto* rows = static_cast<ThdStatus*>(mc_alloc(ctx, room * static_cast<uint32_t>(sizeof(ThdStatus))));
        MutexGuard g(&thd_spin);
        uint32_t n = count_thds();
        if (n > 0 && n <= room) {
            uint32_t i = 0;
            for (Thd* t = thd_list.next; t && t != &thd_list; t = t->next) fill(rows[i++], t);
            *count = n;
            return rows;
        }
        g.unlock();
        mc_free(ctx, rows);
        if (n == 0) return nullptr;
    }
}

}  // namespace zv::runtime
