// The cluster view of the global stores and the table of calls on other
// nodes; the one-node view is installed until the cluster layer sets its
// own.
#include "access/gstore/gstore_node.h"

#include "access/store/store.h"
#include "runtime/error.h"
#include "runtime/zv_assert.h"
#include "storage/space/space.h"

namespace zv::access {

namespace {

GCluster view;
bool view_set = false;
GStoreRemote remote{};

// Node self, master and storage node of every group.
GCluster one_node_view() {
    GCluster c;
    c.self = store_node_id;
    // With self 3 the table has four entries; 0 to 2 keep state 0, so gsto_node_alive denies them.
    c.nodes.assign(static_cast<size_t>(c.self) + 1, GNode{0, 0});
    c.nodes[c.self] = GNode{1, ROLE_MASTER | ROLE_STORAGE};
    // The same fallback to one group as in gsto_master_num, whose count set_gsto_cluster asserts.
    c.masters.assign(space_master_groups ? space_master_groups : 1, {c.self, 0});
    c.stosrvs = {c.self};
    c.starting = true;
    return c;
}

const GCluster& cur() {
    // Built at first use, so store_node_id and space_master_groups must be set before the first
    // query; later changes to them do not reach the view.
    if (!view_set) {
        view = one_node_view();
        view_set = true;
    }
    return view;
}

uint8_t role_of(uint16_t node) {
    const GCluster& c = cur();
    return node < c.nodes.size() ? c.nodes[node].role : 0;
}

}  // namespace

void set_gsto_cluster(const GCluster* cluster) {
    view = cluster ? *cluster : one_node_view();
    view_set = true;
    ZV_ASSERT(view.masters.size() == gsto_master_num());
}

void set_gsto_remote(const GStoreRemote& r) { remote = r; }
const GStoreRemote& gsto_remote() { return remote; }

void gsto_node_unreachable() { rk_throw(LV_ERROR, ERR_CLU_NODE_FAIL); }

uint32_t gsto_master_num() { return space_master_groups ? space_master_groups : 1; }
// The highest node id, since entry 0 is unused: five entries give 4, dead nodes included.
uint32_t gsto_max_node_num() {
    const GCluster& c = cur();
    return c.nodes.empty() ? 0 : static_cast<uint32_t>(c.nodes.size() - 1);
}
uint16_t gsto_self() { return cur().self; }
uint8_t gsto_self_role() { return role_of(cur().self); }

bool gsto_node_alive(uint16_t node) {
    const GCluster& c = cur();
    return node != 0 && node < c.nodes.size() && c.nodes[node].state == 1;
}

uint16_t gsto_active_master(uint32_t group) {
    const GCluster& c = cur();
    // 0 is no node: gsto_node_alive(0) is false.
    if (group >= c.masters.size()) return 0;
    const auto& pair = c.masters[group];
    // The role decides, not the state: for {2, 3} the answer is 3 once node 2 has the standby bit,
    // but a dead node 2 without it is still returned.
    return (role_of(pair[0]) & ROLE_STANDBY) ? pair[1] : pair[0];
}

uint16_t gsto_mirror_nid() {
    const GCluster& c = cur();
    for (const auto& pair : c.masters) {
        uint16_t other = pair[0] == c.self ? pair[1] : pair[1] == c.self ? pair[0] : 0;
        // The first pair naming this node settles the answer; a pair {self, 0} yields 0, as node 0
        // is never alive.
        if (pair[0] == c.self || pair[1] == c.self) return gsto_node_alive(other) ? other : 0;
    }
    return 0;
}

bool gsto_cluster_starting() { return cur().starting; }
const std::vector<uint16_t>& gsto_stosrvs() { return cur().stosrvs; }

}  // namespace zv::access
