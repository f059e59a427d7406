// Helpers of the storage tests: a fixture with a thread record and a fresh
// folder laid out like an installation (bin/, SETUP/mount.ini, ZHOME/...)
// whose database paths /DATA, /TEMP and /CTLS the mount table maps, and a
// catcher of raised rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/error.h"
#include "runtime/setup.h"
#include "storage/file/mount.h"
#include "test_files.h"
#include "test_thd.h"

using namespace zv::storage;

namespace zvs {

using zvt::exists;
using zvt::slurp;
using zvt::spit;

inline int64_t size_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Bytes the file system has really allocated to the file.
inline int64_t allocated_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
}

}  // namespace zvs

class StorageTest : public ::testing::Test {
protected:
    TestThd t;
    zvt::TempDir dir{"zv_storage_"};
    std::string top = dir.path.empty() ? "/nonexistent" : dir.path;  // the installation folder
    // The block size of the fixture's files; a suite may set another in its
    // SetUpTestSuite and put 8192 back in its TearDownTestSuite.
    static inline int32_t fixture_blk_size = 8192;

    StorageTest() {
        for (const char* sub : {"/bin", "/SETUP", "/ZHOME", "/ZHOME/DATA", "/ZHOME/TEMP", "/ZHOME/CTLS", "/ZHOME/REDO"})
            ::mkdir((top + sub).c_str(), 0700);
        zvs::spit(top + "/SETUP/mount.ini", "/DATA " + top + "/ZHOME/DATA\n/TEMP " + top + "/ZHOME/TEMP\n/CTLS " + top +
                                                "/ZHOME/CTLS\n/REDO " + top + "/ZHOME/REDO\n");
        std::string why;
        EXPECT_TRUE(load_mount_info((top + "/bin").c_str(), &why)) << why;
        g_data_block_size = fixture_blk_size;
    }

    ~StorageTest() override {
        g_data_block_size = 8192;
        if (!dir.remove()) ADD_FAILURE() << "cannot remove " << top;
    }

    std::string data_dir() const { return top + "/ZHOME/DATA"; }

    // Runs f; the row it raised, or -1 when it raised nothing.
    template <class F>
    int raised(F f) {
        return raised_row(f);
    }
    std::string err_text() const { return t.thd.err.text; }
};
