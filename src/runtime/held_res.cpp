// The held-resource stack: the full stack's raise, the pop of an entry
// below the newest, and the mutex kind (the common paths are inline in
// held_res.h). Release down to a mark is PopSomeSysRs (error.cpp).
#include "runtime/held_res.h"

#include <cstring>

#include "runtime/error.h"

namespace zv::runtime {

namespace {
void unlock_mutex(pthread_mutex_t* m) { pthread_mutex_unlock(m); }
}  // namespace

const ResKind<pthread_mutex_t> RES_MUTEX = res_kind<pthread_mutex_t, unlock_mutex>(1, "mutex");

void res_room_exhausted(Thd* thd) {
    // 128 entries means a leak of entries or unbounded holding: a bug, so
    // it stops debug builds; elsewhere the statement fails before the new
    // resource is taken.
    ZV_ASSERT(thd->res_count < THD_RES_MAX);
    rk_throw(LV_SYSTEM, ERR_NO_SUPPORT);
}

bool res_try_pop_below(Thd* thd, const ResKindBase* kind, void* obj) {
    for (uint32_t i = thd->res_count; i-- > 0;) {
        if (thd->res[i].obj != obj || thd->res[i].kind != kind) continue;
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

}  // namespace zv::runtime
