// The view of the cluster that global stores work with: the node table
// (state and role of each node), the master pairs of the groups, the
// storage nodes copies are placed on, and the calls that reach another
// node. A server without a cluster file is the one node of the one group,
// master and storage node at once; set_gsto_cluster replaces that view when
// the cluster layer starts (and in tests).
//
// Work on this node always runs locally; work on another node goes through
// GStoreRemote, whose entries the cluster layer fills. An entry left empty
// makes the call fail as an unreachable node does (ERR_CLU_NODE_FAIL, level
// 11), which the callers' error frames absorb.
//
// The view is read without locks: it is set before the service threads
// start and changed only by the cluster layer's own serialised steps.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "access/ns.h"

namespace zv::access {

struct GStore;
struct MStore;

// Role bits of the node table.
constexpr uint8_t ROLE_MASTER = 1;
constexpr uint8_t ROLE_STANDBY = 2;
constexpr uint8_t ROLE_STORAGE = 4;

struct GNode {
    uint8_t state;  // 1 alive
    uint8_t role;
};

struct GCluster {
    uint16_t self = 1;
    std::vector<GNode> nodes;  // indexed by node id; entry 0 unused
    // Per master group: {primary, secondary} (0 none).
    std::vector<std::array<uint16_t, 2>> masters;
    std::vector<uint16_t> stosrvs;  // storage nodes
    // The cluster is still starting together (stage below 2).
    bool starting = true;
};

// Calls on another node (or its listeners); null entries fail.
struct GStoreRemote {
    uint32_t (*create_store)(uint16_t node, uint32_t g, int size, int type, int role);
    // A copy's 60-byte store record (blk_num and type read here).
    void (*get_store)(uint16_t node, uint32_t store, uint16_t* blk_num, int* type);
    void (*set_store_mirror)(uint16_t node, uint32_t store, int states, const uint16_t nodes[3],
                             const uint32_t stores[3]);
    void (*zero_store)(uint16_t node, uint32_t store);
    void (*drop_store)(uint16_t node, uint32_t store);
    void (*delay_drop_store)(uint16_t node, uint32_t store);
    uint32_t (*get_store_lsn)(uint16_t node, uint32_t store);
    // Reads at the active master (returns the record, GSTO_NO 0 none).
    void (*get_gstore)(uint16_t master, uint32_t g, bool fresh, GStore* out);
    uint32_t (*create_gstore)(uint16_t master, uint32_t obj_id, int copies, int unit_size, int type, GStore* out);
    void (*append_gstore)(uint16_t master, uint32_t head, uint32_t last_expected, GStore* out);
    void (*drop_gstores)(uint16_t master, uint32_t head, bool truncate);
    bool (*check_store_used)(uint16_t master, uint32_t g, uint32_t store);
    // What the master lists for SYS_GSTORES (get_master_gstores there).
    void (*get_gstores)(uint16_t master, std::vector<GStore>* out);
    // The partner master.
    void (*append_sys_space)(uint16_t partner, uint32_t space_id);
    void (*sync_new_gstore)(uint16_t partner, uint32_t g, uint32_t free_head, const GStore& rec);
    void (*sync_append_gstore)(uint16_t partner, uint32_t head, uint32_t prev_last, uint32_t added,
                               uint32_t free_head, const GStore& rec);
    void (*sync_drop_gstore)(uint16_t partner, uint32_t g, uint32_t old_free_head);
    void (*sync_alter_gstore)(uint16_t partner, const GStore& rec);
    void (*check_master)(uint16_t partner, uint32_t space_id);
    void (*sync_master)(uint16_t partner, uint32_t space_id);
    // Ships a bulk load's image to the copy store on node; nonzero done.
    uint32_t (*replicate_memory_store)(MStore* m, uint32_t g, uint16_t node, uint32_t store_no);
    // Notices to the listeners of the object (none registered: nothing).
    void (*notify_append)(const GStore& head, const GStore& prev_last, const GStore& added);
    void (*notify_alter)(const GStore& rec);
    void (*notify_drop)(const GStore& rec);
};

// Installs a view (the one-node view when null) and the remote calls.
void set_gsto_cluster(const GCluster* cluster);
void set_gsto_remote(const GStoreRemote& remote);
const GStoreRemote& gsto_remote();
// Raises ERR_CLU_NODE_FAIL for an empty remote entry.
[[noreturn]] void gsto_node_unreachable();

// The number of master groups (at least 1), and the node table's size.
uint32_t gsto_master_num();
uint32_t gsto_max_node_num();
uint16_t gsto_self();
bool gsto_node_alive(uint16_t node);
uint8_t gsto_self_role();
// The active master of a group: its pair's primary, or the secondary when
// the primary is a standby.
uint16_t gsto_active_master(uint32_t group);
// The other member of this node's own master pair, 0 when none or dead.
uint16_t gsto_mirror_nid();
bool gsto_cluster_starting();
const std::vector<uint16_t>& gsto_stosrvs();

}  // namespace zv::access
