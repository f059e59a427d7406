// An object that a scan keeps between calls and that owns heap memory (a
// heap cursor's row image): allocated on its own and put on the thread's
// resource list, so that an execution ended by an error, whose state buffer
// simply goes with its memory context, leaves nothing behind when the task
// ends. drop() releases it earlier, at the scan's stop.
#pragma once

#include "runtime/thd.h"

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
};
