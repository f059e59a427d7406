// Cluster-wide locks: locks of the lock table (lock.h) whose id has bit 59
// set. Inside a node they behave like any other lock. Between nodes, each
// node holds the id at the global lock master in one node-wide mode (the
// mode "owned" by the node) and serves its own transactions from that
// grant while it covers what they ask; only when it does not does the node
// ask the master. A shared grant stays cached after its last local holder
// ends, so that the next request of the kind costs nothing; an exclusive
// grant goes back to the master at once.
//
// The master keeps, for every cluster-wide id, which nodes hold it in which
// mode and which nodes wait for it; it answers requests, asks holders to
// give a lock back when another node needs it, and refuses a request that
// would close a circle of nodes waiting for each other.
//
// A server without a cluster is its own master: its requests run the
// master's code in place and the answers are applied at once, without
// messages. Messages to other nodes go through g_glock_net, which the
// cluster layer fills.
//
// Thread safety: as lock.h. The master's table has its own mutex,
// glock_tab_spin, taken after a partition's mutex of the lock table and
// never before one.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/mem.h"
#include "txn/lock/lock.h"

namespace zv::txn {

// glock: takes id (bit 59 added) in mode for the current transaction;
// timeout as lock (0 to 9 count as 10 ms). Results: 1 granted at once or
// after an unlimited wait, -1 granted within a timed wait, 0 not granted.
// Raises as lock. gunlock and chg_glock are unlock and chg_lock on the
// cluster-wide id.
int32_t glock(uint64_t id, LockType mode, int32_t timeout_ms);
void gunlock(uint64_t id, LockType mode);
int32_t chg_glock(uint64_t id, LockType old_mode, LockType new_mode, int32_t timeout_ms);

// A message of the global-lock protocol.
enum GlMsgType : uint8_t {
    GL_LOCK_REQ = 18,    // node to master: id, mode
    GL_CHG_REQ = 19,     // node to master: id, mode owned, new mode
    GL_LOCK_RES = 20,    // master to node: id, mode, result 1 granted or -1 refused
    GL_UNLOCK_REQ = 21,  // master to owning node: give id back (mode it owns)
    GL_UNLOCK_RES = 22,  // node to master: id given back
};
struct GlMsg {
    GlMsgType type;
    uint16_t from;
    uint16_t to;
    uint64_t id;
    LockType mode;
    LockType new_mode;  // GL_CHG_REQ
    int32_t result;     // GL_LOCK_RES
};

// What the protocol needs of the cluster layer; unset on a server without
// a cluster, which is its own master.
struct GlockNetOps {
    uint16_t (*active_master)();       // the node holding the master table
    void (*send)(const GlMsg& msg);    // a message to another node
};
extern GlockNetOps g_glock_net;

// The node's handlers of the master's answers (messages 20 and 21).
void on_glock_res(uint64_t id, LockType mode, int32_t result);
void on_gunlock_req(uint64_t id, LockType mode);

// The master. Start-up on every node: lock_bucket_count(lock_num) buckets.
void init_glock_mgr(int32_t lock_num, int32_t segments);
// The master's routines, each under glock_tab_spin: a request of node for
// id in mode (a node that holds id asks for the combined mode and keeps
// its hold while it waits: messages 18 and 19), and a release of node's
// hold (message 22). The answers are appended to out, for the caller to
// deliver once the mutex is released.
void sys_glock_i(uint16_t node, uint64_t id, LockType mode, std::vector<GlMsg>& out);
void sys_gunlock_i(uint16_t node, uint64_t id, std::vector<GlMsg>& out);

// One row of SYS_GLOCKS.
struct GLockRow {
    uint32_t lock_type;
    int64_t lock_id;
    char ref[48];  // nodes per mode, as the REF column of SYS_LOCKS
};
// The rows of the master table, bucket by bucket, in ctx; their count.
uint32_t sys_glocks_rows(MemCtx* ctx, GLockRow** rows);
// The mode node holds id in at the master (0 when none).
LockType glock_node_mode(uint16_t node, uint64_t id);
// How many requests this node sent to the master (its own included).
uint64_t glock_master_req_n();

}  // namespace zv::txn
