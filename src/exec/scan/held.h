// An object that a scan keeps between calls and that owns heap memory (a
// heap cursor's row image): allocated on its own and put on the thread's
// resource list, so that an execution ended by an error, whose state buffer
// simply goes with its memory context, leaves nothing behind when the task
// ends. drop() releases it earlier, at the scan's stop.
#pragma once

#include "exec/ns.h"
#include "runtime/thd.h"

namespace zv::exec {

template <class T>
struct Held;

// One object of a kind kept per thread for the next take: an operator run
// again and again (a prepared lookup) allocates nothing. The spare is on no
// resource list.
template <class T>
struct HeldSpare {
    Held<T>* held = nullptr;
    ~HeldSpare() { delete held; }
};
template <class T>
inline thread_local HeldSpare<T> held_spare;

template <class T>
struct Held : ResItem {
    T obj{};

    static Held* make() {
        auto* h = new Held{};
        h->release = [](ResItem* item) { delete static_cast<Held*>(item); };
        thd_add_res_item(curr_thd(), h);
        return h;
    }
    void drop() {
        thd_unlink_res_item(this);
        delete this;
    }
    // make(), giving the thread's spare when there is one: its object is as
    // the last give left it, for the caller to start afresh.
    static Held* take() {
        Held*& spare = held_spare<T>.held;
        if (!spare) return make();
        Held* h = spare;
        spare = nullptr;
        thd_add_res_item(curr_thd(), h);
        return h;
    }
    // drop(), keeping the object as the thread's spare when keep and none
    // is kept yet.
    void give(bool keep) {
        thd_unlink_res_item(this);
        Held*& spare = held_spare<T>.held;
        if (keep && !spare) spare = this;
        else delete this;
    }
};

}  // namespace zv::exec
