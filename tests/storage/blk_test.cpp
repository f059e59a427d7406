// Slotted pages: random operation sequences against a simple model at every
// block size, the edge cases of the layout, the refusals (each leaving the
// page unchanged), the consistency check and the page key hook.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "runtime/upcall.h"
#include "storage/page/blk.h"
#include "storage_util.h"

using namespace zv::storage;

namespace {

using Page = std::vector<uint8_t>;

// The model: per slot the tuple's bytes, or nothing for a free entry.
using Model = std::vector<std::optional<std::string>>;

class Blk : public StorageTest {
protected:
    Page page;

    void fresh(uint32_t size) {
        g_data_block_size = static_cast<int32_t>(size);
        page.assign(size, 0xEE);
        blk_init(page.data(), 1);
    }
    uint8_t* p() { return page.data(); }

    // Every invariant of the layout, and agreement with the model.
    void expect_matches(const Model& m, const std::string& where) {
        const uint32_t size = blk_size();
        ASSERT_EQ(blk_slot_count(p()), m.size()) << where;
        uint32_t used = 0;
        for (uint32_t i = 0; i < m.size(); ++i) {
            uint32_t len = 0;
            const uint8_t* t = blk_tup(p(), i, &len);
            ASSERT_EQ(t != nullptr, m[i].has_value()) << where << " slot " << i;
            if (!t) continue;
            ASSERT_EQ(std::string(reinterpret_cast<const char*>(t), len), *m[i]) << where << " slot " << i;
            used += len;
        }
        ASSERT_EQ(blk_free_bytes(p()), size - BLK_HDR_SIZE - 4 * m.size() - used) << where;
        for (uint32_t i = blk_tup_end(p()); i < size - 4 * m.size(); ++i) ASSERT_EQ(page[i], 0) << where << " gap " << i;
        std::vector<uint8_t> copy = page;
        ASSERT_EQ(check_block(1, 2, 3, copy.data()), 0) << where;
    }
};

std::string bytes_of(std::mt19937& rng, int len) {
    std::string s(static_cast<size_t>(len), '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// What the page's owner does when it reclaims space: chains the free
// entries, lowest first.
void chain_free_entries(uint8_t* page) {
    uint32_t n = blk_slot_count(page), next = 0;
    for (uint32_t i = n; i-- > 0;)
        if (blk_slot(page, i) & SLOT_FREE) {
            blk_set_slot(page, i, SLOT_FREE | next);
            next = i + 1;
        }
    blk_put16(page, BLK_FREE_HEAD, static_cast<uint16_t>(next));
}

}  // namespace

TEST_F(Blk, RandomOperationsAgreeWithTheModel) {
    for (uint32_t size : {2048u, 4096u, 8192u, 16384u, 32768u}) {
        std::mt19937 rng(size);
        fresh(size);
        Model m;
        for (int step = 0; step < 1200; ++step) {
            const std::string where = std::to_string(size) + " step " + std::to_string(step);
            int room = static_cast<int>(blk_free_bytes(p())) - 4;
            int len = static_cast<int>(rng() % (size / 16));
            std::string data = bytes_of(rng, len);
            int live = 0;
            for (auto& t : m) live += t.has_value();
            switch (rng() % 7) {
            case 0: {  // insert, reusing the chain when there is one
                if (len > room) {
                    EXPECT_EQ(raised([&] { blk_insert_tup(p(), data.data(), len); }), ERR_ROW_SIZE) << where;
                    break;
                }
                uint32_t head = blk_get16(p(), BLK_FREE_HEAD);
                int n = blk_insert_tup(p(), data.data(), len);
                if (head) {
                    ASSERT_EQ(n, static_cast<int>(head) - 1) << where;
                    m[static_cast<size_t>(n)] = data;
                } else {
                    ASSERT_EQ(n, static_cast<int>(m.size())) << where;
                    m.push_back(data);
                }
                break;
            }
            case 1:  // insert as entry n, moving the others up (index pages keep no chain)
                blk_put16(p(), BLK_FREE_HEAD, 0);
                if (len <= room) {
                    int n = static_cast<int>(rng() % (m.size() + 1));
                    ASSERT_EQ(blk_insert_nth_tup_i(p(), n, data.data(), len), static_cast<int>(m.size())) << where;
                    m.insert(m.begin() + n, data);
                }
                break;
            case 2:  // replace a live tuple
                if (live) {
                    size_t n;
                    do n = rng() % m.size();
                    while (!m[n]);
                    int grow = len - static_cast<int>(m[n]->size());
                    if (grow > static_cast<int>(blk_free_bytes(p()))) {
                        EXPECT_EQ(raised([&] { blk_replace_nth_tup(p(), static_cast<int>(n), data.data(), len); }),
                                  ERR_REP_TUP_SIZE);
                    } else {
                        blk_replace_nth_tup(p(), static_cast<int>(n), data.data(), len);
                        m[n] = data;
                    }
                }
                break;
            case 3:  // delete, keeping the entry
                if (!m.empty()) {
                    size_t n = rng() % m.size();
                    blk_delete_nth_tup(p(), static_cast<int>(n));
                    m[n].reset();
                }
                break;
            case 4:  // delete with the entry
                blk_put16(p(), BLK_FREE_HEAD, 0);
                if (!m.empty()) {
                    size_t n = rng() % m.size();
                    blk_delete_nth_tup_i(p(), static_cast<int>(n));
                    m.erase(m.begin() + static_cast<long>(n));
                }
                break;
            case 5:  // the owner reclaims: the free entries form the chain
                chain_free_entries(p());
                break;
            case 6:  // a logged insert replayed into a free entry
                for (size_t n = 0; n < m.size(); ++n)
                    if (!m[n] && len <= room) {
                        ASSERT_EQ(blk_insert_nth_tup(p(), static_cast<int>(n), data.data(), len),
                                  static_cast<int>(n));
                        EXPECT_EQ(blk_get16(p(), BLK_FREE_HEAD), 0) << where;
                        m[n] = data;
                        break;
                    }
                break;
            }
            expect_matches(m, where);
        }
    }
}

TEST_F(Blk, EdgeCasesOfTheLayout) {
    fresh(8192);
    // A fresh page.
    EXPECT_EQ(blk_free_bytes(p()), 8192u - 20);
    EXPECT_EQ(blk_get16(p(), BLK_LINK), BLK_NO_LINK);
    EXPECT_EQ(check_block(0, 0, 0, p()), 0);
    // An insert of exactly free bytes - 4 appends and leaves 0.
    std::string big(8192 - 24, 'x');
    EXPECT_EQ(blk_insert_tup(p(), big.data(), static_cast<int>(big.size())), 0);
    EXPECT_EQ(blk_free_bytes(p()), 0u);

    // The chain of the example: entries 3 and 7, head 4.
    fresh(8192);
    for (int i = 0; i < 9; ++i) blk_insert_tup(p(), "abcd", 4);
    blk_delete_nth_tup(p(), 3);
    blk_delete_nth_tup(p(), 7);
    blk_set_slot(p(), 3, SLOT_FREE | 8);
    blk_set_slot(p(), 7, SLOT_FREE);
    blk_put16(p(), BLK_FREE_HEAD, 4);
    EXPECT_EQ(blk_insert_tup(p(), "r1", 2), 3);
    EXPECT_EQ(blk_insert_tup(p(), "r2", 2), 7);
    EXPECT_EQ(blk_insert_tup(p(), "r3", 2), 9);
    // Reusing an entry costs only the bytes: an insert of free bytes - 4
    // into a reused entry leaves 4.
    blk_delete_nth_tup(p(), 0);
    blk_set_slot(p(), 0, SLOT_FREE);
    blk_put16(p(), BLK_FREE_HEAD, 1);
    std::string fill(blk_free_bytes(p()) - 4, 'f');
    EXPECT_EQ(blk_insert_tup(p(), fill.data(), static_cast<int>(fill.size())), 0);
    EXPECT_EQ(blk_free_bytes(p()), 4u);

    // Replacing by a shorter tuple zeroes exactly the vacated bytes and
    // leaves chain links untouched even when they exceed its offset.
    fresh(8192);
    blk_insert_tup(p(), "0123456789", 10);
    blk_insert_tup(p(), "tail", 4);
    blk_insert_tup(p(), "gone", 4);
    blk_delete_nth_tup(p(), 2);
    blk_set_slot(p(), 2, SLOT_FREE | 30);  // a link value above the first tuple's offset
    blk_replace_nth_tup(p(), 0, "abc", 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p()) + 20, 11), std::string("abctail") + std::string(4, '\0'));
    EXPECT_EQ(blk_slot(p(), 2), SLOT_FREE | 30);

    // Deleting the last tuple of the area moves nothing and zeroes it.
    blk_delete_nth_tup(p(), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p()) + 20, 7), std::string("abc") + std::string(4, '\0'));
    EXPECT_EQ(blk_slot_count(p()), 3u);
    blk_delete_nth_tup_i(p(), 1);
    EXPECT_EQ(blk_slot_count(p()), 2u);

    // An nth insert beyond the slot count appends at the count.
    EXPECT_EQ(blk_insert_nth_tup(p(), 40, "z", 1), 2);
    // An overflow tuple carries bit 15.
    EXPECT_EQ(blk_insert_ov_tup(p(), 3, "ov", 2), 3);
    EXPECT_TRUE(blk_slot(p(), 3) & SLOT_OV);
}

TEST_F(Blk, ZeroLengthTuplesSharingAnOffsetStayCorrect) {
    fresh(4096);
    Model m;
    blk_insert_tup(p(), "", 0);  // entry 0 at offset 20, no bytes
    m.push_back(std::string());
    blk_insert_tup(p(), "next", 4);  // entry 1 also at offset 20
    m.push_back(std::string("next"));
    blk_replace_nth_tup(p(), 0, "grown", 5);  // entry 1's bytes move up
    m[0] = "grown";
    expect_matches(m, "after growing the empty tuple");
    blk_delete_nth_tup(p(), 0);
    m[0].reset();
    expect_matches(m, "after deleting it");
}

TEST_F(Blk, RefusalsLeaveThePageUnchanged) {
    fresh(8192);
    for (int i = 0; i < 3; ++i) blk_insert_tup(p(), "abcdef", 6);
    blk_delete_nth_tup(p(), 1);
    std::string big(8000, 'b');
    blk_insert_tup(p(), big.data(), static_cast<int>(big.size()));
    struct Case {
        const char* what;
        int row;
        void (*run)(uint8_t* page);
    } cases[] = {
        {"insert too long", ERR_ROW_SIZE, [](uint8_t* pg) { blk_insert_tup(pg, "x", 9000); }},
        {"nth insert too long", ERR_ROW_SIZE, [](uint8_t* pg) { blk_insert_nth_tup(pg, 1, "x", 9000); }},
        {"insert_i too long", ERR_ROW_SIZE, [](uint8_t* pg) { blk_insert_nth_tup_i(pg, 0, "x", 9000); }},
        {"nth insert into a live entry", ERR_ROW_NO, [](uint8_t* pg) { blk_insert_nth_tup(pg, 0, "x", 1); }},
        {"overflow beyond the count", ERR_ROW_NO, [](uint8_t* pg) { blk_insert_ov_tup(pg, 9, "x", 1); }},
        {"replace beyond the count", ERR_ROW_NO, [](uint8_t* pg) { blk_replace_nth_tup(pg, 4, "x", 1); }},
        {"replace a free entry", ERR_ROW_NO, [](uint8_t* pg) { blk_replace_nth_tup(pg, 1, "x", 1); }},
        {"replace growing too much", ERR_REP_TUP_SIZE,
         [](uint8_t* pg) {
             std::string g(1000, 'g');
             blk_replace_nth_tup(pg, 0, g.data(), 1000);
         }},
        {"delete beyond the count", ERR_ROW_NO, [](uint8_t* pg) { blk_delete_nth_tup(pg, 4); }},
        {"delete negative", ERR_ROW_NO, [](uint8_t* pg) { blk_delete_nth_tup_i(pg, -1); }},
        {"offset past the tuple area", ERR_RECORD_OFF,
         [](uint8_t* pg) {
             blk_set_slot(pg, 0, 8100 | 6u << 16);
             blk_delete_nth_tup(pg, 0);
         }},
    };
    for (const Case& c : cases) {
        Page before = page;
        EXPECT_EQ(raised([&] { c.run(p()); }), c.row) << c.what;
        if (c.row == ERR_RECORD_OFF) blk_set_slot(before.data(), 0, blk_slot(p(), 0));
        EXPECT_EQ(page, before) << c.what;
    }
}

TEST_F(Blk, CheckBlockRepairsWhatItCan) {
    fresh(8192);
    blk_insert_tup(p(), "hello", 5);
    // A wrong free byte count is put right.
    blk_put16(p(), BLK_FREE_BYTES, 100);
    EXPECT_EQ(check_block(1, 2, 3, p()), 1);
    EXPECT_EQ(blk_free_bytes(p()), 8192u - 20 - 4 - 5);
    EXPECT_EQ(check_block(1, 2, 3, p()), 0);
    // A slot array that would reach into the header empties the page.
    blk_put16(p(), BLK_SLOT_COUNT, 2044);
    EXPECT_EQ(check_block(1, 2, 3, p()), 1);
    EXPECT_EQ(blk_slot_count(p()), 0u);
    EXPECT_EQ(blk_free_bytes(p()), 8192u - 20);
    // A tuple running past the area is reported.
    blk_insert_tup(p(), "hello", 5);
    blk_set_slot(p(), 0, 8180 | 5u << 16);
    EXPECT_EQ(check_block(1, 2, 3, p()), 1);
}

TEST_F(Blk, PageKeyHookMasksOnlyTheTupleArea) {
    fresh(8192);
    blk_insert_tup(p(), "secret row", 10);
    Page clear = page;
    // No key source: nothing changes.
    encrypt_blk(5, p());
    EXPECT_EQ(page, clear);
    static uint8_t key[PAGE_KEY_SIZE];
    for (uint32_t i = 0; i < PAGE_KEY_SIZE; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
    PageKeyFn saved = g_catalog_up.get_encrypt_key;
    g_catalog_up.get_encrypt_key = [](uint32_t id) -> const uint8_t* { return id == 5 ? key : nullptr; };
    encrypt_blk(5, p());
    EXPECT_EQ(blk_get16(p(), BLK_KEY_ID), 5);
    EXPECT_NE(std::memcmp(p() + 20, clear.data() + 20, 10), 0);
    EXPECT_EQ(std::memcmp(p() + 30, clear.data() + 30, 8192 - 30), 0);  // gap and slots stay clear
    decrypt_blk(p());
    EXPECT_EQ(page, clear);
    g_catalog_up.get_encrypt_key = saved;
}
