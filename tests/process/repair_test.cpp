// The repair of a crashed database as a user sees it: the start after a
// kill prints the three repair lines and logs the REPAIR event; the start
// after an orderly stop prints none of them; a start killed at its early
// steps after an orderly stop leaves a database the next start opens.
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

// After an orderly stop, a start killed once it printed a line of its early
// steps (the checks of the store directory, the loading of the global
// stores: before its first checkpoint) leaves a database the next start
// repairs and runs.
TEST(Repair, AStartKilledEarlyAfterAnOrderlyStopLeavesADatabaseTheNextStartOpens) {
    Folder f;
    f.light_setup();
    pid_t pid = start_nth(f, 1);
    for (const char* at : {"Check delay drop store queue", "Check free store queue", "Load all gstores"}) {
        SCOPED_TRACE(at);
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        ASSERT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3) << f.read("console.txt");
        const size_t lines = count_of(f.read("console.txt"), at);
        pid = f.start({"-console", "-child"});
        ASSERT_TRUE(f.wait_text("console.txt", at, START_MS, lines + 1)) << f.read("console.txt");
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        zvp::wait_exit(pid, START_MS);
        pid = start_nth(f, count_of(f.read("console.txt"), "All service started.") + 1);
    }
    ::kill(pid, SIGTERM);
    EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3);
}
