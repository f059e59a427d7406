// The start-up work on the store directory: the chain check on a healthy
// directory and on directories damaged in each chain (each rebuilt with the
// members it must have), the counters recounted, store 3 made when
// missing, and the stores the last run left behind dropped.
#include <gtest/gtest.h>

#include <set>

#include "storage/space/space_fmt.h"
#include "store_util.h"

using namespace zv::access;

namespace {

using Members = std::set<uint32_t>;

class StoreCheck : public StoreSpaceTest {
protected:
    // The members of a chain, up to the first repeated one.
    static Members chain(uint32_t head) {
        Members out;
        for (uint32_t no = dir(head).next_no; no != 0 && out.insert(no).second;) no = dir(no).next_no;
        return out;
    }
    static std::string checked() {
        testing::internal::CaptureStdout();
        check_stores();
        return testing::internal::GetCapturedStdout();
    }
    static std::string lines(const char* delay, const char* dropped, const char* free) {
        return std::string("Check delay drop store queue...") + delay + "Check droped store queue..." + dropped +
               "Check free store queue..." + free;
    }
};

constexpr const char* OK = "ok.\r\n";
constexpr const char* REPAIRED = "error!   repaired.\r\n";

}  // namespace

TEST_F(StoreCheck, NewDirectoryGetsStoreThree) {
    EXPECT_EQ(get_store(STO_FIRST), nullptr);
    EXPECT_EQ(checked(), lines(OK, OK, OK));
    Store* s = get_store(STO_FIRST);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->blk_num, 64 * MB / blk_size());
    EXPECT_EQ(s->gsto_no, 0u);
    EXPECT_EQ(store_type(s), STO_DATA);
    EXPECT_EQ(store_state(s), STA_PRIMARY);
    // A whole bitmap byte: the data space grew for it.
    EXPECT_EQ(s->chunk_no, 8u);
    EXPECT_EQ(checked(), lines(OK, OK, OK));
}

TEST_F(StoreCheck, DamagedChainsAreRebuilt) {
    // Store 3 primary of global store 5, 4 queued, 5 dropped, 6 a mirror.
    for (uint32_t g : {5, 6, 7, 8}) create_store(g, 8 * MB, STO_DATA, g == 8 ? STA_MIRROR : STA_PRIMARY);
    delay_drop_store(4);
    drop_store(5);
    set_store_counts(40, 40);
    EXPECT_EQ(checked(), lines(OK, OK, OK));
    EXPECT_EQ(get_store_num(), 3u);
    EXPECT_EQ(get_major_num(), 1u);
    const Members queued = chain(STO_DELAY_HEAD), dropped = chain(STO_DROPPED_HEAD);
    EXPECT_EQ(queued, Members{4});
    EXPECT_EQ(dropped, Members{5});

    auto set_next = [](uint32_t no, uint32_t next) {
        Store s = dir(no);
        s.next_no = next;
        put_dir(s);
    };
    // Two rounds, each damaging all three chains in its own way.
    struct Case {
        const char* what;
        std::function<void()> damage;
    } rounds[][3] = {
        {{"queue head names a free record", [&] { set_next(STO_DELAY_HEAD, 50); }},
         {"dropped chain loops", [&] { set_next(5, 5); }},
         {"free chain skips a record", [&] { set_next(STO_FREE_HEAD, dir(dir(STO_FREE_HEAD).next_no).next_no); }}},
        {{"queue tail wrong",
          [&] {
              Store q = dir(STO_DELAY_HEAD);
              q.prev_no = 3;
              put_dir(q);
          }},
         {"dropped chain lost", [&] { set_next(STO_DROPPED_HEAD, 0); }},
         {"free chain names a store in use", [&] { set_next(STO_FREE_HEAD, 6); }}},
    };
    for (const auto& round : rounds) {
        for (const Case& c : round) c.damage();
        EXPECT_EQ(checked(), lines(REPAIRED, REPAIRED, REPAIRED)) << round[0].what;
        EXPECT_EQ(chain(STO_DELAY_HEAD), queued) << round[0].what;
        EXPECT_EQ(dir(STO_DELAY_HEAD).prev_no, 4u) << round[0].what;
        EXPECT_EQ(chain(STO_DROPPED_HEAD), dropped) << round[1].what;
        for (uint32_t no : {3u, 6u}) {
            Store r;
            get_store(no, r);
            EXPECT_EQ(store_state(&r), no == 3 ? STA_PRIMARY : STA_MIRROR) << no;
        }
    }
    // A check after the repairs finds every free record in the free chain,
    // which hands out records again.
    EXPECT_EQ(checked(), lines(OK, OK, OK));
    Store* s = create_store(0, 8 * MB, STO_DATA, STA_PRIMARY);
    EXPECT_GE(s->store_no, 7u);
    EXPECT_EQ(checked(), lines(OK, OK, OK));
}

namespace {
bool used_unless_nine(const Store* s) { return s->gsto_no != 9; }
}  // namespace

TEST_F(StoreCheck, LeftoverStoresAreDroppedAndFreed) {
    struct Made {
        uint32_t gsto;
        int type;
        bool stays;
    } made[] = {
        {0, STO_DATA, true},         // a node-local data store
        {0, STO_TEMP_TABLE, false},  // temporary stores of the last run
        {0, STO_TEMP_FILE, false},   {7, STO_DATA, true},  // a copy its master confirms
        {9, STO_DATA, false},        // a copy its master no longer lists
        {8, STO_DATA, false},        // queued before the restart
    };
    std::vector<uint32_t> nos;
    for (const Made& m : made) nos.push_back(create_store(m.gsto, 8 * MB, m.type, STA_PRIMARY)->store_no);
    delay_drop_store(nos.back());
    init_store_mgr();  // a restart
    drop_noused_stores(used_unless_nine);
    const Members free_recs = chain(STO_FREE_HEAD);
    for (size_t i = 0; i < nos.size(); ++i) {
        EXPECT_EQ(get_store(nos[i]) != nullptr, made[i].stays) << i;
        EXPECT_EQ(free_recs.count(nos[i]) == 1, !made[i].stays) << i;
    }
    EXPECT_TRUE(chain(STO_DELAY_HEAD).empty());
    EXPECT_TRUE(chain(STO_DROPPED_HEAD).empty());
}
