// The packed argument block of a job: the bytes a setter writes, blocks
// read back whole, and the blocks and values that do not fit refused or
// read as no arguments at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "services/job/job_args.h"

using namespace zv::services;

namespace {

std::string i8_bytes(int64_t v) {
    std::string b(8, '\0');
    std::memcpy(b.data(), &v, 8);
    return b;
}

TEST(JobArgs, PackedInPositionOrderAndReadBack) {
    std::vector<JobParam> slots(JOB_ARG_SLOTS);
    // The second parameter, a BIGINT, set to 7.
    slots[1] = JobParam{6, i8_bytes(7)};
    std::string block;
    ASSERT_TRUE(pack_job_params(2, slots.data(), &block));
    EXPECT_EQ(block, std::string("\x01\x01\x06\x08", 4) + i8_bytes(7));
    // The first set afterwards comes before it; a NULL one has no bytes.
    slots[0] = JobParam{30, "ab"};
    slots[5] = JobParam{5, ""};
    ASSERT_TRUE(pack_job_params(6, slots.data(), &block));
    EXPECT_EQ(block, std::string("\x03\x00\x1e\x02", 4) + "ab" + std::string("\x01\x06\x08", 3) + i8_bytes(7) +
                         std::string("\x05\x05\x00", 3));
    std::vector<JobParam> back(JOB_ARG_SLOTS);
    ASSERT_TRUE(unpack_job_params0(back.data(), block));
    EXPECT_EQ(back[0].type_id, 30);
    EXPECT_EQ(back[0].bytes, "ab");
    EXPECT_EQ(back[1].bytes, i8_bytes(7));
    EXPECT_EQ(back[5].type_id, 5);
    EXPECT_TRUE(back[5].bytes.empty());
    EXPECT_EQ(back[2].type_id, 0) << "an unset slot stays unset";
    // Only the first count slots are packed.
    ASSERT_TRUE(pack_job_params(1, slots.data(), &block));
    EXPECT_EQ(block, std::string("\x01\x00\x1e\x02" "ab", 6));
    // An empty block is read whole; a missing one is no block.
    EXPECT_TRUE(unpack_job_params0(back.data(), std::string(1, '\0')));
    EXPECT_FALSE(unpack_job_params0(back.data(), ""));
}

TEST(JobArgs, WhatDoesNotFitIsRefusedAndBadBlocksReadAsNone) {
    std::vector<JobParam> slots(JOB_ARG_SLOTS);
    std::string block = "kept";
    slots[0] = JobParam{30, std::string(JOB_ARG_VALUE_MAX + 1, 'x')};
    EXPECT_FALSE(pack_job_params(1, slots.data(), &block)) << "a value over 127 bytes";
    slots[0].bytes.resize(JOB_ARG_VALUE_MAX);
    ASSERT_TRUE(pack_job_params(1, slots.data(), &block));
    for (int i = 1; i < 4; ++i) slots[i] = JobParam{30, std::string(JOB_ARG_VALUE_MAX, 'y')};
    EXPECT_FALSE(pack_job_params(4, slots.data(), &block)) << "a block over 512 bytes";
    EXPECT_EQ(block.size(), 1 + 3 + JOB_ARG_VALUE_MAX) << "a refused block leaves the old one";

    const std::string good = std::string("\x01\x02\x05\x04", 4) + std::string(4, '\x07');
    const std::string bad[] = {
        std::string("\x02\x02\x05\x04", 4) + std::string(4, '\x07'),  // one entry short
        std::string("\x01\x02\x05\x05", 4) + std::string(4, '\x07'),  // the value runs past the end
        std::string("\x01\x64\x05\x04", 4) + std::string(4, '\x07'),  // position 100
        std::string("\x01\x02\x05\x80", 4) + std::string(128, '\x07'), // a value over 127 bytes
        std::string("\x01\x02", 2),                                     // a cut header
    };
    std::vector<JobParam> back(JOB_ARG_SLOTS);
    ASSERT_TRUE(unpack_job_params0(back.data(), good));
    EXPECT_EQ(back[2].bytes, std::string(4, '\x07'));
    for (const std::string& b : bad) {
        back[2] = JobParam{5, "old"};
        EXPECT_FALSE(unpack_job_params0(back.data(), b)) << testing::PrintToString(b);
        EXPECT_EQ(back[2].type_id, 0) << "a malformed block leaves every slot empty";
    }
}

}  // namespace
