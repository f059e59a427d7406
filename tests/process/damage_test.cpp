// Starts against a database folder damaged while the server was stopped:
// files missing, cut, foreign, replaced by links, a wrong block size, a bad
// mount file. Each start either opens the database whole (the repairs) or
// stops with status 3, a message naming the file and the cause, and every
// file as before (same inode, size, change and modification times). Two
// stopped databases are laid out once; each case damages a copy of the
// first.
#include <cstring>
#include <functional>
#include <map>

#include "zv_proc.h"

using zvp::exit_code;
using zvp::Folder;
using zvp::START_MS;

namespace {

bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// Every file under top (links as their target text), but the program, the
// server's logs and the configuration file, which each start rewrites, and
// its lock files, which each start makes when missing.
void snapshot(const std::string& top, const std::string& rel, std::map<std::string, std::string>* out) {
    DIR* d = ::opendir((top + "/" + rel).c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string r = rel.empty() ? name : rel + "/" + name;
        if (r == "bin" || r == "ZVLOG" || r == "console.txt" || r == "SETUP/zovu.ini" || name == "zovu.lock") continue;
        std::string path = top + "/" + r;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            snapshot(top, r, out);
        } else if (S_ISLNK(st.st_mode)) {
            char to[4096];
            ssize_t n = ::readlink(path.c_str(), to, sizeof to);
            (*out)[r] = "link:" + std::string(to, n > 0 ? static_cast<size_t>(n) : 0);
        } else {
            // A file the start wrote, grew or cut has a new change time.
            (*out)[r] = std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
                        std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
        }
    }
    ::closedir(d);
}

std::map<std::string, std::string> snapshot(const std::string& top) {
    std::map<std::string, std::string> out;
    snapshot(top, "", &out);
    return out;
}

// Lays out a database in f and stops it cleanly.
void lay_out(Folder& f) {
    f.light_setup();
    pid_t pid = f.start({"-console", "-child"});
    ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS)) << f.read("console.txt");
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3) << f.read("console.txt");
}

// Makes the file at path a copy of its own rather than a link shared with
// the database the cases copy.
void own(const std::string& path) {
    ASSERT_TRUE(run("cp --sparse=always '" + path + "' '" + path + ".own' && mv '" + path + ".own' '" + path + "'"));
}

void cut(const std::string& path, off_t size) {
    own(path);
    ASSERT_EQ(::truncate(path.c_str(), size), 0) << path;
}

class Damage : public ::testing::Test {
protected:
    static Folder* a;  // the database the cases damage
    static Folder* b;  // another database
    static Folder* k;  // database a, killed while it ran

    static void SetUpTestSuite() {
        a = new Folder;
        b = new Folder;
        k = new Folder;
        lay_out(*a);
        lay_out(*b);
        copy_of_a(*k, true);
        pid_t pid = k->start({"-console", "-child"});
        ASSERT_TRUE(k->wait_text("console.txt", "All service started.", START_MS)) << k->read("console.txt");
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        zvp::wait_exit(pid, START_MS);
    }
    static void TearDownTestSuite() {
        delete a;
        delete b;
        delete k;
    }

    // A fresh folder holding database a: its files hard links to a's, as a
    // start that changes nothing writes none of them (a damage that
    // changes a file in place first makes it a copy of its own: own()).
    // whole: a copy of every file, for a start that runs the database.
    // from: another database to copy (k, the killed one).
    static void copy_of_a(Folder& c, bool whole = false, const Folder* from = nullptr) {
        if (!from) from = a;
        ASSERT_TRUE(run((whole ? "cp -a --sparse=always '" : "cp -al '") + from->top + "/ZHOME' '" + c.top + "/'"));
        ASSERT_TRUE(run("cp -a '" + from->top + "/SETUP' '" + from->top + "/ZVLOG' '" + c.top + "/'"));
    }

};

Folder* Damage::a = nullptr;
Folder* Damage::b = nullptr;
Folder* Damage::k = nullptr;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST_F(Damage, StartsOnADamagedFolderStopAndChangeNothing) {
    struct Case {
        const char* what;
        const char* setup;  // added to the configuration
        std::function<void(const std::string& top, const std::string& other)> damage;
        std::vector<const char*> says;  // in the console, all of them
        bool killed = false;            // damages the database killed while it ran
    } cases[] = {
        {"smaller blocks", "data_block_size = 2048;\r\n", nullptr, {"ZOVU1.CTL", "made with 8192-byte blocks"}},
        {"larger blocks", "data_block_size = 32768;\r\n", nullptr, {"ZOVU1.CTL", "made with 8192-byte blocks"}},
        {"both control files gone",
         "",
         [](const std::string& t, const std::string&) {
             ::unlink((t + "/ZHOME/CTLS/ZOVU1.CTL").c_str());
             ::unlink((t + "/ZHOME/CTLS/ZOVU2.CTL").c_str());
         },
         {"no control file does"}},
        {"control directory mapped elsewhere",
         "",
         [](const std::string& t, const std::string&) {
             std::string m = zvp::slurp(t + "/SETUP/mount.ini");
             zvp::spit(t + "/SETUP/mount.ini", replaced(m, "./ZHOME/CTLS", "./OTHER_CTLS"));
         },
         {"no control file does"}},
        {"empty system space file", "",
         [](const std::string& t, const std::string&) { cut(t + "/ZHOME/DATA/LSYS1.DBF", 0); },
         {"LSYS1.DBF", "0 bytes, shorter than"}},
        {"system space file cut to half", "",
         [](const std::string& t, const std::string&) { cut(t + "/ZHOME/DATA/LSYS1.DBF", 32 << 20); },
         {"LSYS1.DBF", "shorter than"}},
        {"master file moved away", "",
         [](const std::string& t, const std::string&) {
             ASSERT_EQ(::rename((t + "/ZHOME/DATA/GSYS1.DBF").c_str(), (t + "/GSYS1.DBF").c_str()), 0);
         },
         {"GSYS1.DBF", "No such file or directory"}},
        {"empty master file", "",
         [](const std::string& t, const std::string&) { cut(t + "/ZHOME/DATA/GSYS1.DBF", 0); },
         {"GSYS1.DBF", "shorter than"}},
        {"log file cut to half", "",
         [](const std::string& t, const std::string&) { cut(t + "/ZHOME/REDO/REDO1.LOG", 8 << 20); },
         {"REDO1.LOG", "shorter than"}},
        {"control files of another database", "",
         [](const std::string& t, const std::string& o) {
             ASSERT_TRUE(run("cp --remove-destination '" + o + "/ZHOME/CTLS/ZOVU1.CTL' '" + o + "/ZHOME/CTLS/ZOVU2.CTL' '" + t +
                             "/ZHOME/CTLS/'"));
         },
         {"belongs to another database"}},
        {"data file of another database", "",
         [](const std::string& t, const std::string& o) {
             ASSERT_TRUE(run("cp --remove-destination --sparse=always '" + o + "/ZHOME/DATA/DATA1.DBF' '" + t +
                             "/ZHOME/DATA/DATA1.DBF'"));
         },
         {"DATA1.DBF", "belongs to another database"}},
        {"log files of another database", "",
         [](const std::string& t, const std::string& o) {
             ASSERT_TRUE(run("cp --remove-destination --sparse=always '" + o + "/ZHOME/REDO/REDO1.LOG' '" + o +
                             "/ZHOME/REDO/REDO2.LOG' '" + t + "/ZHOME/REDO/'"));
         },
         {"REDO1.LOG", "belongs to another database"}},
        {"data file of another database after a crash", "",
         [](const std::string& t, const std::string& o) {
             ASSERT_TRUE(run("cp --remove-destination --sparse=always '" + o + "/ZHOME/DATA/DATA1.DBF' '" + t +
                             "/ZHOME/DATA/DATA1.DBF'"));
         },
         {"DATA1.DBF", "belongs to another database"},
         true},
        {"system space file of another database after a crash", "",
         [](const std::string& t, const std::string& o) {
             ASSERT_TRUE(run("cp --remove-destination --sparse=always '" + o + "/ZHOME/DATA/LSYS1.DBF' '" + t +
                             "/ZHOME/DATA/LSYS1.DBF'"));
         },
         {"LSYS1.DBF", "belongs to another database"},
         true},
        {"data file replaced by a link", "",
         [](const std::string& t, const std::string&) {
             ASSERT_EQ(::rename((t + "/ZHOME/DATA/DATA1.DBF").c_str(), (t + "/DATA1.DBF").c_str()), 0);
             ASSERT_EQ(::symlink((t + "/DATA1.DBF").c_str(), (t + "/ZHOME/DATA/DATA1.DBF").c_str()), 0);
         },
         {"DATA1.DBF", "Too many levels of symbolic links"}},
        {"log file replaced by a link", "",
         [](const std::string& t, const std::string&) {
             ASSERT_EQ(::rename((t + "/ZHOME/REDO/REDO2.LOG").c_str(), (t + "/REDO2.LOG").c_str()), 0);
             ASSERT_EQ(::symlink((t + "/REDO2.LOG").c_str(), (t + "/ZHOME/REDO/REDO2.LOG").c_str()), 0);
         },
         {"REDO2.LOG", "not a plain file"}},
        {"mount file line without a directory", "",
         [](const std::string& t, const std::string&) {
             std::string m = zvp::slurp(t + "/SETUP/mount.ini");
             zvp::spit(t + "/SETUP/mount.ini", "/DATA\r\n" + m);
         },
         {"mount.ini: line 1 is not one name and one path"}},
        {"mount file line of three names", "",
         [](const std::string& t, const std::string&) {
             std::string m = zvp::slurp(t + "/SETUP/mount.ini");
             zvp::spit(t + "/SETUP/mount.ini", replaced(m, "/ARCH      ./ZHOME/ARCH", "/ARCH ./ZHOME/ARCH x"));
         },
         {"is not one name and one path"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        copy_of_a(f, false, c.killed ? k : a);
        if (c.damage) c.damage(f.top, b->top);
        f.light_setup(c.setup);
        const auto before = snapshot(f.top);
        const bool root_had = zvp::exists("/ZHOME");
        int status;
        zvp::start_on_free_port(f, &status);
        const std::string console = f.read("console.txt");
        EXPECT_EQ(exit_code(status), 3) << console;
        for (const char* text : c.says) EXPECT_NE(console.find(text), std::string::npos) << text << "\n" << console;
        EXPECT_EQ(console.find("All service started."), std::string::npos) << console;
        const auto after = snapshot(f.top);
        for (const auto& [file, now] : after) EXPECT_TRUE(before.count(file)) << file << " was made";
        for (const auto& [file, was] : before) {
            auto now = after.find(file);
            EXPECT_TRUE(now != after.end() && now->second == was) << file << " changed";
        }
        if (!root_had) {
            EXPECT_FALSE(zvp::exists("/ZHOME")) << "made at the root";
        }
    }
}

// Damage a start repairs: the leftovers of an interrupted control-file
// write, and a missing file of the temporary space (formatted anew at every
// start anyway). The database opens and nothing else changes.
TEST_F(Damage, StartsRepairWhatTheyMay) {
    struct Case {
        const char* what;
        const char* file;  // damaged, then repaired
        std::function<void(const std::string& top)> damage;
        std::function<bool(const std::string& path)> repaired;
    } cases[] = {
        {"leftover of a control-file write", "ZHOME/CTLS/ZOVU1.CTL.4242.1.tmp",
         [](const std::string& t) { zvp::spit(t + "/ZHOME/CTLS/ZOVU1.CTL.4242.1.tmp", "half a copy"); },
         [](const std::string& p) { return !zvp::exists(p); }},
        {"temporary space file gone", "ZHOME/TEMP/TEMP1.DBF",
         [](const std::string& t) { ::unlink((t + "/ZHOME/TEMP/TEMP1.DBF").c_str()); },
         [](const std::string& p) {
             struct stat st;
             return ::stat(p.c_str(), &st) == 0 && st.st_size == 64 << 20;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        copy_of_a(f, true);
        auto before = snapshot(f.top);
        c.damage(f.top);
        pid_t pid = f.start({"-console", "-child"});
        ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS)) << f.read("console.txt");
        EXPECT_TRUE(c.repaired(f.top + "/" + c.file));
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3);
        // The data files are those of the database, whole.
        auto after = snapshot(f.top);
        for (const char* file : {"ZHOME/DATA/LSYS1.DBF", "ZHOME/DATA/GSYS1.DBF", "ZHOME/DATA/DATA1.DBF"})
            EXPECT_EQ(after[file].substr(0, after[file].find(':')), before[file].substr(0, before[file].find(':')))
                << file;
    }
}

// A first layout killed at any moment is removed and laid out again by the
// next start; one that fails (here on the file-size limit, as on a full
// disk) removes what it made and nothing else.
TEST(Layout, InterruptedOrFailedLayoutsAreRedone) {
    for (int delay_us : {0, 2000, 20000, 100000}) {
        SCOPED_TRACE(delay_us);
        Folder f;
        f.light_setup();
        pid_t pid = f.start({"-console", "-child"});
        ASSERT_TRUE(zvp::wait_until([&] { return zvp::exists(f.top + "/ZHOME/CTLS/ZOVU1.CTL"); }, START_MS));
        ::usleep(static_cast<useconds_t>(delay_us));
        ::kill(pid, SIGKILL);
        zvp::wait_exit(pid, START_MS);
        pid = f.start({"-console", "-child"});
        ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS)) << f.read("console.txt");
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3);
    }
    Folder f;
    f.light_setup();
    ::mkdir((f.top + "/ZHOME").c_str(), 0700);
    ::mkdir((f.top + "/ZHOME/DATA").c_str(), 0700);
    zvp::spit(f.top + "/ZHOME/DATA/KEEP.DBF", "not the layout's");
    zvp::Launch small;
    small.limits.push_back({RLIMIT_FSIZE, 32 << 20});
    pid_t pid = f.start({"-console", "-child"}, small);
    EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3) << f.read("console.txt");
    for (const char* gone : {"ZHOME/CTLS/ZOVU1.CTL", "ZHOME/CTLS/ZOVU2.CTL", "ZHOME/REDO/REDO1.LOG",
                             "ZHOME/REDO/REDO2.LOG", "ZHOME/DATA/GSYS1.DBF", "ZHOME/DATA/LSYS1.DBF"})
        EXPECT_FALSE(zvp::exists(f.top + "/" + gone)) << gone;
    EXPECT_EQ(f.read("ZHOME/DATA/KEEP.DBF"), "not the layout's");
    pid = f.start({"-console", "-child"});
    ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS)) << f.read("console.txt");
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3);
}

// A second server whose mount file maps the directories of a running one,
// from another working directory, is refused.
TEST(Layout, SecondServerOnTheSameDirectoriesIsRefused) {
    Folder one, two;
    one.light_setup();
    pid_t pid = one.start({"-console", "-child"});
    ASSERT_TRUE(one.wait_text("console.txt", "All service started.", START_MS)) << one.read("console.txt");
    two.light_setup();
    for (const char* dir : {"CTLS", "DATA", "REDO", "TEMP"}) {
        zvp::spit(two.top + "/SETUP/mount.ini", "/" + std::string(dir) + " " + one.top + "/ZHOME/" + dir + "\n");
        pid_t other = two.start({"-console", "-child"});
        EXPECT_EQ(exit_code(zvp::wait_exit(other, START_MS)), 3) << two.read("console.txt");
        EXPECT_NE(two.read("console.txt").find("Another instance is running on " + one.top + "/ZHOME/" + dir),
                  std::string::npos)
            << two.read("console.txt");
    }
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3);
}
