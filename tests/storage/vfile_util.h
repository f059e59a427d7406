// Helpers of the tests of temporary files and of what spills to them: a
// fake store directory that hands out the 8 MB units of one temporary
// tablespace, and a fixture with that tablespace and the buffer pools.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "buff_util.h"
#include "storage/temp/vfile.h"

using namespace zv::storage;

// A store directory for temporary files: the 8 MB units 1-7 of one
// temporary tablespace, handed out and taken back.
struct FakeStores {
    Tablespace* space = nullptr;
    std::mutex m;
    std::vector<uint32_t> free_units;
    std::map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> chains;  // first -> (no, unit)
    std::map<uint32_t, uint32_t> chain_of;
    uint32_t next_no = 1;
    int drops = 0;
    bool refuse = false;

    static FakeStores& the() {
        static FakeStores s;
        return s;
    }
    void reset(Tablespace* temp) {
        std::lock_guard<std::mutex> g(m);
        space = temp;
        free_units = {7, 6, 5, 4, 3, 2, 1};
        chains.clear();
        chain_of.clear();
        drops = 0;
        refuse = false;
    }
    static bool create(uint32_t prev, TempStore* made) {
        FakeStores& s = the();
        std::lock_guard<std::mutex> g(s.m);
        if (s.refuse || s.free_units.empty()) return false;
        const uint32_t unit = s.free_units.back();
        s.free_units.pop_back();
        const uint32_t no = s.next_no++;
        const uint32_t first = prev ? s.chain_of[prev] : no;
        s.chain_of[no] = first;
        s.chains[first].emplace_back(no, unit);
        *made = TempStore{no, s.space, unit};
        return true;
    }
    static void drop_chain(uint32_t first) {
        FakeStores& s = the();
        std::vector<std::pair<uint32_t, uint32_t>> chain;
        {
            std::lock_guard<std::mutex> g(s.m);
            chain = s.chains[first];
            s.chains.erase(first);
            for (auto [no, unit] : chain) s.free_units.push_back(unit);
            ++s.drops;
        }
        const uint32_t per_unit = static_cast<uint32_t>(VF_STORE_BYTES / blk_size());
        for (auto [no, unit] : chain) yield_store_lbuffs(s.space, unit * per_unit, per_unit);
    }
};

class VFileTest : public BuffTest {
protected:
    Tablespace* temp = nullptr;

    VFileTest() {
        DataFile* f = create_data_file("/TEMP/T1.DBF", 64 * MB, 64 * MB, 64 * MB);
        EXPECT_NE(f, nullptr);
        temp = new_tablespace(SPACE_TEMP, TEMP_SPACE_ID, nullptr);
        add_space_file_rec(temp, f);
        register_tablespace(temp);
        FakeStores::the().reset(temp);
        g_storage_up.create_temp_store = FakeStores::create;
        g_storage_up.drop_temp_chain = FakeStores::drop_chain;
    }
    ~VFileTest() override {
        g_storage_up.create_temp_store = nullptr;
        g_storage_up.drop_temp_chain = nullptr;
    }
};
