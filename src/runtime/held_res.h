// The held-resource stack of a thread: what a thread holds beyond the scope
// that took it (a buffer pin handed to its caller, a buffer lock or a mutex
// kept to the end of a statement). An error frame that catches releases the
// entries pushed since it was set, newest first (PopSomeSysRs); a task's end
// releases all. Within one scope use a guard instead (guard.h).
//
// Each kind of resource is a ResKind<T>: its code, its name and how to
// release one T. The layer that owns the resource declares its kind once:
//
//   void unpin_buffer(Buffer* b);
//   constexpr ResKind<Buffer> RES_BUFF_PIN = res_kind<Buffer, unpin_buffer>(3, "buffer pin");
//
// and takes, hands back and releases through the typed calls:
//
//   Buffer* b = hold_res(thd, RES_BUFF_PIN, [&] { return pin_buffer(page); });
//   release_res(thd, RES_BUFF_PIN, b);   // pops b and unpins it
//   forget_res(thd, RES_BUFF_PIN, b);    // pops b; its new owner releases it
//
// hold_res checks for room before it takes anything, so a full stack never
// leaves a resource taken and unrecorded. Popping an entry that is not on
// the stack is a bug (ZV_ASSERT). Every function here works on the calling
// thread's own record only.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "runtime/thd.h"
#include "runtime/zv_assert.h"

namespace zv::runtime {

// What every kind shares: the code and name that traces show, and the
// release of one object.
struct ResKindBase {
    uint32_t code;
    const char* name;
    void (*release)(void* obj);
};

template <class T>
struct ResKind : ResKindBase {};

// The kind of T released by Release.
template <class T, void (*Release)(T*)>
constexpr ResKind<T> res_kind(uint32_t code, const char* name) {
    return ResKind<T>{{code, name, [](void* obj) { Release(static_cast<T*>(obj)); }}};
}

// The raise of res_check_room, out of line.
[[noreturn]] void res_room_exhausted(Thd* thd);
// The search of res_try_pop below the newest entry, out of line.
bool res_try_pop_below(Thd* thd, const ResKindBase* kind, void* obj);

// The three calls of every buffer lock are inline: the checks they make
// cost less than the calls.

// Raises level 29 when the stack has no room for one more entry: called
// before the resource is taken.
inline void res_check_room(Thd* thd) {
    if (thd->res_count < THD_RES_MAX) return;
    res_room_exhausted(thd);
}
// Pushes an entry; the caller checked for room.
inline void res_push(Thd* thd, const ResKindBase* kind, void* obj) {
    ZV_ASSERT(thd == curr_thd());
    ZV_ASSERT(thd->res_count < THD_RES_MAX);
    thd->res[thd->res_count++] = ResEntry{kind, obj};
}
// Pops the newest entry of this kind naming obj; false when there is none.
inline bool res_try_pop(Thd* thd, const ResKindBase* kind, void* obj) {
    ZV_ASSERT(thd == curr_thd());
    // Mostly the newest entry: nothing to search nor close up.
    const uint32_t n = thd->res_count;
    if (n > 0 && thd->res[n - 1].obj == obj && thd->res[n - 1].kind == kind) {
        thd->res[n - 1] = ResEntry{};
        thd->res_count = n - 1;
        return true;
    }
    return res_try_pop_below(thd, kind, obj);
}
// Pops the newest entry of this kind naming obj, which must be there.
void res_pop(Thd* thd, const ResKindBase* kind, void* obj);

// Takes a resource with take() (which returns the T* it took and may raise
// before taking it) and records it.
template <class T, class Take>
T* hold_res(Thd* thd, const ResKind<T>& kind, Take&& take) {
    res_check_room(thd);
    T* obj = take();
    res_push(thd, &kind, obj);
    return obj;
}

template <class T>
void release_res(Thd* thd, const ResKind<T>& kind, T* obj) {
    res_pop(thd, &kind, obj);
    kind.release(obj);
}

template <class T>
void forget_res(Thd* thd, const ResKind<T>& kind, T* obj) {
    res_pop(thd, &kind, obj);
}

// Mutexes held past the scope that locked them.
extern const ResKind<pthread_mutex_t> RES_MUTEX;
// Locks m and records it.
void hold_mutex(Thd* thd, pthread_mutex_t* m);
// Unlocks m and pops it.
void release_mutex(Thd* thd, pthread_mutex_t* m);

}  // namespace zv::runtime
