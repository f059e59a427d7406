// The global store locks: a set of the numbers locked, and a condition
// on which threads wait for a number to be released. Deadlocks cannot
// arise: a thread holds at most one global store lock at a time.
#include <condition_variable>
#include <mutex>
#include <unordered_set>

#include "access/gstore/gstore_int.h"

namespace {

std::mutex lock_mu;
std::condition_variable lock_cv;
std::unordered_set<uint32_t> locked;

}  // namespace

GStoreLock::GStoreLock(uint32_t gsto_no) : g(gsto_no) {
    std::unique_lock<std::mutex> l(lock_mu);
    lock_cv.wait(l, [&] { return !locked.count(g); });
    locked.insert(g);
}

GStoreLock::~GStoreLock() {
    {
        std::lock_guard<std::mutex> l(lock_mu);
        locked.erase(g);
    }
    lock_cv.notify_all();
}
