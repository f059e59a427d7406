// The mount table: translation both ways, exact look-up, the file format
// (one pair a line, malformed lines, over-long tokens, appended mappings) and
// directory listings.
#include <gtest/gtest.h>

#include <algorithm>

#include "storage/file/mount.h"
#include "storage_util.h"

using namespace zv::storage;

namespace {

class Mount : public StorageTest {
protected:
    std::string ini() const { return top + "/SETUP/mount.ini"; }
    void load(const std::string& text) {
        zvs::spit(ini(), text);
        std::string why;
        ASSERT_TRUE(load_mount_info((top + "/bin").c_str(), &why)) << why;
    }
};

}  // namespace

TEST_F(Mount, TranslatesByPrefixWithoutCase) {
    load("/DATA /disk1/db\r\n/DATA/SUB /disk2/sub\n/LOGS\t/var/logs/\n");
    struct Case {
        const char* db;
        const char* os;  // null: no mapping
    } cases[] = {
        {"/data/DATA1.DBF", "/disk1/db/DATA1.DBF"},
        {"/DATA", "/disk1/db"},
        {"/DATA/SUB/x", "/disk1/db/SUB/x"},  // the first mapping wins
        {"/DATABASE/x", nullptr},
        {"/LOGS/a", "/var/logs//a"},
        {"DATA/x", nullptr},
        {"/", nullptr},
    };
    for (const Case& c : cases) {
        std::string os;
        EXPECT_EQ(map_db_path(c.db, &os), c.os != nullptr) << c.db;
        if (c.os) {
            EXPECT_EQ(os, c.os) << c.db;
        }
        char* in_ctx = db_path_to_os_path(c.db);
        EXPECT_EQ(in_ctx != nullptr, c.os != nullptr) << c.db;
    }
    char* db = os_path_to_db_path("/disk1/db/x/y");
    ASSERT_NE(db, nullptr);
    EXPECT_STREQ(db, "/DATA/x/y");
    EXPECT_EQ(os_path_to_db_path("/disk1/dbx"), nullptr);
    std::string os;
    EXPECT_TRUE(find_path_map("/DATA", &os));
    EXPECT_EQ(os, "/disk1/db");
    EXPECT_FALSE(find_path_map("/data", &os));
}

TEST_F(Mount, FileFormat) {
    load("\r\n  P\tQ  \r\n\r\n");  // blank lines and blanks around the pair
    auto all = mount_entries();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].db_path, "P");
    EXPECT_EQ(all[0].os_path, "Q");

    // A line that is not one pair keeps the table and is named: read as
    // pairs of tokens it would shift every mapping after it.
    for (const char* bad : {"/DATA\n/ZHOME ./ZHOME\n", "/DATA ./D\n/ZHOME ./ZHOME x\n", "/A ./A\r\n/DATA"}) {
        zvs::spit(ini(), bad);
        std::string why;
        EXPECT_FALSE(load_mount_info(nullptr, &why)) << bad;
        const char* line = bad[5] == '\n' ? "line 1 " : "line 2 ";
        EXPECT_NE(why.find(line), std::string::npos) << why;
        EXPECT_EQ(mount_entries().size(), 1u);
    }

    // A mapping is appended as CR LF, the path, six blanks, the directory.
    zvs::spit(ini(), "");
    load("");
    add_mount("/BAKS", "./ZHOME/BAKS");
    add_mount("/EXPS", "./ZHOME/EXPS");
    EXPECT_EQ(zvs::slurp(ini()), "\r\n/BAKS      ./ZHOME/BAKS\r\n/EXPS      ./ZHOME/EXPS");
    load(zvs::slurp(ini()));
    EXPECT_EQ(mount_entries().size(), 2u);

    // An over-long token keeps the table and says where it is.
    zvs::spit(ini(), "/A " + std::string(271, 'x'));
    std::string why;
    EXPECT_FALSE(load_mount_info(nullptr, &why));
    EXPECT_NE(why.find("byte 3"), std::string::npos) << why;
    EXPECT_EQ(mount_entries().size(), 2u);

    // A missing file is created empty and the table kept.
    ::unlink(ini().c_str());
    EXPECT_TRUE(load_mount_info(nullptr, &why));
    EXPECT_TRUE(zvs::exists(ini()));
    EXPECT_EQ(mount_entries().size(), 2u);
}

TEST_F(Mount, DirectoryListings) {
    ::mkdir((data_dir() + "/SUB").c_str(), 0700);
    zvs::spit(data_dir() + "/f.txt", "x");
    load("/DATA " + data_dir() + "\n/TEMP " + top + "/ZHOME/TEMP\n");
    auto names = [](const std::vector<MountEntry>& v) {
        std::vector<std::string> n;
        for (const MountEntry& e : v) n.push_back(e.db_path + (e.is_dir ? "/" : ""));
        std::sort(n.begin(), n.end());
        return n;
    };
    const std::vector<std::string> root = {"/DATA/", "/TEMP/"};
    const std::vector<std::string> data = {"/DATA/SUB/", "/DATA/f.txt"};
    struct Case {
        const char* path;
        bool ok;
        const std::vector<std::string>* want;
    } cases[] = {
        {"/", true, &root},           {"/DATA/..", true, &root},      {"/..", false, nullptr},
        {"/DATA/.", true, &data},     {"/DATA/", true, &data},        {"/DATA/SUB/..", true, &data},
        {"/NOWHERE", false, nullptr}, {"DATA", false, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<MountEntry> out;
        EXPECT_EQ(get_dirs(c.path, &out), c.ok) << c.path;
        if (c.want) {
            EXPECT_EQ(names(out), *c.want) << c.path;
        }
    }
}
