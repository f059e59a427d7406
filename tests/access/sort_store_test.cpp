// A sort that outgrows its work memory spills its runs to temporary files
// whose stores come from the real store directory, as in the server: the
// rows come back in order, every run file's store is made in the temporary
// tablespace and freed with the sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "access/row/row_fmt.h"
#include "access/sort/sort.h"
#include "access/store_util.h"
#include "runtime/sga.h"
#include "storage/temp/vfile.h"

using namespace zv::access;

namespace {

// The stores the temporary files made, by the real directory.
std::set<uint32_t>& made_stores() {
    static std::set<uint32_t> s;
    return s;
}
bool note_temp_store(uint32_t prev, TempStore* made) {
    if (!create_temp_store(prev, made)) return false;
    made_stores().insert(made->no);
    return true;
}

int cmp_key_bytes(const void* a, int al, const void* b, int bl) {
    const int r = std::memcmp(a, b, static_cast<size_t>(std::min(al, bl)));
    return r ? (r < 0 ? -1 : 1) : (al < bl ? -1 : al > bl);
}

std::vector<uint8_t> pack(const std::string& key, const std::string& pad) {
    ZVVar cells[2] = {};
    SetStrVar(&cells[0], key.data(), static_cast<uint32_t>(key.size()));
    SetStrVar(&cells[1], pad.data(), static_cast<uint32_t>(pad.size()));
    uint32_t len;
    const uint8_t* s = make_srow(cells, 2, &len);
    return std::vector<uint8_t>(s, s + len);
}

std::string key_of(const uint8_t* row) {
    uint32_t len;
    const uint8_t* p = srow_field(row, 0, &len);
    return std::string(reinterpret_cast<const char*>(p), len);
}

class SortStoreTest : public StoreSpaceTest {
protected:
    SortStoreTest() {
        made_stores().clear();
        g_storage_up.create_temp_store = note_temp_store;
        g_storage_up.drop_temp_chain = drop_stores;
        init_sga_mgr(0, 1);
    }
    ~SortStoreTest() override {
        g_storage_up.create_temp_store = nullptr;
        g_storage_up.drop_temp_chain = nullptr;
        init_sga_mgr(0, 0);
    }
};

}  // namespace

TEST_F(SortStoreTest, ASpillingSortRunsOnStoresOfTheTemporarySpace) {
    std::vector<CmpItem> keys = {{nullptr, 0, 1, 30, cmp_key_bytes}};
    std::mt19937 rnd(11);
    std::vector<std::string> model;
    const uint32_t free_units = temp->free_units;
    Sort* s = create_sort(curr_mem(), SORT_SROW);
    s->keys = keys.data();
    for (int i = 0; i < 20000; ++i) {
        model.push_back(std::to_string(rnd() % 100000));
        sort_add_srow(s, pack(model.back(), std::string(150, 'p')).data());
    }
    ASSERT_TRUE(s->flags & SORT_SPILLED);
    ASSERT_FALSE(made_stores().empty());
    for (uint32_t no : made_stores()) {
        Store* st = get_store(no);
        ASSERT_NE(st, nullptr) << no;
        EXPECT_EQ(store_type(st), STO_TEMP_FILE);
        EXPECT_EQ(st->space_id, TEMP_SPACE_ID);
    }
    do_sort(s);
    std::sort(model.begin(), model.end());
    std::vector<std::string> got;
    sort_begin(s);
    while (const uint8_t* row = sort_next_row(s)) got.push_back(key_of(row));
    EXPECT_TRUE(got == model);
    delete_sort(s);
    // Freed with the sort: the records are free, the units back.
    for (uint32_t no : made_stores()) {
        Store st{};
        get_store(no, st);
        EXPECT_EQ(store_state(&st), STA_FREE) << "store " << no;
        EXPECT_EQ(st.blk_num, 0u) << "store " << no;
    }
    EXPECT_EQ(temp->free_units, free_units);
}
