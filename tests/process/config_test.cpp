// zovu.ini as a user edits it: every entry is read as written or named in a
// message, the file is rewritten whole or not at all, and the lock that
// keeps a second server off holds whatever happens to the file.
#include <filesystem>
#include <set>

#include "zv_proc.h"

using zvp::exit_code;
using zvp::Folder;
using zvp::START_MS;

namespace {

std::string mode_of(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return "missing";
    char buf[8];
    std::snprintf(buf, sizeof buf, "%o", st.st_mode & 0777);
    return buf;
}

// Every piece appears in text.
void expect_holds(const std::string& text, std::initializer_list<const char*> pieces) {
    for (const char* piece : pieces) EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
}

// A server started with -console -child on the folder, up.
pid_t start_server(Folder& f, const zvp::Launch& how = {}) {
    const size_t before = zvp::count_of(f.read("console.txt"), "All service started.");
    pid_t pid = f.start({"-console", "-child"}, how);
    EXPECT_TRUE(f.wait_text("console.txt", "All service started.", START_MS, before + 1)) << f.read("console.txt");
    return pid;
}

void stop_server(Folder& f, pid_t pid) {
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3) << f.read("console.txt");
}

TEST(Config, EveryEntryIsReadAsWrittenOrNamed) {
    Folder f;
    ::mkdir((f.top + "/SETUP").c_str(), 0700);
    ::mkdir((f.top + "/ZVLOG").c_str(), 0700);
    // Lines end in a line feed alone, the last one in nothing at all.
    zvp::spit(f.top + "/SETUP/zovu.ini",
              "task_thd_num = 5\n"
              "port = 6000\n"
              "max_parallel = 4\n"
              "compress_cmd_pattern = \"gzip --level=9 -c $file\"\n"
              "default_char_set = UTF 8\n"
              "no_such_key = 1\n"
              "port = " + std::to_string(f.port) + "\n" +
                  std::string(70, 'k') + " = 1\n" +
                  "datafile_use_aio = yes\n"
                  "min_sga_mem = 1");
    // Files left readable by others are made private.
    for (const char* file : {"SETUP/zovu.ini", "ZVLOG/EVENT.LOG", "ZVLOG/ERROR.LOG"}) {
        zvp::spit(f.top + "/" + file, file[0] == 'S' ? f.read(file) : "");
        ASSERT_EQ(::chmod((f.top + "/" + file).c_str(), 0644), 0);
    }
    pid_t pid = start_server(f);
    const std::string ini = f.read("SETUP/zovu.ini");
    const std::string port_line = "    port = " + std::to_string(f.port) + ";  ";
    expect_holds(ini, {port_line.c_str(), "    max_parallel = 4;  ",
                             "    compress_cmd_pattern = \"gzip --level=9 -c $file\";  ",
                             "    default_char_set = \"UTF 8\";  ", "    min_sga_mem = 1;  ",
                             "    task_thd_num = 5;  ", "    datafile_use_aio = false;  "});
    EXPECT_EQ(ini.find("no_such_key"), std::string::npos);
    const std::string out = f.read("console.txt");
    const std::string twice = "zovu.ini: port is set more than once; " + std::to_string(f.port) + " replaces the earlier value.";
    expect_holds(out, {"zovu.ini: unknown key 'no_such_key' is ignored", twice.c_str(),
                             "zovu.ini: a key name of 70 characters is ignored; a name may be at most 64 characters.",
                             "zovu.ini: datafile_use_aio = yes is neither TRUE nor FALSE; FALSE is used."});
    for (const char* file : {"SETUP/zovu.ini", "ZVLOG/EVENT.LOG", "ZVLOG/ERROR.LOG", "ZVLOG/TRACE.LOG", "zovu.lock"})
        EXPECT_EQ(mode_of(f.top + "/" + file), "600") << file;
    for (const char* dir : {"ZHOME", "ZHOME/DATA", "VOCAB"}) EXPECT_EQ(mode_of(f.top + "/" + dir), "700") << dir;
    stop_server(f, pid);
}

TEST(Config, NumbersAreCheckedAgainstTheirKeys) {
    // Values that are no number at all: the start stops with status 3, also
    // for the command run under the watchdog, and the key is named.
    struct Fatal {
        const char* entry;
        const char* message;
    } fatal[] = {
        {"port = 12abc", "zovu.ini: port = 12abc is not a number."},
        {"port = 0x10", "zovu.ini: port = 0x10 is not a number."},
        {"data_buff_ratio = 1e5x", "zovu.ini: data_buff_ratio = 1e5x is not a number."},
    };
    for (const Fatal& c : fatal) {
        Folder f;
        f.light_setup(std::string(c.entry) + "\n");
        pid_t pid = f.start({"-console"});
        EXPECT_EQ(exit_code(zvp::wait_exit(pid, 20000)), 3) << c.entry;
        const std::string out = f.read("console.txt");
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(out.find("All service started."), std::string::npos);
        EXPECT_EQ(zvp::count_of(out, "Start at: "), 1u) << "not started again";
    }
    // Numbers beyond their key's bounds or beyond 32 bits are brought to the
    // bound, with a message naming the key and the value used.
    Folder f;
    f.light_setup("port = 4294967301\nlock_num = 2147483648\ndata_buff_ratio = 1e999\nmax_sga_mem = -1\n"
                  "default_timezone = \"GMT-500000:00\"\n");
    pid_t pid = start_server(f);
    const std::string out = f.read("console.txt");
    expect_holds(out, {"zovu.ini: port = 4294967301 is out of range (1 to 65535); 65535 is used.",
                             "zovu.ini: lock_num = 2147483648 is out of range (0 to 2147483647); 2147483647 is used.",
                             "zovu.ini: data_buff_ratio = 1e999 is out of range (0 to 1e+06); 1000000 is used.",
                             "zovu.ini: default_timezone = \"GMT-500000:00\" is no time-zone offset"});
    EXPECT_EQ(out.find("max_sga_mem"), std::string::npos) << "-1 means no limit";
    const std::string ini = f.read("SETUP/zovu.ini");
    expect_holds(ini, {"    port = 65535;  ", "    lock_num = 2147483647;  ", "    data_buff_ratio = 1000000;  ",
                             "    max_sga_mem = -1;  "});
    stop_server(f, pid);
}

// A rewrite that cannot be finished (here the file-size limit) leaves the
// file the user wrote as it was, and nothing beside it but the small files
// the server makes. No database can be laid out under that limit either, so
// that start stops, after the rewrite was tried.
TEST(Config, RewriteIsWholeOrNothing) {
    Folder f;
    f.light_setup("port = " + std::to_string(f.port) + ";\r\n");
    const std::string written = f.read("SETUP/zovu.ini");
    zvp::Launch small;
    small.limits = {{RLIMIT_FSIZE, 4096}};
    pid_t pid = f.start({"-console", "-child"}, small);
    EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3) << f.read("console.txt");
    EXPECT_EQ(f.read("SETUP/zovu.ini"), written);
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(f.top + "/SETUP")) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"mount.ini", "trust.ini", "type_map.ini", "zovu.ini"}));
    EXPECT_NE(f.read("console.txt").find("Cann't write file:"), std::string::npos) << f.read("console.txt");
    EXPECT_NE(f.read("console.txt").find("Opening the database failed"), std::string::npos);
    // Without the limit the next start keeps the user's port and lays out
    // the database.
    pid = start_server(f);
    EXPECT_NE(f.read("SETUP/zovu.ini").find("    port = " + std::to_string(f.port) + ";  "), std::string::npos);
    stop_server(f, pid);
}

// The lock is on a file of the working directory that is never replaced:
// neither an edit that replaces zovu.ini nor another installation given the
// same working directory lets a second server start on it.
TEST(Config, SecondServerIsRefusedWhateverHappensToTheFile) {
    Folder f;
    f.light_setup();
    pid_t first = start_server(f);
    // What an editor such as sed -i does: a new file renamed over the old.
    zvp::spit(f.top + "/SETUP/zovu.ini.new", "task_thd_num = 5;\r\nmin_sga_mem = 1;\r\n");
    ASSERT_EQ(::rename((f.top + "/SETUP/zovu.ini.new").c_str(), (f.top + "/SETUP/zovu.ini").c_str()), 0);
    pid_t second = f.start({"-console", "-child"});
    EXPECT_EQ(exit_code(zvp::wait_exit(second, START_MS)), 3);
    // Another installation, its own zovu.ini, the same working directory.
    const std::string other = f.top + "/other";
    ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((other + "/bin").c_str(), 0700), 0);
    ASSERT_TRUE(zvp::place_program(f.prog, other + "/bin/zovu"));
    ::mkdir((other + "/SETUP").c_str(), 0700);
    zvp::spit(other + "/SETUP/zovu.ini", "task_thd_num = 5;\r\nmin_sga_mem = 1;\r\n");
    zvp::Launch how;
    how.exe = other + "/bin/zovu";
    pid_t third = f.start({"-console", "-child", "-D" + f.top}, how);
    EXPECT_EQ(exit_code(zvp::wait_exit(third, START_MS)), 3);
    EXPECT_EQ(zvp::count_of(f.read("console.txt"), "Another instance is running."), 2u) << f.read("console.txt");
    stop_server(f, first);
}

}  // namespace
