// The copies of one global store record: choosing their nodes and creating
// them, settling which copy is primary and telling each copy's node,
// emptying and dropping them, and the questions other nodes ask about
// them. Work on this node runs locally; on another node through the remote
// calls, whose failures (level 18 or below) are absorbed as stated per
// operation. Only the caller's copy of the record changes here.
#include <cstring>
#include <random>
#include <unistd.h>

#include "access/gstore/gstore_int.h"
#include "access/gstore/gstore_node.h"
#include "access/store/store.h"
#include "runtime/error.h"
#include "runtime/guard.h"
#include "storage/page/blk.h"

namespace zv::access {

namespace {

// nid_sel_spin guards the cursor of primary placement and the generator.
pthread_mutex_t nid_sel_spin = PTHREAD_MUTEX_INITIALIZER;
uint32_t sto_sel_seed = 0;
std::minstd_rand gsto_rand;

// Attempts at a mirror copy; attempts at the primary per storage node.
constexpr int MIRROR_TRIES = 3;
constexpr int PRIMARY_TRIES_PER_NODE = 3;
constexpr int DRAWS = 100;

bool local(uint16_t node) { return node == gsto_self(); }

// The entry of the remote table, or an unreachable-node error when empty.
template <class Fn>
Fn need(Fn fn) {
    if (!fn) gsto_node_unreachable();
    return fn;
}

// The next live storage node in round-robin order, 0 when none is alive.
uint16_t next_primary_node() {
    MutexGuard m(&nid_sel_spin);
    const std::vector<uint16_t>& srvs = gsto_stosrvs();
    for (size_t step = 0; step < srvs.size(); ++step) {
        const size_t at = (sto_sel_seed + step) % srvs.size();
        if (srvs[at] != 0 && gsto_node_alive(srvs[at])) {
            sto_sel_seed = static_cast<uint32_t>(at + 1);
            return srvs[at];
        }
    }
    return 0;
}

// A random live storage node that holds no copy in the first `used` slots.
uint16_t draw_node(const GStore& rec, int used) {
    MutexGuard m(&nid_sel_spin);
    const std::vector<uint16_t>& srvs = gsto_stosrvs();
    if (srvs.empty()) return 0;
    for (int d = 0; d < DRAWS; ++d) {
        const uint16_t n = srvs[gsto_rand() % srvs.size()];
        bool taken = n == 0 || !gsto_node_alive(n);
        for (int i = 0; i < used && !taken; ++i) taken = rec.node_id[i] == n;
        if (!taken) return n;
    }
    return 0;
}

// One attempt at a copy in slot i on node: true when it was made.
bool place(GStore& rec, int i, uint16_t node, int unit_size, int type, int role) {
    rec.node_id[i] = node;
    rec.store_no[i] = 0;
    const int lv = ex_run([&] { rec.store_no[i] = create_gstore_copy(node, rec.gsto_no, unit_size, type, role); });
    if (lv == 0 && rec.store_no[i] != 0) {
        gsto_set_slot_state(rec, i, role == 1 ? COPY_PRIMARY : COPY_MIRROR);
        return true;
    }
    rec.node_id[i] = 0;
    rec.store_no[i] = 0;
    return false;
}

bool place_mirror(GStore& rec, int i, int unit_size, int type) {
    for (int t = 0; t < MIRROR_TRIES; ++t) {
        const uint16_t node = draw_node(rec, i);
        if (node != 0 && place(rec, i, node, unit_size, type, 2)) return true;
    }
    return false;
}

void finish(GStore& rec, int n, int unit_size, int type) {
    gsto_set_store_num(rec, n);
    rec.copy_blks = static_cast<uint16_t>(unit_size / static_cast<int>(blk_size()));
    gsto_set_copy_type(rec, type);
}

// Tells the node of slot i its copy's state and mirrors.
void tell_node(const GStore& rec, int i) {
    const uint16_t node = rec.node_id[i];
    const int states = gsto_states(rec);
    if (local(node))
        set_store_mirror(rec.store_no[i], states, rec.node_id, rec.store_no);
    else if (gsto_node_alive(node))
        need(gsto_remote().set_store_mirror)(node, rec.store_no[i], states, rec.node_id, rec.store_no);
}

// Runs a step on each slot's node in a frame of its own, absorbing what
// the node raises at level 18 or below.
template <class Step>
void on_each_slot(int slots, Step&& step) {
    for (int i = 0; i < slots; ++i) ex_run([&] { step(i); });
}

}  // namespace

void seed_gsto_random(uint32_t seed) {
    MutexGuard m(&nid_sel_spin);
    gsto_rand.seed(seed);
    sto_sel_seed = 0;
}

uint32_t create_gstore_copy(uint16_t node, uint32_t g, int size, int type, int role) {
    if (local(node)) {
        Store* s = create_store(g, size, type, role);
        return s ? s->store_no : 0;
    }
    return need(gsto_remote().create_store)(node, g, size, type, role);
}

void create_gstore_copys(GStore& rec, int copies, int unit_size, int type) {
    // STORE_NUM has two bits: at most three slots.
    const int asked = copies < 1 ? 1 : copies > 3 ? 3 : copies;
    for (int i = 0; i < 3; ++i) gsto_set_slot_state(rec, i, COPY_UNSET);
    if ((type & 1) && rec.node_id[0] != 0) {
        rec.node_id[1] = rec.node_id[2] = 0;
        std::memset(rec.store_no, 0, sizeof rec.store_no);
        // The asking node is the only place for the copy: when it cannot
        // be made the creation fails, rather than leave a global store
        // without storage that its readers wait for in vain.
        rec.store_no[0] = create_gstore_copy(rec.node_id[0], rec.gsto_no, unit_size, type, 1);
        if (rec.store_no[0] == 0) rk_throw(LV_ERROR, ERR_DISK_SPACE);
        gsto_set_slot_state(rec, 0, COPY_PRIMARY);
        finish(rec, asked, unit_size, type);
        return;
    }
    gsto_set_store_num(rec, 0);
    std::memset(rec.node_id, 0, sizeof rec.node_id);
    std::memset(rec.store_no, 0, sizeof rec.store_no);
    // Each storage node gets a few tries; then there is no room anywhere.
    const size_t tries = PRIMARY_TRIES_PER_NODE * (gsto_stosrvs().empty() ? 1 : gsto_stosrvs().size());
    bool placed = false;
    for (size_t t = 0; t < tries && !placed; ++t) {
        const uint16_t node = next_primary_node();
        placed = node != 0 && place(rec, 0, node, unit_size, type, 1);
    }
    if (!placed) rk_throw(LV_ERROR, ERR_DISK_SPACE);
    uint32_t most = gsto_max_node_num();
    const int n = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(asked), most ? most : 1));
    bool all = true;
    for (int i = 1; i < n && all; ++i) all = place_mirror(rec, i, unit_size, type);
    finish(rec, n, unit_size, type);
    if (!all)
        for (int i = 1; i < n; ++i)
            if (rec.node_id[i] == 0 || rec.store_no[i] == 0) gsto_set_slot_state(rec, i, COPY_INVALID);
    renew_mirror_info(rec);
}

void recreate_gstore_copy(const GStore& rec, int, uint16_t* node, uint32_t* store) {
    *node = 0;
    *store = 0;
    int primary = -1;
    for (int i = 0; i < 3 && primary < 0; ++i)
        if (gsto_slot_state(rec, i) == COPY_PRIMARY) primary = i;
    if (primary < 0 || rec.node_id[primary] == 0) return;
    uint16_t blk_num = 0;
    int type = 0;
    const uint16_t pnode = rec.node_id[primary];
    const uint32_t pstore = rec.store_no[primary];
    const int lv = ex_run([&] {
        if (local(pnode)) {
            Store s;
            get_store(pstore, s);
            blk_num = s.blk_num;
            type = store_type(&s);
        } else {
            need(gsto_remote().get_store)(pnode, pstore, &blk_num, &type);
        }
    });
    if (lv != 0 || blk_num == 0) return;
    const int used = gsto_store_num(rec);
    for (int t = 0; t < MIRROR_TRIES; ++t) {
        const uint16_t n = draw_node(rec, used);
        if (n == 0) continue;
        *node = n;
        const int size = static_cast<int>(blk_num * blk_size());
        if (ex_run([&] { *store = create_gstore_copy(n, rec.gsto_no, size, type, 2); }) == 0 && *store != 0) return;
        *node = 0;
        *store = 0;
    }
}

void renew_mirror_info(GStore& rec) {
    const int n = gsto_store_num(rec);
    for (;;) {
        int primary = -1;
        for (int i = 0; i < n; ++i) {
            if (rec.node_id[i] != 0 && gsto_node_alive(rec.node_id[i])) {
                if (gsto_slot_state(rec, i) == COPY_PRIMARY) primary = i;
            } else {
                gsto_set_slot_state(rec, i, COPY_INVALID);
            }
        }
        for (int i = 0; i < n && primary < 0; ++i)
            if (gsto_slot_state(rec, i) == COPY_MIRROR) {
                primary = i;
                gsto_set_slot_state(rec, i, COPY_PRIMARY);
            }
        const int lv = ex_run([&] {
            for (int i = 0; i < n; ++i)
                if (gsto_slot_state(rec, i) == COPY_MIRROR) tell_node(rec, i);
            if (primary >= 0) tell_node(rec, primary);
        });
        if (lv == 0) return;
        ::usleep(100 * 1000);
    }
}

void zero_gstore_copys(const GStore& rec) {
    on_each_slot(gsto_store_num(rec), [&](int i) {
        const uint16_t node = rec.node_id[i];
        if (node == 0 || !gsto_node_alive(node) || rec.store_no[i] == 0) return;
        if (local(node))
            zero_store(rec.store_no[i]);
        else
            need(gsto_remote().zero_store)(node, rec.store_no[i]);
    });
}

void drop_gstore_copys(GStore& rec) {
    for (int i = 0; i < 3; ++i) {
        const uint16_t node = rec.node_id[i];
        if (node == 0) continue;
        ex_run([&] {
            if (local(node))
                drop_store(rec.store_no[i]);
            else
                need(gsto_remote().drop_store)(node, rec.store_no[i]);
        });
        rec.node_id[i] = 0;
        rec.store_no[i] = 0;
    }
}

void delay_drop_gstore_copys(const GStore& rec) {
    on_each_slot(3, [&](int i) {
        const uint16_t node = rec.node_id[i];
        if (node == 0) return;
        if (local(node))
            delay_drop_store(rec.store_no[i]);
        else
            need(gsto_remote().delay_drop_store)(node, rec.store_no[i]);
    });
}

bool check_store_used(uint32_t g, uint16_t node, uint32_t store) {
    for (;;) {
        const uint16_t master = gsto_active_master(gsto_group(g));
        if (master == gsto_self()) {
            // Only a directory that was read can deny a copy: without it the
            // copy is kept, never dropped as unused.
            if (!gsto_space(gsto_group(g))) return true;
            GStore rec;
            if (!sys_get_gstore(g, &rec)) return false;
            for (int i = 0; i < gsto_store_num(rec); ++i)
                if (rec.node_id[i] == node && rec.store_no[i] == store) return true;
            return false;
        }
        auto ask = need(gsto_remote().check_store_used);
        bool used = false;
        if (ex_run([&] { used = ask(master, g, store); }) == 0) return used;
    }
}

bool gstore_copy_in_use(const Store* store) { return check_store_used(store->gsto_no, gsto_self(), store->store_no); }

uint32_t sys_get_store_lsn(uint16_t node, uint32_t store) {
    if (local(node)) return get_store_lsn(store);
    auto ask = gsto_remote().get_store_lsn;
    uint32_t lsn = 0;
    if (!ask || ex_run([&] { lsn = ask(node, store); }) != 0) return 0;
    return lsn;
}

}  // namespace zv::access
