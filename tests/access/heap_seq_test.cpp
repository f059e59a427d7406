// Sequence reservations in a real heap store: the stored row is advanced in
// place and logged, a rollback keeps the reservation, a mirror copy
// refuses, and replay from any state a crash leaves the page in restores
// the last reservation, so that no value is handed out twice.
#include <gtest/gtest.h>

#include "access/heap/heap_seq.h"
#include "access/store/store_blk.h"
#include "heap_util.h"

using namespace zv::access;

namespace {

template <class T>
std::string le(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// A sequence row: twelve columns, the six the cache reads at their numbers.
Vals seq_vals(int32_t cache, int64_t curr, int64_t step) {
    Vals f(12, Val{"col"});
    f[IS_CYCLE_FNO] = std::string(1, '\0');
    f[CACHE_VAL_FNO] = le(cache);
    f[CURR_VAL_FNO] = le(curr);
    f[MAX_VAL_FNO] = le(INT64_MAX);
    f[MIN_VAL_FNO] = le(int64_t{1});
    f[STEP_VAL_FNO] = le(step);
    return f;
}

std::vector<uint8_t> page_image(const Store* s, uint32_t b) {
    BuffGuard g;
    lock_store_page(g, s, b, BUF_LOCK_S);
    return std::vector<uint8_t>(g.page(), g.page() + blk_size());
}
void put_page(const Store* s, uint32_t b, const std::vector<uint8_t>& img) {
    BuffGuard g;
    lock_store_page(g, s, b, BUF_LOCK_X);
    std::memcpy(g.page(), img.data(), blk_size());
}

class HeapSeqTest : public HeapTest {
protected:
    HeapSeqTest() { g_access_up.update_seq_row = update_seq_row; }
    ~HeapSeqTest() override { g_access_up.update_seq_row = nullptr; }
    int64_t curr_val(uint64_t pos) {
        const Vals v = current(pos);
        int64_t x = 0;
        if (v.size() > CURR_VAL_FNO && v[CURR_VAL_FNO]) std::memcpy(&x, v[CURR_VAL_FNO]->data(), 8);
        return x;
    }
};

}  // namespace

TEST_F(HeapSeqTest, ReservationsSurviveRollbackAndReplayFromEveryCrashPoint) {
    begin_command(false);
    const uint64_t pos = insert(seq_vals(20, 1, 1));
    commit_trans();
    const uint32_t blk = row_pos_blk(pos);
    const uint16_t slot = static_cast<uint16_t>(row_pos_slot(pos));
    std::vector<std::vector<uint8_t>> states{page_image(heap, blk)};
    const size_t logged = records_of(X_SEQ_VAL).size();
    begin_command(false);
    std::vector<int64_t> firsts;
    for (int i = 0; i < 3; ++i) {
        int64_t first = 0;
        ASSERT_EQ(alloc_seq_cache(heap, blk, slot, &first), 0);
        firsts.push_back(first);
        states.push_back(page_image(heap, blk));
    }
    rollback_trans();
    EXPECT_EQ(firsts, (std::vector<int64_t>{1, 21, 41}));
    EXPECT_EQ(curr_val(pos), 61) << "a rollback keeps the reserved blocks";
    const std::vector<XRecord> all = records_of(X_SEQ_VAL);
    ASSERT_EQ(all.size(), logged + 3);
    const std::vector<XRecord> recs(all.begin() + static_cast<long>(logged), all.end());

    for (size_t k = 0; k < states.size(); ++k) {
        put_page(heap, blk, states[k]);
        heap->lsn = 1;
        for (const XRecord& r : recs) ASSERT_EQ(replay(r), 1);
        EXPECT_EQ(page_image(heap, blk), states.back()) << "crash after " << k << " reservations";
    }
    begin_command(false);
    int64_t next = 0;
    ASSERT_EQ(alloc_seq_cache(heap, blk, slot, &next), 0);
    EXPECT_EQ(next, 61) << "after the restart the next block follows the last one handed out";
    put_store_state(heap, STA_MIRROR);
    EXPECT_EQ(alloc_seq_cache(heap, blk, slot, &next), SEQ_NOT_PRIMARY);
    put_store_state(heap, STA_PRIMARY);
    commit_trans();
    EXPECT_EQ(curr_val(pos), 81) << "the mirror's refusal changed nothing";
}
