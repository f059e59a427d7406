// The system tables as a user sees them start: a first start on a fresh
// folder makes the stores of every system table and opens them ("Open all
// system tables...ok" before "All service started."); a restart opens them
// again and makes nothing.
#include "zv_proc.h"

using zvp::Folder;
using zvp::START_MS;
using zvp::stop;

namespace {

const char* const OPENED = "Open all system tables...ok\r\n";
const char* const MADE = "made 69 stores of the system tables";

}  // namespace

TEST(Catalog, FirstStartMakesAndOpensTheSystemTablesAndARestartMakesNothing) {
    Folder f;
    f.light_setup();
    pid_t pid = f.start({"-console", "-child"});
    ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS)) << f.read("console.txt");
    std::string console = f.read("console.txt");
    ASSERT_NE(console.find(OPENED), std::string::npos) << console;
    EXPECT_LT(console.find(OPENED), console.find("All service started.")) << console;
    EXPECT_EQ(zvp::count_of(f.read("ZVLOG/TRACE.LOG"), MADE), 1u) << f.read("ZVLOG/TRACE.LOG");
    stop(f, pid);

    pid = f.start({"-console", "-child"});
    ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS, 2)) << f.read("console.txt");
    EXPECT_EQ(zvp::count_of(f.read("console.txt"), OPENED), 2u) << f.read("console.txt");
    EXPECT_EQ(zvp::count_of(f.read("ZVLOG/TRACE.LOG"), "stores of the system tables"), 1u)
        << "a restart makes no store: " << f.read("ZVLOG/TRACE.LOG");
    stop(f, pid);
}
