// The system database as a user sees it made: a first start prints
// "Create system database..." and "ok." once, a restart makes nothing, and
// every start names each built-in user still on its default password. A
// first start killed at any step of making it leaves the next start to
// make it whole, never half of it taken as done.
#include "zv_proc.h"

using zvp::Folder;
using zvp::START_MS;
using zvp::stop;

namespace {

const char* const DB_MADE = "Create system database...ok.\r\n";
const char* const DB_CREATING = "Create system database...";
const char* const DB_STARTED = "All service started.";
const char* const DB_WARNED = "still has its default password";

}  // namespace

TEST(SysDb, MadeOnceAndEveryStartWarnsOfDefaultPasswords) {
    Folder f;
    f.light_setup();
    pid_t pid = f.start({"-console", "-child"});
    ASSERT_TRUE(f.wait_text("console.txt", DB_STARTED, START_MS)) << f.read("console.txt");
    std::string console = f.read("console.txt");
    EXPECT_EQ(zvp::count_of(console, DB_MADE), 1u) << console;
    EXPECT_LT(console.find(DB_MADE), console.find(DB_STARTED)) << console;
    EXPECT_EQ(zvp::count_of(console, DB_WARNED), 4u) << console;
    for (const char* user : {"ADMIN ", "SECADMIN ", "AUDITOR ", "GUEST "})
        EXPECT_NE(console.find(std::string("user ") + user + DB_WARNED), std::string::npos) << user << console;
    EXPECT_EQ(console.find("ZOVUDB"), std::string::npos) << "no password is shown";
    stop(f, pid);

    pid = f.start({"-console", "-child"});
    ASSERT_TRUE(f.wait_text("console.txt", DB_STARTED, START_MS, 2)) << f.read("console.txt");
    console = f.read("console.txt");
    EXPECT_EQ(zvp::count_of(console, DB_CREATING), 1u) << "a restart makes nothing: " << console;
    EXPECT_EQ(zvp::count_of(console, DB_WARNED), 8u) << console;
    EXPECT_EQ(zvp::count_of(f.read("ZVLOG/EVENT.LOG"), "still has its default password"), 8u)
        << f.read("ZVLOG/EVENT.LOG");
    stop(f, pid);
}

TEST(SysDb, AFirstStartKilledAtAnyStepIsFinishedByTheNext) {
    const struct {
        const char* point;
        bool committed;  // the database was whole when the process died
    } steps[] = {
        {"sysdb-row", false},    {"auths-users", false}, {"auths-schemas", false}, {"auths-roles", false},
        {"auths-grants", false}, {"sysdb-auths", false}, {"sysdb-commit", true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.point);
        Folder f;
        f.light_setup();
        zvp::Launch killed;
        killed.env = {std::string("ZV_KILL_POINT=") + s.point};
        pid_t pid = f.start({"-console", "-child"}, killed);
        ASSERT_EQ(zvp::exit_code(zvp::wait_exit(pid, START_MS)), 9) << f.read("console.txt");
        ASSERT_EQ(zvp::count_of(f.read("console.txt"), DB_STARTED), 0u);

        pid = f.start({"-console", "-child"});
        ASSERT_TRUE(f.wait_text("console.txt", DB_STARTED, START_MS)) << f.read("console.txt");
        const std::string console = f.read("console.txt");
        EXPECT_EQ(zvp::count_of(console, DB_MADE), s.committed ? 0u : 1u) << console;
        EXPECT_EQ(zvp::count_of(console, DB_CREATING), s.committed ? 1u : 2u) << console;
        EXPECT_EQ(zvp::count_of(console, DB_WARNED), 4u) << "every built-in user is there: " << console;
        stop(f, pid);
    }
}
