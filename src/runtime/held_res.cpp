// The held-resource stack: room check, push, pop by identity and the mutex
// kind. Release down to a mark is PopSomeSysRs (error.cpp).
#include "runtime/held_res.h"

#include <cstring>

#include "runtime/error.h"

namespace {
void unlock_mutex(pthread_mutex_t* m) { pthread_mutex_unlock(m); }
}  // namespace

const ResKind<pthread_mutex_t> RES_MUTEX = res_kind<pthread_mutex_t, unlock_mutex>(1, "mutex");

void res_check_room(Thd* thd) {
    if (thd->res_count < THD_RES_MAX) return;
    // 128 entries means a leak of entries or unbounded holding: a bug, so
    // it stops debug builds; elsewhere the statement fails before the new
    // resource is taken.
    ZV_ASSERT(thd->res_count < THD_RES_MAX);
    rk_throw(LV_SYSTEM, ERR_NO_SUPPORT);
}

void res_push(Thd* thd, const ResKindBase* kind, void* obj) {
    ZV_ASSERT(thd == curr_thd());
    ZV_ASSERT(thd->res_count < THD_RES_MAX);
    thd->res[thd->res_count++] = ResEntry{kind, obj};
}

bool res_try_pop(Thd* thd, const ResKindBase* kind, void* obj) {
    ZV_ASSERT(thd == curr_thd());
    for (uint32_t i = thd->res_count; i-- > 0;) {
        if (thd->res[i].obj != obj || thd->res[i].kind != kind) continue;
        // Mostly the newest entry: nothing to close up.
        if (i + 1 < thd->res_count)
            std::memmove(&thd->res[i], &thd->res[i + 1], (thd->res_count - i - 1) * sizeof(ResEntry));
        thd->res[--thd->res_count] = ResEntry{};
        return true;
    }
    return false;
}

void res_pop(Thd* thd, const ResKindBase* kind, void* obj) {
    if (!res_try_pop(thd, kind, obj)) ZV_FAIL("the resource popped is not on the held-resource stack");
}

void hold_mutex(Thd* thd, pthread_mutex_t* m) {
    hold_res(thd, RES_MUTEX, [m] {
        pthread_mutex_lock(m);
        return m;
    });
}

void release_mutex(Thd* thd, pthread_mutex_t* m) { release_res(thd, RES_MUTEX, m); }
