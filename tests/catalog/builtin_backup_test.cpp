// BACKFILE_TYPE through the registry: the backup right first, the kinds
// told by a container's first entry, and paths that give "unknown".
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "catalog/builtin/bi_rights.h"
#include "registry_util.h"
#include "storage/backup/backup_file.h"
#include "storage/file/mount.h"

using namespace zv::catalog;

namespace {

namespace fs = std::filesystem;

// Builds a mounted directory under /tmp, writes backup containers into it and asks the registered
// BACKFILE_TYPE what each one is. SetUp must write mount.ini before load_mount_info reads it, and
// installs a rights hook that answers from this flag. The tests then create files and call kind,
// which pairs the error row raised with the text returned. TearDown clears the hooks and deletes
// the tree.
bool may_backup;

class BuiltinBackup : public RegistryTest {
protected:
    std::string top, data;

    void SetUp() override {
        char tmpl[] = "/tmp/zv_bi_backup_XXXXXX";
        ASSERT_TRUE(::mkdtemp(tmpl));
        top = tmpl;
        data = top + "/data";
        fs::create_directories(top + "/SETUP");
        fs::create_directories(top + "/bin");
        fs::create_directories(data);
        std::ofstream(top + "/SETUP/mount.ini") << "/DATA " << data << "\n";
        std::string why;
        ASSERT_TRUE(load_mount_info((top + "/bin").c_str(), &why)) << why;
        may_backup = true;
        // The hook reads the global at each call, so a test can withdraw the right after SetUp by
        // clearing may_backup.
        g_builtin_rights.may_backup = [] { return may_backup; };
    }
    void TearDown() override {
        g_builtin_rights = {};
        fs::remove_all(top);
    }

    // Gives every entry the same four bytes, so containers differ in their entry names alone; an
    // empty list leaves a container with no entry.
    static void container(const char* path, const std::vector<std::string>& names) {
        BackupFilePtr f = create_backup_file(path);
        ASSERT_TRUE(f);
        for (const std::string& n : names) {
            entry_begin(f.get(), n);
            write_file(f.get(), "data", 4);
            entry_end(f.get());
        }
    }

    // BACKFILE_TYPE(path): the row raised (-1: none) and the text (null:
    // "(null)").
    std::pair<int, std::string> kind(const char* path) {
        List* types = lappend(nullptr, SysTypeChar);
        ZVVar arg{};
        if (path) SetStrVar(&arg, path, static_cast<uint32_t>(std::strlen(path)));
        const Method* m = get_method("BACKFILE_TYPE", types);
        EXPECT_NE(m, nullptr);
        // -2 differs from the -1 of a call that raised nothing, so a missing method fails the
        // comparison and is not called through null.
        if (!m) return {-2, ""};
        Cell out;
        const int row = raised_row([&] { m->fn(&arg, &out.c); });
        return {row, row == -1 && !var_is_null(&out.c) ? out.text() : "(null)"};
    }
};

TEST_F(BuiltinBackup, KindsFollowTheFirstEntry) {
    container("/DATA/back", {"Zovu Backup File"});
    container("/DATA/lower", {"zovu backup file", "other"});
    container("/DATA/db", {"Zovu Dump File", "T1", "$sys_tables"});
    container("/DATA/tab", {"ZOVU DUMP FILE v2", "T1"});
    container("/DATA/other", {"Zovu Backup File 2"});
    container("/DATA/none", {});
    std::ofstream(data + "/text") << "not a container at all";
    std::ofstream(data + "/cut") << "12345678Sabc";
    // The backup name must match whole, in any case: a trailing " 2" gives unknown. The dump name
    // may carry more, as " v2" does, and of the two dumps the one that also holds $sys_tables is
    // db_exp.
    const struct {
        const char* path;
        const char* kind;
    } cases[] = {
        {"/DATA/back", "sys_back"}, {"/DATA/lower", "sys_back"}, {"/DATA/db", "db_exp"},
        {"/DATA/tab", "tab_exp"},   {"/DATA/other", "unknown"},  {"/DATA/none", "unknown"},
        {"/DATA/missing", "unknown"}, {"/NOPE/x", "unknown"},   {nullptr, "(null)"},
        {"/DATA/text", "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(kind(c.path), std::make_pair(-1, std::string(c.kind))) << c.path;
    // A header whose length runs past the end of the file: damage.
    EXPECT_EQ(kind("/DATA/cut").first, ERR_BAK_FILE_ERR);
    // Opening only reads: the containers are as they were.
    BackupFilePtr f = open_backup_file("/DATA/db", true);
    ASSERT_TRUE(f);
    EXPECT_TRUE(to_entry(f.get(), "T1"));
}

TEST_F(BuiltinBackup, NeedsTheBackupRightBeforeTheArgument) {
    container("/DATA/back", {"Zovu Backup File"});
    may_backup = false;
    EXPECT_EQ(kind("/DATA/back").first, ERR_NO_AUTH);
    // With the right, a NULL argument gives NULL and no error; that it raises here shows the right
    // is checked first.
    EXPECT_EQ(kind(nullptr).first, ERR_NO_AUTH);
    g_builtin_rights.may_backup = nullptr;
    EXPECT_EQ(kind("/DATA/back").first, ERR_NO_AUTH);
}

TEST_F(BuiltinBackup, PathsLeadingOutOfTheMountsAreRefused) {
    container("/DATA/back", {"Zovu Backup File"});
    const std::string outside = top + "/outside";
    // A real container is copied, so bad contents cannot cause the refusal. The link and the ".."
    // path both lead to this copy but raise different errors.
    fs::copy_file(data + "/back", outside);
    fs::create_symlink(outside, data + "/link");
    EXPECT_EQ(kind("/DATA/link").first, ERR_PATH_OUTSIDE);
    EXPECT_EQ(kind("/DATA/../outside").first, ERR_FILE_PATH);
}

}  // namespace
