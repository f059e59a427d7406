// The server program as a user starts it: command line, console texts,
// directories, zovu.ini, the single-instance lock and an orderly stop.
#include "runtime/setup.h"
#include "zv_proc.h"

using namespace zv::runtime;

using zvp::exit_code;
using zvp::Folder;
using zvp::START_MS;

namespace {

TEST(Entry, ConsoleChildStartsAndStopsOnTerminate) {
    Folder f;
    f.light_setup();
    pid_t pid = f.start({"-console", "-child"});
    ASSERT_TRUE(f.wait_text("console.txt", "All service started.\r\n", START_MS)) << f.read("console.txt");
    std::string out = f.read("console.txt");
    EXPECT_EQ(out.rfind("Zovu SQL Server 7.0.0 (Built:", 0), 0u) << out;
    EXPECT_NE(out.find("\r\nStart at: "), std::string::npos);
    // The working directory defaults to the program folder's parent.
    for (const char* d : {"SETUP", "ZHOME", "ZVLOG", "VOCAB", "ZHOME/CTLS", "ZHOME/DATA", "ZHOME/REDO",
                          "ZHOME/ARCH", "ZHOME/TEMP", "ZHOME/BAKS", "ZHOME/EXPS"})
        EXPECT_TRUE(zvp::exists(f.top + "/" + d)) << d;
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = zvp::wait_exit(pid, START_MS);
    EXPECT_EQ(exit_code(status), 3);
    out = f.read("console.txt");
    EXPECT_NE(out.find("System exit signal recved.\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("System terminated.\r\n"), std::string::npos) << out;
    std::string events = f.read("ZVLOG/EVENT.LOG");
    size_t start = events.find("SYS_START");
    size_t exit = events.find("SYS_EXIT");
    ASSERT_NE(start, std::string::npos) << events;
    ASSERT_NE(exit, std::string::npos) << events;
    EXPECT_LT(start, exit);
    EXPECT_NE(events.find("starting", start), std::string::npos);
    EXPECT_NE(events.find("exit(3)", exit), std::string::npos);
}

TEST(Entry, ConfigurationIsCreatedWithMode0600) {
    Folder f;
    pid_t pid = f.start({"-console", "-child"});
    // The default port may be another server's (a test beside this one, or
    // a user's): the configuration is written before the port is bound,
    // and the server stops with the same status either way.
    ASSERT_TRUE(zvp::wait_until(
        [&] {
            const std::string out = f.read("console.txt");
            return out.find("All service started.") != std::string::npos ||
                   out.find("cannot be listened on") != std::string::npos;
        },
        START_MS))
        << f.read("console.txt");
    struct stat st;
    ASSERT_EQ(::stat((f.top + "/SETUP/zovu.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string ini = f.read("SETUP/zovu.ini");
    EXPECT_EQ(zvp::count_of(ini, " = "), static_cast<size_t>(SETUP_KEYS));
    EXPECT_NE(ini.find("    port = 5138;  "), std::string::npos);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3);
}

TEST(Entry, ConfigurationIsRewrittenWithBoundedValues) {
    Folder f;
    const std::string port = std::to_string(f.port);
    f.light_setup("# hand-written\nPORT = " + port + ";\nmax_malloc_once=2000;\nmax_parallel = 0;\ndef_parallel=1;\n"
                  "default_char_set = \"UTF 8\";\nno_such_key = 1;\n");
    pid_t pid = f.start({"-console", "-child"});
    ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS)) << f.read("console.txt");
    std::string ini = f.read("SETUP/zovu.ini");
    const std::string port_line = "    port = " + port + ";  ";
    for (const char* line : {port_line.c_str(), "    max_malloc_once = 1024;  ", "    max_parallel = 1;  ",
                             "    def_parallel = 0;  ", "    default_char_set = \"UTF 8\";  "})
        EXPECT_NE(ini.find(line), std::string::npos) << line;
    EXPECT_EQ(ini.find("no_such_key"), std::string::npos);
    EXPECT_EQ(ini.find("hand-written"), std::string::npos);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3);
}

TEST(Entry, SecondInstanceIsRefused) {
    Folder f;
    f.light_setup();
    pid_t first = f.start({"-console", "-child"});
    ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS)) << f.read("console.txt");
    // Directly: status 3.
    pid_t second = f.start({"-console", "-child"});
    EXPECT_EQ(exit_code(zvp::wait_exit(second, START_MS)), 3);
    EXPECT_NE(f.read("console.txt").find("Another instance is running."), std::string::npos);
    // Under a watchdog: a server that could not start ends the watchdog, and
    // the command, with its status 3.
    pid_t watched = f.start({"-console"});
    EXPECT_EQ(exit_code(zvp::wait_exit(watched, START_MS)), 3);
    EXPECT_EQ(zvp::count_of(f.read("console.txt"), "Another instance is running."), 2u);
    EXPECT_EQ(zvp::count_of(f.read("console.txt"), "All service started."), 1u);
    ::kill(first, SIGTERM);
    EXPECT_EQ(exit_code(zvp::wait_exit(first, START_MS)), 3);
}

TEST(Entry, WorkingDirectoryOption) {
    Folder f;
    f.light_setup();
    std::string data = f.top + "/data";
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    pid_t pid = f.start({"-child", "-D" + data, "-CONSOLE"});
    ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS)) << f.read("console.txt");
    EXPECT_TRUE(zvp::exists(data + "/ZHOME/DATA"));
    EXPECT_FALSE(zvp::exists(f.top + "/ZHOME"));
    // The configuration stays beside the program's folder.
    EXPECT_TRUE(zvp::exists(f.top + "/SETUP/zovu.ini"));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3);
}

TEST(Entry, RelativeProgramPathKeepsTheConfigurationBesideIt) {
    Folder f;
    // Its own port: a server that read no configuration beside the program
    // would make one in the data folder and try the default port.
    f.light_setup();
    std::string data = f.top + "/data";
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    pid_t pid = f.start({"-child", "-console", "-D" + data}, f.top, "bin/zovu");
    ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS)) << f.read("console.txt");
    EXPECT_TRUE(zvp::exists(f.top + "/SETUP/zovu.ini"));
    // Not read relative to the working directory.
    EXPECT_FALSE(zvp::exists(data + "/SETUP/zovu.ini"));
    EXPECT_FALSE(zvp::exists(data + "/bin"));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3);
}

TEST(Entry, UnusableWorkingDirectoryStopsForGood) {
    Folder f;
    // "-Daemon" is the directory option (case-sensitive first two letters):
    // the folder "aemon" does not exist, so nothing may be made anywhere.
    pid_t pid = f.start({"-console", "-Daemon"});
    EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3);  // the watchdog ends with the server's status 3
    std::string out = f.read("console.txt");
    EXPECT_NE(out.find("Cannot enter the working directory aemon"), std::string::npos) << out;
    EXPECT_EQ(zvp::count_of(out, "Cannot enter"), 1u);
    EXPECT_FALSE(zvp::exists(f.top + "/ZHOME"));
    EXPECT_FALSE(zvp::exists(f.top + "/aemon"));
    pid = f.start({"-child", "-console", "-D" + f.top + "/no/such/dir"});
    EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3);
}

TEST(Entry, UsageAndFullPathMessages) {
    Folder f;
    struct Case {
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
        {{"-bogus"}, "Usage:\r\n     "},
        {{""}, "Usage:\r\n     "},
        {{"-console", "-chil"}, "Usage:\r\n     "},
        {{"-D" + std::string(259, 'x')}, "Usage:\r\n     "},
        {{"-console", "-D"}, "Usage:\r\n     "},  // an empty working directory
    };
    // A usage error is status 2, for scripts to tell it from a server that
    // stopped.
    for (const Case& c : cases) {
        ::unlink(f.console.c_str());
        pid_t pid = f.start(c.args);
        EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 2);
        std::string out = f.read("console.txt");
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
        EXPECT_NE(out.find(f.prog + " [-Ddirectory]  [-daemon] \r\n"), std::string::npos) << out;
        EXPECT_FALSE(zvp::exists(f.top + "/SETUP")) << "nothing started";
    }
    ::unlink(f.console.c_str());
    pid_t pid = f.start({"-console"}, f.top + "/bin", "./zovu");
    EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 2);
    EXPECT_EQ(f.read("console.txt"), "Please input full path name of program file.\n");
}

// Started through PATH from another folder, the program still finds its
// own folder: the configuration and the database are beside it.
TEST(Entry, StartedThroughPathFindsItsOwnFolder) {
    Folder f;
    f.light_setup();
    const std::string elsewhere = f.top + "/elsewhere/deeper";
    ASSERT_EQ(::mkdir((f.top + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    zvp::Launch how;
    how.cwd = elsewhere;
    how.argv0 = "zovu";
    pid_t pid = f.start({"-console", "-child"}, how);
    ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS)) << f.read("console.txt");
    EXPECT_TRUE(zvp::exists(f.top + "/ZHOME/DATA"));
    EXPECT_FALSE(zvp::exists(f.top + "/elsewhere/ZHOME"));
    EXPECT_FALSE(zvp::exists(f.top + "/elsewhere/SETUP"));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3);
}

// What start-up cannot get (work memory, workers, logs) is named, and the
// start stops for good: status 3, also for the command under the watchdog.
TEST(Entry, StartUpThatCannotSucceedStopsForGood) {
    struct Case {
        const char* setup;
        const char* message;
        bool limited;  // needs a limit on the address space, which sanitizers cannot run with
    } cases[] = {
        {"min_sga_mem = 2000000000\n", "min_sga_mem asks for 2000000000 MB of work memory, more than the machine's", false},
        {"min_sga_mem = 1200\n", "The 1200 MB of work memory that min_sga_mem asks for cannot be allocated", true},
        {"task_thd_num = 500\n", "of the 500 task workers that task_thd_num asks for could be started", true},
    };
    for (const Case& c : cases) {
        if (c.limited && zvp::sanitized()) continue;
        Folder f;
        f.light_setup(c.setup);
        zvp::Launch how;
        // Also keeps a start that would take the memory from taking much. The
        // five task workers the setup asks for start before the work memory is
        // made: their stacks and allocation arenas need room beside it.
        if (!zvp::sanitized()) how.limits = {{RLIMIT_AS, rlim_t{1} << 30}};
        pid_t pid = f.start({"-console"}, how);
        // Waits for the event, however loaded the machine: the end of the
        // process, or a second start (the fault), whichever comes first.
        int status = -1;
        bool reaped = false;
        zvp::wait_until(
            [&] {
                reaped = reaped || ::waitpid(pid, &status, WNOHANG) == pid;
                return reaped || zvp::count_of(f.read("console.txt"), "Start at: ") > 1;
            },
            600000);
        if (!reaped) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            status = -1;
        }
        EXPECT_EQ(exit_code(status), 3) << c.setup;
        const std::string out = f.read("console.txt");
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(zvp::count_of(out, "Start at: "), 1u) << "not started again";
    }
}

TEST(Entry, LogsThatCannotBeWritten) {
    // A log that cannot be opened stops the start.
    {
        Folder f;
        f.light_setup();
        ASSERT_EQ(::mkdir((f.top + "/ZVLOG").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((f.top + "/ZVLOG/EVENT.LOG").c_str(), 0700), 0);
        pid_t pid = f.start({"-console", "-child"});
        EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3);
        EXPECT_NE(f.read("console.txt").find("Cannot open the log ./ZVLOG/EVENT.LOG (Is a directory); the server stops."),
                  std::string::npos) << f.read("console.txt");
    }
    // A log that reaches the size limit loses its lines, which is said once,
    // and the server goes on. The limit lies above the data files that a
    // first start lays out (the 64 MB files, the data file grown by the
    // 8 MB stores of the system tables), and the log (sparse) already
    // reaches it.
    constexpr off_t LIMIT = off_t{1024} << 20;
    Folder f;
    f.light_setup();
    ASSERT_EQ(::mkdir((f.top + "/ZVLOG").c_str(), 0700), 0);
    zvp::spit(f.top + "/ZVLOG/EVENT.LOG", "");
    ASSERT_EQ(::truncate((f.top + "/ZVLOG/EVENT.LOG").c_str(), LIMIT), 0);
    zvp::Launch how;
    how.limits = {{RLIMIT_FSIZE, LIMIT}};
    pid_t pid = f.start({"-console", "-child"}, how);
    ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS)) << f.read("console.txt");
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3);
    const std::string out = f.read("console.txt");
    EXPECT_EQ(zvp::count_of(out, "Cannot write the log ./ZVLOG/EVENT.LOG (File too large)"), 1u) << out;
    EXPECT_NE(out.find("System terminated."), std::string::npos);
}

// The probe of asynchronous I/O writes a file of its own, never through a
// link left at a fixed name.
TEST(Entry, ProbeNeverWritesThroughALink) {
    Folder f;
    f.light_setup();
    zvp::spit(f.top + "/victim", "keep");
    ASSERT_EQ(::symlink((f.top + "/victim").c_str(), (f.top + "/___zovu_aio_test__").c_str()), 0);
    pid_t pid = f.start({"-console", "-child"});
    ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS)) << f.read("console.txt");
    EXPECT_EQ(f.read("victim"), "keep");
    EXPECT_TRUE(zvp::exists(f.top + "/___zovu_aio_test__"));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3);
}

}  // namespace
