// The doorbell of a service thread that sleeps until work arrives: the
// threads that hand it work ring, and a ring costs one fence and one load
// while the owner is awake, a system call only when it sleeps. So the owner
// needs no polling tick to notice work, and an idle server stays asleep.
//
// The owner arms the bell, looks for work once more, and sleeps only when
// that look found none; a producer makes its work visible first and rings
// after. Either the owner's look sees the work or the ring sees the bell
// armed (both sides order their store before their load), so no ring is
// lost. One owner per bell; any thread may ring.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/ns.h"

namespace zv::runtime {

struct Doorbell {
    std::atomic<uint32_t> rings{0};  // futex word: bumped by a ring that finds the bell armed
    std::atomic<uint32_t> armed{0};  // the owner sleeps or is about to
};

// The owner: arms the bell before its last look for work; returns what the
// sleep waits on.
uint32_t bell_arm(Doorbell* b);
// The owner: the last look found work after all.
void bell_disarm(Doorbell* b);
// The owner: sleeps until a ring since bell_arm returned seen, or for at
// most ms milliseconds (ms < 0: no limit), or now and then for no reason
// (a late ring of an earlier arming among them); the bell is disarmed on
// return. True when rung.
bool bell_sleep(Doorbell* b, uint32_t seen, int64_t ms);
// Wakes the owner when it sleeps or is about to. Call it after making the
// work visible (under a mutex, or with an atomic store). Inline: producers
// ring on their own paths, and mostly find the owner awake.
void bell_wake(Doorbell* b);
inline void bell_ring(Doorbell* b) {
    // The producer's work is stored before the bell is read.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (b->armed.load(std::memory_order_relaxed) != 0) bell_wake(b);
}

}  // namespace zv::runtime
