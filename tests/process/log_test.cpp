// The log as a user sees it: a first start makes the two log files and
// takes a checkpoint; a crash is followed by a roll-forward at the next
// start, an orderly stop by none.
#include <sys/stat.h>

#include "zv_proc.h"

using zvp::Folder;
using zvp::START_MS;
using zvp::stop;

namespace {

uint32_t ctl_state(const Folder& f) {
    const std::string ctl = f.read("ZHOME/CTLS/ZOVU1.CTL");
    uint32_t state = 0;
    if (ctl.size() >= 80) std::memcpy(&state, ctl.data() + 76, 4);
    return state;
}

}  // namespace

TEST(Log, StartsCheckpointAndACrashIsRolledForward) {
    Folder f;
    f.light_setup();
    pid_t pid = f.start({"-console", "-child"});
    ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS)) << f.read("console.txt");
    EXPECT_TRUE(f.wait_text("ZVLOG/EVENT.LOG", "System checkpoint ok", START_MS)) << f.read("ZVLOG/EVENT.LOG");
    for (const char* file : {"ZHOME/REDO/REDO1.LOG", "ZHOME/REDO/REDO2.LOG"}) {
        struct stat st;
        ASSERT_EQ(::stat((f.top + "/" + file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_size, 16 * 1024 * 1024) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }

    // A crash: the next start rolls the log forward.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    zvp::wait_exit(pid, START_MS);
    EXPECT_EQ(ctl_state(f), 1u);
    pid = f.start({"-console", "-child"});
    ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS, 2)) << f.read("console.txt");
    EXPECT_EQ(zvp::count_of(f.read("console.txt"), "Rollforward repairing..."), 1u) << f.read("console.txt");
    EXPECT_NE(f.read("ZVLOG/EVENT.LOG").find("REPAIR"), std::string::npos);
    EXPECT_EQ(zvp::count_of(f.read("ZVLOG/EVENT.LOG"), "System checkpoint ok"), 2u);

    // An orderly stop closes the log cleanly: no roll-forward after it.
    stop(f, pid);
    EXPECT_EQ(ctl_state(f), 3u);
    pid = f.start({"-console", "-child"});
    ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS, 3)) << f.read("console.txt");
    EXPECT_EQ(zvp::count_of(f.read("console.txt"), "Rollforward repairing..."), 1u);
    stop(f, pid);
}
