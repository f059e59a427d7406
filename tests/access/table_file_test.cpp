// External row files: records framed by equal leading and trailing
// lengths, appended at the end; paths outside the mapped directories, the
// server's own files and symbolic links refused; text files store nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "storage/file/file_fault.h"
#include "table_util.h"

using namespace zv::access;

namespace {

// Tests inserts into a table whose rows go to an external file. The fixture builds one file table
// with an ID and a NAME column, and each test sets its path before inserting. A row reported as
// stored is checked by parsing the file's raw bytes, so the on-disk framing is tested apart from
// the insert code. Refused inserts are checked by their error number and by files that must stay
// as they were.
class FileTableTest : public TableTest {
protected:
    TestTable tt;
    Table* tab = nullptr;

    FileTableTest() {
        tt.fields = {int_col("ID"), varchar_col("NAME", 20)};
        tt.t.name = "F";
        tt.t.kind = TAB_FILE;
        tt.t.file_kind = FILE_ROW;
        tt.t.acl_mask = ACL_INSERT;
        tab = tt.table();
    }
    std::string os_dir() const { return top + "/ZHOME/DATA"; }
    // Walks the records of a row file: each length at both ends, each row
    // as packed; its start and its NAME ("-" for null), to the end exactly.
    std::vector<std::pair<uint64_t, std::string>> records(const std::string& file) const {
        const std::string bytes = zvs::slurp(os_dir() + "/" + file);
        std::vector<std::pair<uint64_t, std::string>> out;
        size_t at = 0;
        // The two lengths alone take 4 bytes, so fewer bytes than that cannot hold a record.
        while (at + 4 <= bytes.size()) {
            uint16_t head, tail;
            std::memcpy(&head, bytes.data() + at, 2);
            // Stopping here leaves `at` short of the file's end, so a cut record fails the size
            // check after the loop.
            if (at + 4 + head > bytes.size()) break;
            std::memcpy(&tail, bytes.data() + at + 2 + head, 2);
            EXPECT_EQ(head, tail);
            const auto* row = reinterpret_cast<const uint8_t*>(bytes.data() + at + 2);
            EXPECT_EQ(srow_size(row), head);
            uint32_t len = 0;
            const uint8_t* f = srow_field(row, 1, &len);
            out.emplace_back(at, srow_is_null(row, 1) ? "-" : std::string(reinterpret_cast<const char*>(f), len));
            // The length counts the row only: a 20-byte row at offset 0 puts the next record at
            // 24.
            at += 4u + head;
        }
        EXPECT_EQ(at, bytes.size()) << "no record is cut short";
        return out;
    }
};

TEST_F(FileTableTest, RowsAreAppendedFramedByTheirLength) {
    tab->file_path = "/DATA/rows.dat";
    const RowId a = insert_table_row(tab, rec({"0001", "ann"}));
    const RowId b = insert_table_row(tab, rec({"0002", std::nullopt}));
    // A row's position is the byte offset of its leading length, so the first one is 0.
    EXPECT_EQ(a.pos, 0u);
    EXPECT_EQ(a.extra, 0u);
    EXPECT_EQ(records("rows.dat"), (std::vector<std::pair<uint64_t, std::string>>{{a.pos, "ann"}, {b.pos, "-"}}));
    struct stat st{};
    ASSERT_EQ(::stat((os_dir() + "/rows.dat").c_str(), &st), 0);
    // The mask can only be read by setting it, so it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a mask of 022, for example, the file must have mode 0640.
    EXPECT_EQ(st.st_mode & 0777, 0660u & ~mask);
}

TEST_F(FileTableTest, ARecordTheDiskCannotHoldLeavesNoPartOfItBehind) {
    tab->file_path = "/DATA/rows.dat";
    const RowId a = insert_table_row(tab, rec({"0001", "ann"}));
    const int64_t size = zvs::size_of(os_dir() + "/rows.dat");
    FaultPlan full;
    full.kind = FaultKind::no_space;
    full.bytes = 5;
    full.path_part = "rows.dat";
    fault_start(full);
    const int row = raised_row([&] { insert_table_row(tab, rec({"0002", "bob"})); });
    fault_stop();
    EXPECT_EQ(row, ERR_OPEN_FILE);
    // Leftover bytes would be taken for the next record's leading length and make all rows after
    // them unreadable.
    EXPECT_EQ(zvs::size_of(os_dir() + "/rows.dat"), size);
    const RowId c = insert_table_row(tab, rec({"0003", "cid"}));
    EXPECT_EQ(records("rows.dat"), (std::vector<std::pair<uint64_t, std::string>>{{a.pos, "ann"}, {c.pos, "cid"}}));
}

TEST_F(FileTableTest, TextFilesAndOtherKindsStoreNothing) {
    tab->file_path = "/DATA/text.dat";
    tab->file_kind = FILE_TEXT;
    EXPECT_TRUE(is_no_rowid(insert_table_row(tab, rec({"0001", "ann"}))));
    // Not even an empty file may be created.
    EXPECT_EQ(zvs::size_of(os_dir() + "/text.dat"), -1);
    tab->kind = 7;
    EXPECT_TRUE(is_no_rowid(insert_table_row(tab, rec({"0001", "ann"}))));
}

TEST_F(FileTableTest, PathsOutsideOrOfTheServerAreRefused) {
    // The link's target lies inside the mapped directory, so the refusal must come from the link
    // itself and not from where it leads.
    ASSERT_EQ(::symlink((os_dir() + "/target.dat").c_str(), (os_dir() + "/link.dat").c_str()), 0);
    zvs::spit(os_dir() + "/target.dat", "keep");
    ASSERT_EQ(::mkdir((os_dir() + "/subdir").c_str(), 0770), 0);
    const int64_t data_size = zvs::size_of(os_dir() + "/D1.DBF");
    struct Case {
        const char* path;
        int row;
    };
    // A file that can be neither opened nor created fails the insert: the
    // row is never dropped silently.
    const Case cases[] = {
        {"/NOWHERE/rows.dat", ERR_PATH},
        {"/DATA/../../rows.dat", ERR_PATH_OUTSIDE},
        {"/CTLS/rows.dat", ERR_SERVER_FILE_PATH},
        {"/DATA/D1.DBF", ERR_SERVER_FILE_PATH},
        {"/DATA/link.dat", ERR_OPEN_FILE},
        {"/DATA/subdir", ERR_OPEN_FILE},
    };
    // The path with two ".." steps climbs from ZHOME/DATA to the directory above ZHOME.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        tab->file_path = c.path;
        EXPECT_EQ(raised_row([&] { insert_table_row(tab, rec({"0001", "x"})); }), c.row);
    }
    EXPECT_EQ(zvs::slurp(os_dir() + "/target.dat"), "keep");
    // The data file was not written to.
    EXPECT_EQ(zvs::size_of(os_dir() + "/D1.DBF"), data_size);
}

}  // namespace
