// Backup containers: sequences of entries written and walked back, reads
// forward and backward inside an entry, removal of an entry, and files that
// are cut short, damaged or unwritable giving errors instead of a quiet end.
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "storage/backup/backup_file.h"
#include "storage/file/file_fault.h"
#include "storage_util.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Fixture for the container tests. The helpers take the server's path, such as /DATA/c.bak, while
// os() gives the operating system's path of the same file, for checks that go round the container
// code. An entry is a 13-byte header, the name and then the data, and its length counts all three.
class Backup : public StorageTest {
protected:
    std::string os(const char* name) const { return data_dir() + "/" + name; }

    // Writes the entries, each's data in pieces of at most piece bytes.
    void write_entries(const char* path, const Entries& entries, size_t piece = 1000) {
        // A failed ASSERT here only leaves this helper; the calling test goes on.
        BackupFilePtr f = create_backup_file(path);
        ASSERT_TRUE(f);
        for (const auto& [name, data] : entries) {
            EXPECT_EQ(entry_begin(f.get(), name), BACKUP_HEAD_BYTES + name.size());
            // Empty data makes no write at all, so such an entry is just its header and name.
            for (size_t at = 0; at < data.size(); at += piece)
                write_file(f.get(), data.data() + at, std::min(piece, data.size() - at));
            EXPECT_EQ(entry_end(f.get()), BACKUP_HEAD_BYTES + name.size() + data.size());
        }
    }

    // The entries of the file, each read whole.
    Entries walk(const char* path) {
        Entries out;
        BackupFilePtr f = open_backup_file(path, true);
        EXPECT_TRUE(f);
        if (!f) return out;
        // The error of a damaged file is not caught here, so walk suits only files expected to be
        // sound.
        for (bool got = first_entry(f.get()); got; got = next_entry(f.get())) {
            // Asks for one byte more than the entry's data: a read running on into the next header
            // would show as an extra byte in the result. The resize then cuts the buffer to what
            // was read.
            std::string data(f->entry_len - f->data_off + 1, '\0');
            const uint64_t n = read_file(f.get(), data.data(), static_cast<int64_t>(data.size()));
            data.resize(n);
            out.emplace_back(f->name, data);
        }
        return out;
    }

    // One entry's header bytes.
    static std::string head(uint64_t len, const std::string& name, char tag = 'S') {
        // Lays the header out by hand: eight bytes of entry length, low byte first, the tag, then
        // four bytes of name length, low byte first. len is stored unchecked, so a test can make
        // it disagree with the bytes that follow.
        std::string h(8, '\0');
        for (int i = 0; i < 8; i++) h[i] = static_cast<char>(len >> (8 * i));
        h += tag;
        const uint32_t n = static_cast<uint32_t>(name.size());
        for (int i = 0; i < 4; i++) h += static_cast<char>(n >> (8 * i));
        return h + name;
    }
};

TEST_F(Backup, EntrySequencesReadBackAsWritten) {
    std::string big(100000, '\0');
    // i * 7 alone repeats every 256 bytes; adding i / 251 breaks that, so byte 0 is 0 but byte 256
    // is 1, and a block read from the wrong place is noticed.
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7 + i / 251);
    const Entries cases[] = {
        {},
        {{"Zovu Backup File", ""}},
        {{"", "no name"}},
        {{"a", std::string("\0\1\2S", 4)}, {"b", ""}, {"c", "xyz"}},
        {{"Zovu Dump File", "head"}, {"$SYS_TABLES", big}, {"T1", big.substr(7, 33333)}},
    };
    for (const Entries& entries : cases) {
        // Every round reuses one path. The second container has 29 bytes and the third only 20, so
        // the size check below also fails if old bytes stay behind.
        write_entries("/DATA/c.bak", entries, 4096);
        EXPECT_EQ(walk("/DATA/c.bak"), entries) << entries.size();
        uint64_t total = 0;
        for (const auto& [name, data] : entries) total += BACKUP_HEAD_BYTES + name.size() + data.size();
        EXPECT_EQ(zvs::size_of(os("c.bak")), static_cast<int64_t>(total));
    }
    // A new container replaces the old file; it is the server's alone.
    struct stat st;
    ASSERT_EQ(::stat(os("c.bak").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Backup, ReadsStayInsideTheirEntry) {
    write_entries("/DATA/r.bak", {{"first", std::string(100, 'a')}, {"Second", "0123456789"}});
    BackupFilePtr f = open_backup_file("/DATA/r.bak", true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(first_entry(f.get()));
    // 13 header bytes, 5 of name and 100 of data.
    EXPECT_EQ(f->entry_len, 118u);
    char buf[128];
    EXPECT_EQ(read_file(f.get(), buf, 80), 80u);
    // 20 are left: asking 50 reads them and stops at the entry's end.
    EXPECT_EQ(read_file(f.get(), buf, 50), 20u);
    EXPECT_EQ(read_file(f.get(), buf, 50), 0u);
    // Rewinds to the first data byte, not to the header: 60 and 40 bytes then make up the whole
    // 100 again.
    to_entry_begin(f.get());
    EXPECT_EQ(read_file(f.get(), buf, 60), 60u);
    EXPECT_EQ(read_file(f.get(), buf, 50), 40u);
    EXPECT_EQ(read_file(f.get(), buf, 50), 0u);

    // Names match without regard to case, and f->name keeps the spelling stored in the file.
    ASSERT_TRUE(to_entry(f.get(), "SECOND"));
    EXPECT_EQ(f->name, "Second");
    ASSERT_TRUE(to_entry_end(f.get()));
    // Backward: the bytes before the position, never before the data.
    EXPECT_EQ(read_file(f.get(), buf, -4), 4u);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(read_file(f.get(), buf, -20), 6u);
    EXPECT_EQ(std::string(buf, 6), "012345");
    EXPECT_EQ(read_file(f.get(), buf, -1), 0u);
    EXPECT_EQ(read_file(f.get(), buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "012");
    EXPECT_FALSE(to_entry(f.get(), "third"));
    // A mere prefix of a stored name is no match.
    EXPECT_FALSE(to_entry(f.get(), "firs"));
}

TEST_F(Backup, DeletingAnEntryClosesTheGap) {
    const Entries three = {{"one", "1111"}, {"two", std::string(70000, 't')}, {"three", "333"}};
    const struct {
        const char* name;
        Entries left;
    } cases[] = {
        {"TWO", {three[0], three[2]}},
        {"one", {three[1], three[2]}},
        {"three", {three[0], three[1]}},
        {"four", three},
    };
    for (const auto& c : cases) {
        write_entries("/DATA/d.bak", three);
        {
            // Deleting needs the file open for change, hence false. The block closes it before
            // walk opens it again.
            BackupFilePtr f = open_backup_file("/DATA/d.bak", false);
            ASSERT_TRUE(f);
            // A name that is not there, "four", raises nothing and leaves all entries in place.
            delete_entry(f.get(), c.name);
            EXPECT_FALSE(f->has_name);
        }
        EXPECT_EQ(walk("/DATA/d.bak"), c.left) << c.name;
        uint64_t total = 0;
        for (const auto& [name, data] : c.left) total += BACKUP_HEAD_BYTES + name.size() + data.size();
        // The size shows that the tail was cut off as well: the three entries take 20, 70016 and
        // 21 bytes, so without "three" 70036 must remain.
        EXPECT_EQ(zvs::size_of(os("d.bak")), static_cast<int64_t>(total)) << c.name;
    }
}

TEST_F(Backup, CutOrDamagedFilesGiveErrors) {
    write_entries("/DATA/good.bak", {{"alpha", "12345"}, {"beta", "678"}});
    const std::string good = zvs::slurp(os("good.bak"));
    // The length of the first entry, 13 + 5 + 5 = 23, and so the only cut above 0 that falls
    // between entries.
    const size_t first = BACKUP_HEAD_BYTES + 5 + 5;
    // Cut at every byte: at an entry's end the walk ends there, anywhere
    // else the file is damaged.
    for (size_t cut = 0; cut < good.size(); cut++) {
        zvs::spit(os("cut.bak"), good.substr(0, cut));
        BackupFilePtr f = open_backup_file("/DATA/cut.bak", true);
        ASSERT_TRUE(f);
        // Declared outside the lambda so that the names found before an error can still be
        // counted.
        std::vector<std::string> names;
        const int row = raised([&] {
            for (bool got = first_entry(f.get()); got; got = next_entry(f.get())) names.push_back(f->name);
        });
        // raised gives -1 when nothing was raised.
        if (cut == 0 || cut == first)
            EXPECT_EQ(row, -1) << cut;
        else
            EXPECT_EQ(row, ERR_BAK_FILE_ERR) << cut;
        // From cut 23 on "alpha" is whole and is delivered before the damage behind it is met.
        EXPECT_EQ(names.size(), cut >= first ? 1u : 0u) << cut;
    }
    // In the third case the 23 bytes are all present, but a name of 10 needs 13 + 10 and the entry
    // claims only 20. A length of 0 marks an entry never ended.
    struct Case {
        const char* what;
        std::string bytes;
        int row;  // -1: the walk ends after the entries named
        size_t entries;
    } cases[] = {
        {"length beyond the file", head(200, "x") + "data", ERR_BAK_FILE_ERR, 0},
        {"length below a header", head(5, "") + std::string(20, 'z'), ERR_BAK_FILE_ERR, 0},
        {"name beyond the entry", head(20, "abcdefghij"), ERR_BAK_FILE_ERR, 0},
        {"unfinished entry ends the walk", good + head(0, "late") + "partial", -1, 2},
        {"another tag ends the walk", head(14, "a", 'S') + head(14, "b", 'X'), -1, 1},
    };
    for (const Case& c : cases) {
        zvs::spit(os("bad.bak"), c.bytes);
        BackupFilePtr f = open_backup_file("/DATA/bad.bak", true);
        ASSERT_TRUE(f);
        size_t n = 0;
        const int row = raised([&] {
            for (bool got = first_entry(f.get()); got; got = next_entry(f.get())) n++;
        });
        EXPECT_EQ(row, c.row) << c.what;
        EXPECT_EQ(n, c.entries) << c.what;
    }
    // Deleting before damage leaves the file as it was.
    zvs::spit(os("bad.bak"), good + head(500, "gone"));
    BackupFilePtr f = open_backup_file("/DATA/bad.bak", false);
    // "alpha" itself is sound; the last header claims 500 bytes where 17 exist. The entries behind
    // must be checked before any byte is moved.
    EXPECT_EQ(raised([&] { delete_entry(f.get(), "alpha"); }), ERR_BAK_FILE_ERR);
    EXPECT_EQ(zvs::slurp(os("bad.bak")), good + head(500, "gone"));
}

TEST_F(Backup, FailedWritesAreErrors) {
    // The faults strike at different writes and with different causes, yet each must surface as
    // the same error row.
    const FaultPlan plans[] = {
        {FaultKind::error, FileCall::write, 2, ENOSPC},
        {FaultKind::no_space, FileCall::write, 1, 0, 40},
        {FaultKind::error, FileCall::write, 4, EIO},
    };
    for (const FaultPlan& plan : plans) {
        BackupFilePtr f = create_backup_file("/DATA/w.bak");
        ASSERT_TRUE(f);
        // Started only after the container is made, so the creation is not hit by the fault.
        fault_start(plan);
        const int row = raised([&] {
            entry_begin(f.get(), "entry");
            write_file(f.get(), std::string(30, 'w').data(), 30);
            write_file(f.get(), "end", 3);
            entry_end(f.get());
        });
        fault_stop();
        EXPECT_EQ(row, ERR_BAK_FILE_IO) << static_cast<int>(plan.kind) << " " << plan.nth;
    }
}

TEST_F(Backup, OpensOnlyRegularFilesInsideTheMounts) {
    // A missing file gives null in both modes, while the refusals below raise.
    EXPECT_FALSE(open_backup_file("/DATA/missing.bak", true));
    EXPECT_FALSE(open_backup_file("/DATA/missing.bak", false));
    // A plain blocking open of a FIFO for reading waits for a writer, so a missing check could
    // hang the test.
    ASSERT_EQ(::mkfifo(os("fifo").c_str(), 0600), 0);
    EXPECT_EQ(raised([] { open_backup_file("/DATA/fifo", true); }), ERR_OPEN_FILE);
    EXPECT_EQ(raised([] { open_backup_file("/DATA/fifo", false); }), ERR_OPEN_FILE);
    zvs::spit(top + "/outside.bak", "x");
    ASSERT_EQ(::symlink((top + "/outside.bak").c_str(), os("link.bak").c_str()), 0);
    EXPECT_EQ(raised([] { open_backup_file("/DATA/link.bak", true); }), ERR_PATH_OUTSIDE);
    EXPECT_EQ(raised([] { open_backup_file("/DATA/../outside.bak", false); }), ERR_FILE_PATH);
    EXPECT_EQ(raised([] { create_backup_file("/NOPE/x.bak"); }), ERR_PATH_OUTSIDE);
    EXPECT_EQ(raised([] { create_backup_file("/CTLS/x.bak"); }), ERR_SERVER_FILE_PATH);
    // Nor is a container made through a link leading out.
    EXPECT_EQ(raised([] { create_backup_file("/DATA/link.bak"); }), ERR_PATH_OUTSIDE);
    // The refusal must come before the link's target is emptied.
    EXPECT_EQ(zvs::slurp(top + "/outside.bak"), "x");
}

}  // namespace
