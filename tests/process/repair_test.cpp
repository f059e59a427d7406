// The repair of a crashed database as a user sees it: the start after a
// kill prints the three repair lines and logs the REPAIR event; the start
// after an orderly stop prints none of them.
#include "zv_proc.h"

using zvp::count_of;
using zvp::exit_code;
using zvp::Folder;
using zvp::START_MS;

namespace {

const char* const REPAIR_LINES[] = {"Repairing database...", "Rollforward repairing...", "Rollback repairing..."};

pid_t start_nth(Folder& f, size_t n) {
    pid_t pid = f.start({"-console", "-child"});
    EXPECT_TRUE(f.wait_text("console.txt", "All service started.", START_MS, n)) << f.read("console.txt");
    return pid;
}

void expect_repairs(const Folder& f, size_t n) {
    const std::string out = f.read("console.txt");
    for (const char* line : REPAIR_LINES) EXPECT_EQ(count_of(out, line), n) << line << "\n" << out;
    EXPECT_EQ(count_of(f.read("ZVLOG/EVENT.LOG"), "Repairing system"), n) << f.read("ZVLOG/EVENT.LOG");
}

}  // namespace

TEST(Repair, AfterAKillTheStartRepairsAndAfterAnOrderlyStopItDoesNot) {
    Folder f;
    f.light_setup();
    pid_t pid = start_nth(f, 1);
    expect_repairs(f, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    zvp::wait_exit(pid, START_MS);

    pid = start_nth(f, 2);
    expect_repairs(f, 1);
    EXPECT_NE(f.read("ZVLOG/EVENT.LOG").find("REPAIR"), std::string::npos);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3) << f.read("console.txt");

    pid = start_nth(f, 3);
    expect_repairs(f, 1);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3);
}
