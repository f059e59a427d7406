// The maintenance threads of the shared pool. The memory maintainer commits
// the frame memory ahead of use (populate_frames) and keeps a reserve of
// free frames in every group by evicting from the oldest age bucket, ten
// buffers a pass so that a group's mutex is held briefly. The
// dirty-buffer maintainer writes blocks dirty for nearly a checkpoint
// period, and with write_back_policy 2 blocks left alone while the disk is
// idle; when told to stop it writes every dirty block and syncs the files.
// After a failed write-back neither does anything more: nothing is written
// until the server restarts.
#include <algorithm>
#include <atomic>
#include <unistd.h>

#include "runtime/doorbell.h"
#include "runtime/error.h"
#include "runtime/schedule.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/upcall.h"
#include "storage/buffer/buff_pool.h"
#include "storage/buffer/buff_wb.h"
#include "storage/buffer/buff_wb_int.h"
#include "storage/buffer/lbuff.h"
#include "storage/space/space.h"

namespace zv::storage {

std::atomic<bool> kill_buffd{false};
std::atomic<bool> kill_maintd{false};
std::atomic<int> buffd_running{0};
std::atomic<int> maintd_running{0};

namespace {

constexpr int EVICT_PASS = 10;
// Buffers a pass looks at: those used since they were filed get a second
// chance, and a pass must end even when all of them do.
constexpr int EVICT_LOOK = 64;
constexpr int64_t IDLE_DISK_MS = 3000;

// Counts the thread among the running ones of its kind for its life.
struct Running {
    std::atomic<int>& n;
    explicit Running(std::atomic<int>& count) : n(count) { n.fetch_add(1); }
    ~Running() { n.fetch_sub(1); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};

// What a refill pass did to a group.
enum class Refill { none, took, short_of };

// Refills a group's free frames from its oldest buckets when they fell
// below its mark (nine tenths of a tenth of its frames), up to eleven
// tenths of a tenth. Returns whether it took any buffer, or found the group
// below the mark and could take none (every buffer held, used since it was
// filed, or being written).
Refill refill_group(BuffGroup* g) {
    const uint32_t low = g->refill_below;
    const uint32_t target = std::max(g->frames / 10 * 11 / 10, low);
    bool took = false;
    for (;;) {
        WordGuard gl(&g->mutex);
        if (!took && g->free_frames >= low) return Refill::none;
        if (took && g->free_frames >= target) return Refill::took;
        int taken = 0;
        for (int advanced = 0, seen = 0; taken < EVICT_PASS && advanced < AGE_BUCKETS - 1 && seen < EVICT_LOOK;) {
            Buffer* b = g->ages[g->age_cursor].tail;
            if (!b) {
                g->age_cursor = (g->age_cursor + 1) % AGE_BUCKETS;
                ++advanced;
                continue;
            }
            unpark_buff(g, b);
            ++seen;
            if (evict_buff(&data_pool, g, gl, b)) ++taken;
        }
        if (taken == 0) return took ? Refill::took : Refill::short_of;
        took = true;
    }
}

// Whether the head of a group's dirty list (the least recently X-locked)
// is due for an idle-time write: untouched for delay_write_time. Group
// mutex held.
bool idle_due(BuffGroup* g, int64_t now) {
    const Buffer* b = g->dirty_list.head;
    return b && now - __atomic_load_n(&b->access_time, __ATOMIC_RELAXED) >= g_delay_write_time;
}

// Idle-time writes: up to n buffers from the head of the dirty list,
// stopping at one held X or not due. Returns how many it queued, or -1
// when n is 0 and a buffer is due (it waits for room in the write queue).
int write_idle(BuffGroup* g, int64_t now, int n) {
    int queued = 0;
    WbPostsLater posts;
    WordGuard gl(&g->mutex);
    if (n == 0) return idle_due(g, now) ? -1 : 0;
    while (queued < n && idle_due(g, now) && queue_write(&data_pool, g, gl, g->dirty_list.head, BUF_WB_KEEP)) ++queued;
    return queued;
}

// The last act of the dirty-buffer maintainer at shut-down: every dirty
// block to disk. A failure here stops the server like a failed write.
void write_all_at_stop() {
    ExFrame fr;
    try {
        if (wb_failed()) return;
        for (uint32_t i = 0; i < data_pool.group_num; ++i) queue_all_dirty(&data_pool.groups[i]);
        if (!wait_wb_finish()) return;
        flush_all_spaces();
    } catch (const RkError& e) {
        fr.caught(e);
        fatal_stop(1, "Writing the dirty blocks at shut-down failed");
    }
}

// The memory maintainer sleeps until the pool rings (a group below its
// mark, fresh frames near the end of the committed memory, a thread waiting
// for a frame) and then works until a pass finds nothing to do, the last
// one with the bell armed. A group it could not refill is tried again
// every millisecond until it can.
void buff_mem_maintd(Thd* thd) {
    Running counted(maintd_running);
    Doorbell* bell = &data_pool.maint_bell;
    bool armed = false;
    uint32_t seen = 0;
    for (;;) {
        populate_frames(&data_pool);
        bool took = false, short_of = false;
        if (!wb_failed()) {
            for (uint32_t i = 0; i < data_pool.group_num; ++i) {
                const Refill r = refill_group(&data_pool.groups[i]);
                took |= r == Refill::took;
                short_of |= r == Refill::short_of;
            }
        }
        if (took) {
            if (armed) bell_disarm(bell);
            armed = false;
            continue;
        }
        if (kill_maintd.load()) return;
        if (!armed) {
            seen = bell_arm(bell);
            armed = true;
            continue;
        }
        thd_set_state(thd, THD_IDLE);
        bell_sleep(bell, seen, short_of ? 1 : -1);
        armed = false;
        thd_set_state(thd, THD_RUNNING);
    }
}

// The dirty-buffer maintainer's duties come due with time (a block's age,
// the disk's idle time), so it looks once a second; every 10 ms while
// idle-time writes wait for room in the write queue. The bell only ends
// its sleep at shut-down.
Doorbell buffd_bell;
constexpr int64_t BUFFD_TICK_MS = 1000;
constexpr int64_t BUFFD_ROOM_MS = 10;

void buff_maint_daem(Thd*) {
    Running counted(buffd_running);
    while (!kill_buffd.load()) {
        bool queued = false, no_room = false;
        if (!wb_failed()) {
            const int64_t now = buff_now();
            const int64_t age = (static_cast<int64_t>(g_checkpoint_time) - 1) * 1000;
            // Dirty for longer than age: dirty at or before now - age - 1.
            for (uint32_t i = 0; i < data_pool.group_num; ++i) queued |= queue_dirty_upto(&data_pool.groups[i], now - age - 1);
            if (g_write_back_policy == 2 && now - last_rbt.load() > IDLE_DISK_MS) {
                for (uint32_t i = 0; i < data_pool.group_num; ++i) {
                    const int n = write_idle(&data_pool.groups[i], now, get_wb_allow_num());
                    queued |= n > 0;
                    no_room |= n < 0;
                }
            }
        }
        if (queued) continue;
        const uint32_t seen = bell_arm(&buffd_bell);
        if (kill_buffd.load()) break;
        bell_sleep(&buffd_bell, seen, no_room ? BUFFD_ROOM_MS : BUFFD_TICK_MS);
    }
    write_all_at_stop();
}

}  // namespace

void stop_buff_thds() {
    kill_buffd.store(true);
    bell_ring(&buffd_bell);
    while (buffd_running.load() > 0) ::usleep(10000);
    kill_maintd.store(true);
    bell_ring(&data_pool.maint_bell);
    while (maintd_running.load() > 0) ::usleep(10000);
}

void set_buff_loops(StorageUpcalls& up) {
    up.buff_mem_loop = buff_mem_maintd;
    up.buff_maint_loop = buff_maint_daem;
    up.write_back_loop = wb_daem;
    up.lbuff_maint_loop = lbuff_maint_daem;
}

}  // namespace zv::storage
