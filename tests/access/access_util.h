// Fixture of the tablespace-change tests: an installation folder with a
// loaded control file and log files recorded, an empty tablespace registry,
// the replay functions registered (block images too), and every log record
// placed kept in records (the log writer's place), so that tests can replay
// them.
#pragma once

#include <vector>

#include "access/space/space_change.h"
#include "access/space/space_xlog.h"
#include "storage/ctl/ctl.h"
#include "storage/file/file_fault.h"
#include "storage/page/blk.h"
#include "storage/page/blk_sum.h"
#include "storage/storage_util.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog_put.h"
#include "txn/log/xlog_type.h"

using namespace zv::access;

using XRecord = std::vector<uint8_t>;

inline std::vector<XRecord>& placed_records() {
    static std::vector<XRecord> recs;
    return recs;
}

// A data file of a tablespace change: size and max_size in bytes (-1: no
// limit), grown by step.
inline TFile tfile(const char* path, int64_t size, int64_t max_size, int64_t step = 64 * MB) {
    return TFile{path, max_size, size, step};
}

class AccessTest : public StorageTest {
protected:
    AccessTest() {
        init_space_mgr();
        init_ctl_mgr();
        load_ctl();
        set_xlog_info({"/REDO/REDO1.LOG", "/REDO/REDO2.LOG"}, 100 * MB);
        init_space_xlog();
        // Bitmap changes log block images.
        init_xlog_image();
        placed_records().clear();
        set_xlog_put([](const void* rec, uint16_t len) -> uint64_t {
            auto* p = static_cast<const uint8_t*>(rec);
            placed_records().emplace_back(p, p + len);
            return placed_records().size();
        });
    }
    ~AccessTest() override {
        set_xlog_put(nullptr);
        close_all_space();
    }

    // The records of one type placed so far.
    static std::vector<XRecord> records_of(uint8_t type) {
        std::vector<XRecord> out;
        for (const XRecord& r : placed_records())
            if (xlog_rec_type(r.data()) == type) out.push_back(r);
        return out;
    }
    static int replay(const XRecord& r) { return redo_xlog_rec(r.data(), static_cast<uint32_t>(r.size())); }

    // Bytes of block blk of a tablespace.
    static std::vector<uint8_t> block(const Tablespace* s, uint32_t blk) {
        std::vector<uint8_t> b(blk_size());
        EXPECT_EQ(read_blk(s, blk, b.data(), blk_size()), 1);
        return b;
    }
    std::string os(const std::string& db_path) const { return top + "/ZHOME" + db_path; }

    // Leaves block blk of s on disk as a crash leaves a write of now over
    // was: was written whole, then now torn just past the first byte in
    // which they differ, checksums counted as the write sets them. The log
    // is flushed first, as the failing writes would stop it.
    void write_torn(const Tablespace* s, uint32_t blk, std::vector<uint8_t> was, std::vector<uint8_t> now) {
        for (std::vector<uint8_t>* v : {&was, &now}) blk_sum_set(v->data(), blk_size(), space_blk_sum(s, blk));
        uint64_t cut = 1;
        while (cut < blk_size() && now[cut - 1] == was[cut - 1]) ++cut;
        ASSERT_LT(cut, blk_size()) << "the block changed";
        flush_redo_log(0);
        write_blk(s, blk, was.data(), blk_size());
        FaultScope fault(FaultPlan{FaultKind::torn_write, FileCall::write, 1, EIO, cut, true, nullptr});
        EXPECT_NE(raised([&] { write_blk(s, blk, now.data(), blk_size()); }), -1);
        EXPECT_TRUE(fault_fired());
    }
};
