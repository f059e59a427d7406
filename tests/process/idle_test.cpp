// An idle server sleeps: its threads wake when work arrives or a duty that
// is truly periodic comes due, not on a polling tick.
#include <cstring>
#include <dirent.h>

#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvp::stop;

namespace {

// Times the threads of a process gave up the processor of their own accord,
// summed over those alive now.
long process_sleeps(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(dir.c_str());
    EXPECT_NE(d, nullptr) << dir;
    if (!d) return 0;
    long n = 0;
    const char key[] = "\nvoluntary_ctxt_switches:";
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string status = zvp::slurp(dir + "/" + e->d_name + "/status");
        const size_t at = status.find(key);
        if (at != std::string::npos) n += std::atol(status.c_str() + at + std::strlen(key));
    }
    ::closedir(d);
    return n;
}

}  // namespace

// Once the start's own work is done (its dirty blocks written while the
// disk is idle), the whole server wakes fewer than 100 times a second:
// the clock's tick while idle, the maintenance rounds, the listener's
// sweeps. One thread polling every millisecond would wake it a thousand
// times.
TEST(Idle, AnIdleServerWakesFewerThanAHundredTimesASecond) {
    Folder f;
    const pid_t pid = start_listening(f);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const long before = process_sleeps(pid);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long woke = process_sleeps(pid) - before;
    EXPECT_LT(woke, 2 * 100);
    stop(f, pid);
}
