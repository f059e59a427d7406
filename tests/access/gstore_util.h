// Fixture of the global store tests: the store fixture (system space, log,
// buffer pool), the calling thread attached to a transaction of its own
// (global store locks are transaction locks), with a data space for the copies and the directory
// of master group 1 ("GSYS1"), on the one-node view of the cluster. Tests
// that need other nodes install a view and fake remote calls that keep the
// stores of the other nodes in a table.
#pragma once

#include <map>

#include "access/gstore/gstore.h"
#include "access/gstore/gstore_int.h"
#include "access/gstore/gstore_node.h"
#include "access/gstore/gstore_xlog.h"
#include "store_util.h"
#include "txn/txn_util.h"

using namespace zv::access;

class GStoreTest : public StoreTest {
protected:
    Tablespace* data = nullptr;
    Tablespace* gsys = nullptr;

    GStoreTest() {
        zvt::start_txn_mgrs();
        take_own_trans(&t.thd);
        // The control file lists the tablespaces, so that a restart opens them.
        set_xlog_info(env.paths, 4 * MB);
        // Room for every copy a test makes without growing.
        TFile d{"/DATA/D1.DBF", -1, 256 * MB, 64 * MB};
        data = create_tablespace("D1", &d, 1, SPACE_DATA, DATA_SPACE_ID);
        TFile m{"/DATA/GSYS1.DBF", -1, 64 * MB, 64 * MB};
        gsys = create_tablespace("GSYS1", &m, 1, SPACE_MASTER, 1);
        EXPECT_NE(data, nullptr);
        EXPECT_NE(gsys, nullptr);
        save_ctl_all();
        set_gsto_cluster(nullptr);
        set_gsto_remote(GStoreRemote{});
        init_gstore_mgr();
        init_gstore_xlog();
        gsto_retry_ms = 1;
        log_start = get_x_put_pos();
    }
    ~GStoreTest() override {
        give_back_own_trans(&t.thd);
        set_gsto_cluster(nullptr);
        set_gsto_remote(GStoreRemote{});
        init_gstore_mgr();
        gsto_retry_ms = 50;
    }

    // The record of g as the directory holds it.
    GStore dir(uint32_t g) const {
        GStore r{};
        EXPECT_TRUE(read_gdir_rec(gsys, gsto_index(g), &r));
        return r;
    }
    // Writes a record straight into the directory.
    void put_dir(const GStore& r) const {
        BuffGuard b(gsys, gsto_rec_blk(gsto_index(r.gsto_no)), BUF_LOCK_X);
        ASSERT_NE(b.b, nullptr);
        write_grec(b.b, r);
    }
    // Block 0: the first free record and the change counter.
    uint32_t blk0_word(uint32_t off) const {
        BuffGuard b(gsys, 0, BUF_LOCK_S);
        return b.b ? gbuf_get32(b.b, off) : 0;
    }
    uint32_t free_head() const { return blk0_word(GDIR_FREE_OFF); }
    uint32_t counter() const { return blk0_word(GDIR_COUNTER_OFF); }
    // The numbers on the free list, at most n of them.
    std::vector<uint32_t> free_list(size_t n) const {
        std::vector<uint32_t> out;
        for (uint32_t g = free_head(); g != 0 && out.size() < n; g = dir(g).next_no) out.push_back(g);
        return out;
    }
    // Every log record placed since the set-up, in order.
    std::vector<XRecord> all_records() const {
        std::vector<XRecord> out;
        uint64_t pos = log_start;
        uint16_t len = 0;
        while (const uint8_t* r = read_x(1, &pos, &len)) out.emplace_back(r, r + len);
        return out;
    }
};

// The unit size the tests' global stores are made with.
constexpr int UNIT = 8 * MB;

// A cluster of nodes 1 to n: node 1 (this node) the master of group 1 and
// every node a storage node; dead nodes listed.
inline GCluster cluster_of(uint16_t n, std::vector<uint16_t> dead = {}) {
    GCluster c;
    c.self = 1;
    c.nodes.assign(n + 1u, GNode{1, ROLE_STORAGE});
    c.nodes[0] = GNode{0, 0};
    c.nodes[1].role |= ROLE_MASTER;
    for (uint16_t d : dead) c.nodes[d].state = 0;
    c.masters = {{1, 0}};
    for (uint16_t i = 1; i <= n; ++i) c.stosrvs.push_back(i);
    return c;
}

// The stores of the other nodes, kept by the fake remote calls: node and
// store number → (counter as read, dropped).
struct FakeNodes {
    struct Copy {
        uint32_t lsn = 1;
        bool dropped = false;
        int mirror_states = -1;  // as last told
    };
    static inline std::map<std::pair<uint16_t, uint32_t>, Copy> copies;
    static inline uint32_t next_store = 1000;
    static inline std::vector<uint16_t> failing;  // nodes whose calls fail

    static void fail_if(uint16_t node) {
        for (uint16_t f : failing)
            if (f == node) rk_throw(LV_ERROR, ERR_CLU_NODE_FAIL);
    }
    static GStoreRemote remote() {
        copies.clear();
        failing.clear();
        next_store = 1000;
        GStoreRemote r{};
        r.create_store = [](uint16_t node, uint32_t, int, int, int) {
            fail_if(node);
            copies[{node, ++next_store}] = Copy{};
            return next_store;
        };
        r.set_store_mirror = [](uint16_t node, uint32_t store, int states, const uint16_t*, const uint32_t*) {
            fail_if(node);
            copies[{node, store}].mirror_states = states;
        };
        r.drop_store = [](uint16_t node, uint32_t store) {
            fail_if(node);
            copies[{node, store}].dropped = true;
        };
        r.zero_store = [](uint16_t node, uint32_t) { fail_if(node); };
        r.get_store_lsn = [](uint16_t node, uint32_t store) {
            fail_if(node);
            return copies[{node, store}].lsn;
        };
        return r;
    }
};
