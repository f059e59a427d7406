// The database on disk as a user sees it: a first start lays it out (the
// mount and type alias files, the control files, the basic tablespaces,
// preallocated), an orderly stop records a clean close, a restart opens the
// same files without changing them; a wrong block size or damaged control
// files stop the start for good.
#include <cstring>
#include <functional>
#include <string_view>

#include "zv_proc.h"

using zvp::exit_code;
using zvp::Folder;
using zvp::START_MS;
using zvp::stop;

namespace {

constexpr int64_t MB = 1024 * 1024;

struct CtlHead {
    uint32_t magic;
    std::string banner;
    uint64_t trans_id;
    uint32_t state;
};

CtlHead ctl_head(const std::string& bytes) {
    CtlHead h{};
    if (bytes.size() < 128) return h;
    std::memcpy(&h.magic, bytes.data(), 4);
    h.banner = std::string(bytes.data() + 4);
    std::memcpy(&h.trans_id, bytes.data() + 32, 8);
    std::memcpy(&h.state, bytes.data() + 76, 4);
    return h;
}

const char* const DB_FILES[] = {"ZHOME/DATA/LSYS1.DBF", "ZHOME/DATA/GSYS1.DBF", "ZHOME/TEMP/TEMP1.DBF",
                                "ZHOME/DATA/DATA1.DBF"};

// A digest of a file's bytes, read a megabyte at a time.
size_t digest(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    std::string buf(MB, '\0');
    size_t h = 0;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;)
        h = h * 1000003 ^ std::hash<std::string_view>{}(std::string_view(buf.data(), static_cast<size_t>(n)));
    ::close(fd);
    return h;
}

}  // namespace

TEST(Storage, FirstStartLaysOutTheDatabaseAndARestartOpensIt) {
    Folder f;
    f.light_setup();
    pid_t pid = f.start({"-console", "-child"});
    ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS)) << f.read("console.txt");

    // The nine standard mappings, each once, written as the server appends them.
    std::string mounts = f.read("SETUP/mount.ini");
    EXPECT_EQ(mounts.rfind("\r\n/ZHOME      ./ZHOME", 0), 0u) << mounts;
    for (const char* m : {"/ZHOME      ./ZHOME", "/ZVLOG      ./ZVLOG", "/CTLS      ./ZHOME/CTLS",
                          "/DATA      ./ZHOME/DATA", "/REDO      ./ZHOME/REDO", "/ARCH      ./ZHOME/ARCH",
                          "/TEMP      ./ZHOME/TEMP", "/BAKS      ./ZHOME/BAKS", "/EXPS      ./ZHOME/EXPS"})
        EXPECT_EQ(zvp::count_of(mounts, std::string("\r\n") + m), 1u) << m;
    EXPECT_EQ(f.read("SETUP/type_map.ini").rfind("BOOL      BOOLEAN\r\nINT       INTEGER\r\n", 0), 0u);
    for (int i : {1, 2}) {
        CtlHead h = ctl_head(f.read("ZHOME/CTLS/ZOVU" + std::to_string(i) + ".CTL"));
        EXPECT_EQ(h.magic, 0x1E836Au);
        EXPECT_EQ(h.banner, "Zovu SQL Server 7.0.0");
        EXPECT_EQ(h.state, 1u) << "open while running";
        EXPECT_EQ(h.trans_id, 1001u);
    }
    std::vector<size_t> contents;
    for (const char* file : DB_FILES) {
        std::string path = f.top + "/" + file;
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_size % (64 * MB), 0) << file;
        EXPECT_GE(st.st_size, 64 * MB) << file;
        EXPECT_GE(st.st_blocks * 512, st.st_size) << file << " is not preallocated";
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    stop(f, pid);
    for (int i : {1, 2}) EXPECT_EQ(ctl_head(f.read("ZHOME/CTLS/ZOVU" + std::to_string(i) + ".CTL")).state, 3u);
    // The first start made the system database, which took transaction ids.
    const uint64_t first_run_end = ctl_head(f.read("ZHOME/CTLS/ZOVU1.CTL")).trans_id;
    EXPECT_GT(first_run_end, 1001u);
    for (const char* file : DB_FILES) contents.push_back(digest(f.top + "/" + file));

    pid = f.start({"-console", "-child"});
    ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS, 2)) << f.read("console.txt");
    stop(f, pid);
    for (size_t i = 0; i < std::size(DB_FILES); ++i)
        EXPECT_EQ(digest(f.top + "/" + DB_FILES[i]), contents[i]) << DB_FILES[i] << " changed";
    CtlHead h = ctl_head(f.read("ZHOME/CTLS/ZOVU1.CTL"));
    EXPECT_EQ(h.state, 3u);
    // The restart advanced the ids by 1000; its catalog work (the check for
    // the system database, the load of its users, the looks for missing
    // built-in views and packages, and the load of the jobs) took one id each.
    EXPECT_EQ(h.trans_id, first_run_end + 1005);
    EXPECT_EQ(zvp::count_of(f.read("SETUP/mount.ini"), "/DATA "), 1u);
}

TEST(Storage, StartsThatCannotSucceedStopForGood) {
    struct Case {
        const char* what;
        const char* setup;
        std::function<void(Folder&)> prepare;
        const char* says;
    } cases[] = {
        {"block size not a power of two", "data_block_size = 3000;\r\n", nullptr, "data_block_size = 3000"},
        {"block size above 32 KB", "data_block_size = 65536;\r\n", nullptr, "data_block_size = 65536"},
        {"both control files damaged", "",
         [](Folder& fo) {
             ::mkdir((fo.top + "/ZHOME").c_str(), 0700);
             ::mkdir((fo.top + "/ZHOME/CTLS").c_str(), 0700);
             zvp::spit(fo.top + "/ZHOME/CTLS/ZOVU1.CTL", "garbage");
             zvp::spit(fo.top + "/ZHOME/CTLS/ZOVU2.CTL", "more garbage");
         },
         "no usable control file"},
    };
    for (const Case& c : cases) {
        Folder f;
        f.light_setup(c.setup);
        if (c.prepare) c.prepare(f);
        pid_t pid = f.start({"-console", "-child"});
        EXPECT_EQ(exit_code(zvp::wait_exit(pid, START_MS)), 3) << c.what << "\n" << f.read("console.txt");
        EXPECT_NE(f.read("console.txt").find(c.says), std::string::npos) << c.what << "\n" << f.read("console.txt");
        EXPECT_EQ(f.read("console.txt").find("All service started."), std::string::npos) << c.what;
        if (c.prepare) {
            EXPECT_EQ(f.read("ZHOME/CTLS/ZOVU1.CTL"), "garbage") << c.what;
        }
    }
}
