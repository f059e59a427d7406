// The file layer under injected faults: transfers loop over short and
// interrupted calls, failures are reported, a torn write leaves exactly its
// first bytes, a full disk shows, renames never replace, and a whole-file
// rewrite survives a crash at every call; plans swap under running I/O.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>

#include "storage/file/file_fault.h"
#include "storage/file/file_io.h"
#include "storage_util.h"

using namespace zv::storage;

namespace {

class FileIo : public StorageTest {
protected:
    std::string path(const char* name) const { return data_dir() + "/" + name; }

    int open_new(const char* name) { return file_open(path(name).c_str(), O_RDWR | O_CREAT | O_NOATIME); }
};

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

}  // namespace

TEST_F(FileIo, TransfersContinueOverShortAndInterruptedCalls) {
    const std::string data = pattern(10000);
    struct Case {
        FileCall call;
        FaultKind kind;
        int err;
    } cases[] = {
        {FileCall::write, FaultKind::short_io, 0},
        {FileCall::write, FaultKind::error, EINTR},
        {FileCall::read, FaultKind::short_io, 0},
        {FileCall::read, FaultKind::error, EINTR},
    };
    for (const Case& c : cases) {
        int fd = open_new("loop");
        ASSERT_GE(fd, 0);
        std::string back(data.size(), '\0');
        {
            FaultScope fs({c.kind, c.call, 1, c.err, 100});
            ASSERT_EQ(file_write_at(fd, data.data(), data.size(), 4096), 0);
            ASSERT_EQ(file_read_at(fd, back.data(), back.size(), 4096), static_cast<ssize_t>(data.size()));
            EXPECT_TRUE(fault_fired());
            EXPECT_GE(fault_calls(c.call), 2u);  // the short or interrupted call and the rest
        }
        EXPECT_EQ(back, data);
        file_close(fd);
        ASSERT_EQ(file_unlink(path("loop").c_str()), 0);
    }
}

TEST_F(FileIo, FailuresAreReportedNotSwallowed) {
    const std::string data = pattern(8192);
    int fd = open_new("fail");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(file_write_at(fd, data.data(), data.size(), 0), 0);
    struct Case {
        FileCall call;
        int err;
        int (*run)(int fd, const std::string& data);
    } cases[] = {
        {FileCall::write, EIO, [](int f, const std::string& d) { return file_write_at(f, d.data(), d.size(), 0); }},
        {FileCall::read, EIO,
         [](int f, const std::string& d) {
             std::string b(d.size(), '\0');
             return static_cast<int>(file_read_at(f, b.data(), b.size(), 0));
         }},
        {FileCall::datasync, EIO, [](int f, const std::string&) { return file_datasync(f); }},
        {FileCall::sync, EIO, [](int f, const std::string&) { return file_sync(f); }},
        {FileCall::truncate, EIO, [](int f, const std::string&) { return file_truncate(f, 100); }},
        {FileCall::allocate, ENOSPC, [](int f, const std::string&) { return file_allocate(f, 0, 1 << 20); }},
    };
    for (const Case& c : cases) {
        FaultScope fs({FaultKind::error, c.call, 1, c.err});
        errno = 0;
        EXPECT_EQ(c.run(fd, data), -1) << static_cast<int>(c.call);
        EXPECT_EQ(errno, c.err) << static_cast<int>(c.call);
    }
    // Nothing of the failed calls changed the file.
    EXPECT_EQ(file_size(fd), 8192);
    file_close(fd);
    EXPECT_EQ(zvs::slurp(path("fail")), data);
}

TEST_F(FileIo, TornWriteLeavesItsFirstBytesAndKillsLaterCalls) {
    const std::string old_bytes(8192, 'o'), new_bytes(8192, 'n');
    int fd = open_new("torn");
    ASSERT_EQ(file_write_at(fd, old_bytes.data(), old_bytes.size(), 0), 0);
    {
        FaultScope fs({FaultKind::torn_write, FileCall::write, 1, EIO, 1000});
        EXPECT_EQ(file_write_at(fd, new_bytes.data(), new_bytes.size(), 0), -1);
        // The process "died": nothing after the tear reaches the file.
        EXPECT_EQ(file_write_at(fd, new_bytes.data(), new_bytes.size(), 0), -1);
        EXPECT_EQ(file_datasync(fd), -1);
    }
    file_close(fd);
    EXPECT_EQ(zvs::slurp(path("torn")), std::string(1000, 'n') + std::string(7192, 'o'));
}

TEST_F(FileIo, FullDiskShowsAtTheLimit) {
    int fd = open_new("full");
    const std::string data = pattern(3000);
    {
        FaultScope fs({FaultKind::no_space, FileCall::write, 0, 0, 5000});
        EXPECT_EQ(file_write_at(fd, data.data(), data.size(), 0), 0);
        errno = 0;
        EXPECT_EQ(file_write_at(fd, data.data(), data.size(), 3000), -1);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(file_allocate(fd, 0, 1 << 20), -1);
        EXPECT_EQ(errno, ENOSPC);
    }
    // The write that crossed the limit put in what fitted.
    EXPECT_EQ(file_size(fd), 5000);
    file_close(fd);
}

TEST_F(FileIo, RenameNeverReplacesAnExistingFile) {
    zvs::spit(path("a"), "first");
    zvs::spit(path("b"), "second");
    errno = 0;
    EXPECT_EQ(file_rename(path("a").c_str(), path("b").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(zvs::slurp(path("a")), "first");
    EXPECT_EQ(zvs::slurp(path("b")), "second");
    EXPECT_EQ(file_rename(path("a").c_str(), path("c").c_str()), 0);
    EXPECT_EQ(zvs::slurp(path("c")), "first");
}

TEST_F(FileIo, WholeFileRewriteSurvivesACrashAtEveryCall) {
    const std::string p = path("whole");
    const std::string old_text = pattern(5000), new_text(6000, 'N');
    ASSERT_EQ(file_write_whole(p.c_str(), old_text.data(), old_text.size()), 0);
    uint32_t calls;
    {
        FaultScope fs({FaultKind::error, FileCall::any, 0});
        ASSERT_EQ(file_write_whole(p.c_str(), new_text.data(), new_text.size()), 0);
        calls = fault_calls(FileCall::any);
        ASSERT_EQ(file_write_whole(p.c_str(), old_text.data(), old_text.size()), 0);
    }
    ASSERT_GE(calls, 6u);  // open, write, sync, close, rename, directory sync
    for (uint32_t n = 1; n <= calls; ++n) {
        ASSERT_EQ(zvs::slurp(p), old_text);
        {
            FaultScope fs({FaultKind::torn_write, FileCall::any, n, EIO, 777});
            file_write_whole(p.c_str(), new_text.data(), new_text.size());
        }
        std::string now = zvs::slurp(p);
        EXPECT_TRUE(now == old_text || now == new_text) << "crash at call " << n;
        // Put the old text back for the next crash point.
        ASSERT_EQ(file_write_whole(p.c_str(), old_text.data(), old_text.size()), 0);
    }
}

// Fault plans start and stop while another thread writes (as the log
// writer does in the fault tests): every write goes through one table and
// succeeds, and the counting plans see some of them.
TEST_F(FileIo, PlansSwapWhileAnotherThreadWrites) {
    const int fd = open_new("busy");
    ASSERT_GE(fd, 0);
    const std::string data = pattern(512);
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    std::thread writer([&] {
        for (off_t off = 0; !stop.load(); off = (off + 512) % (64 * 512))
            if (file_write_at(fd, data.data(), data.size(), off) != 0) failed.fetch_add(1);
    });
    uint32_t counted = 0;
    for (int i = 0; i < 200; ++i) {
        FaultScope fs({FaultKind::error, FileCall::write, 0});
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        counted += fault_calls(FileCall::write);
    }
    stop = true;
    writer.join();
    file_close(fd);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GT(counted, 0u);
}
