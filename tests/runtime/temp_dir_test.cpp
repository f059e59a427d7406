// The tests' temporary folders: gone with their object, and a folder whose
// process ended without unwinding is gone once another one is made.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "test_files.h"

namespace {

constexpr const char* PREFIX = "zv_tempdir_test_";

}  // namespace

TEST(TempDirTest, RemovedWithItsContentWhenItGoes) {
    std::string path;
    {
        zvt::TempDir d(PREFIX);
        path = d.path;
        ASSERT_TRUE(zvt::exists(path));
        ASSERT_EQ(::mkdir((path + "/sub").c_str(), 0700), 0);
        zvt::spit(path + "/sub/file", "x");
    }
    EXPECT_FALSE(zvt::exists(path));
}

TEST(TempDirTest, AFolderOfAProcessThatDiedIsSweptByTheNext) {
    int pipe_fd[2];
    ASSERT_EQ(::pipe(pipe_fd), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        zvt::TempDir d(PREFIX);
        const std::string p = d.path + "\n";
        if (::write(pipe_fd[1], p.data(), p.size()) != static_cast<ssize_t>(p.size())) ::_exit(2);
        ::_exit(0);  // as a fatal stop: no destructor runs
    }
    ::close(pipe_fd[1]);
    std::string left;
    char c;
    while (::read(pipe_fd[0], &c, 1) == 1 && c != '\n') left += c;
    ::close(pipe_fd[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_FALSE(left.empty());
    ASSERT_TRUE(zvt::exists(left)) << "the child left its folder";
    zvt::TempDir next(PREFIX);
    EXPECT_FALSE(zvt::exists(left));
    EXPECT_TRUE(zvt::exists(next.path));
}
