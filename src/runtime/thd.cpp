// Thread records: the per-thread pointer, set-up and the held-resource stack.
#include "runtime/thd.h"

#include <cstring>

#include "runtime/error.h"

namespace {
thread_local Thd* t_curr_thd = nullptr;
}

Thd* curr_thd() { return t_curr_thd; }

void set_curr_thd(Thd* thd) { t_curr_thd = thd; }

void init_thd(Thd* thd, uint32_t kind, uint32_t chunk_size) {
    std::memset(static_cast<void*>(thd), 0, sizeof(Thd));
    thd->mark = 2;
    thd->kind = kind;
    pthread_mutex_init(&thd->mutex, nullptr);
    sem_init(&thd->sem, 0, 0);
    init_bin_mem(&thd->own_mem, chunk_size, false, nullptr);
    thd->mem = as_ctx(&thd->own_mem);
    thd->res_list.next = thd->res_list.prev = &thd->res_list;
}

void destroy_thd(Thd* thd) {
    thd->own_mem.head.clear(as_ctx(&thd->own_mem));
    sem_destroy(&thd->sem);
    pthread_mutex_destroy(&thd->mutex);
}

void thd_push_res(Thd* thd, ResKind kind, void* obj) {
    if (thd->res_count >= THD_RES_MAX) rk_throw(LV_SYSTEM, ERR_NO_SUPPORT);
    thd->res[thd->res_count++] = ResEntry{kind, obj};
}

void thd_pop_res(Thd* thd, void* obj) {
    for (uint32_t i = thd->res_count; i-- > 0;) {
        if (thd->res[i].obj != obj) continue;
        std::memmove(&thd->res[i], &thd->res[i + 1], (thd->res_count - i - 1) * sizeof(ResEntry));
        thd->res[--thd->res_count] = ResEntry{};
        return;
    }
}
