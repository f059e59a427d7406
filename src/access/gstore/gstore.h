// Global stores: the cluster-wide units of storage. Each is described by a
// 44-byte GStore record kept in the global store directory of its master
// group (a master space, "GSYS<k+1>"), changed only by the group's active
// master, logged, and cached on every node that reads it. Its data lives in
// up to three copies, each a node-local store (store.h); one is the
// primary, the others mirror it. The global stores of one object form a
// chain whose first member is the head.
//
// Numbering: with M master groups, global store g belongs to group
// (g - 1) mod M and is record (g - 1) div M of that group's directory.
// Record 0 of a directory is its header: its NEXT_NO heads the free list;
// the numbers 1 to M are therefore never handed out.
//
// Locking, in this order: a global store's lock (gstore_lock_id), the master
// space's mutex, directory block 0, the other directory blocks, a cache
// partition's mutex. Every function here is thread-safe unless noted.
#pragma once

#include <cstdint>

#include "access/ns.h"
#include "txn/lock/lock.h"

namespace zv::access {

struct Store;

// The transaction lock of global store g.
constexpr uint64_t gstore_lock_id(uint32_t g) { return make_lock_id(LCLS_GSTORE, g); }

// The record, as stored in the directory, cached, logged and sent to other
// nodes (little-endian, no padding).
struct GStore {
    uint32_t gsto_no;  // set in every directory record, free ones included
    uint32_t head_no;  // in the head: the chain's last member; else the head
    uint32_t next_no;  // next member; in a free record the next free one
    uint32_t obj_id;   // owning object
    uint16_t reserved;
    uint16_t copy_blks;  // size of each copy in blocks
    uint8_t flags;       // HEAD_FLAG bit 0, COPY_TYPE bits 1-3, SPLIT_NUM bits 4-7
    uint8_t sta;         // STORE_STA bits 0-5 (2 per slot), STORE_NUM bits 6-7
    uint16_t node_id[3];
    uint32_t store_no[3];
    uint32_t lsn;  // change count of the record, 1 when created
};
static_assert(sizeof(GStore) == 44, "a global store record is 44 bytes on disk");

// Copy slot states.
enum CopyState : int { COPY_UNSET = 0, COPY_PRIMARY = 1, COPY_MIRROR = 2, COPY_INVALID = 3 };

constexpr uint8_t GSTO_HEAD_FLAG = 0x01;

inline bool gsto_is_head(const GStore& g) { return g.flags & GSTO_HEAD_FLAG; }
inline int gsto_copy_type(const GStore& g) { return g.flags >> 1 & 7; }
inline int gsto_split_num(const GStore& g) { return g.flags >> 4; }
inline int gsto_store_num(const GStore& g) { return g.sta >> 6; }
// State of copy slot i (0, 1, 2).
inline int gsto_slot_state(const GStore& g, int i) { return g.sta >> (2 * i) & 3; }
inline int gsto_states(const GStore& g) { return g.sta & 0x3F; }

inline void gsto_set_copy_type(GStore& g, int type) {
    g.flags = static_cast<uint8_t>((g.flags & ~0x0E) | (type & 7) << 1);
}
inline void gsto_set_split_num(GStore& g, int n) { g.flags = static_cast<uint8_t>((g.flags & 0x0F) | (n & 15) << 4); }
inline void gsto_set_store_num(GStore& g, int n) { g.sta = static_cast<uint8_t>((g.sta & 0x3F) | (n & 3) << 6); }
inline void gsto_set_slot_state(GStore& g, int i, int state) {
    g.sta = static_cast<uint8_t>((g.sta & ~(3 << (2 * i))) | (state & 3) << (2 * i));
}

// Whether b is not older than a: their change counts compared in a 24-bit
// window (equal counts are not older).
inline bool gsto_not_older(uint32_t b_lsn, uint32_t a_lsn) { return ((b_lsn - a_lsn) & 0xFFFFFF) < 0x400000; }

// ---- Directory geometry ----------------------------------------------

// The master group of a global store number and of an object.
uint32_t gsto_group(uint32_t g);
uint32_t obj_group(uint32_t obj_id);
// Record index of g in its directory; the number of index r of group k.
uint32_t gsto_index(uint32_t g);
uint32_t gsto_number(uint32_t group, uint32_t index);
// Records per directory block; block and byte offset of an index.
uint32_t gsto_recs_per_blk();
uint32_t gsto_rec_blk(uint32_t index);
uint32_t gsto_rec_off(uint32_t index);

// ---- Cache and reads (any node) ---------------------------------------

// Start-up, before anything else here: empties the cache, seeds the random
// generator the copy placement draws from.
void init_gstore_mgr();

// Stores a copy of the record unless the cached one is newer; true when
// stored.
bool cache_set_gstore(const GStore& rec);
// Replaces the cached record only when one is cached.
void cache_update_gstore(const GStore& rec);
// Forgets g; forgets every member of the chain starting at first.
void cache_remove_gstore(uint32_t g);
void cache_remove_gstores(uint32_t first);
// The cached record of g, when present (out may be null: presence only).
bool cache_get_gstore(uint32_t g, GStore* out);

// On the active master of g: the record, from the cache or the directory
// (caching it). false when it is free, absent or unreadable; out is zeroed
// for a free record, untouched for an unreadable block. sys_reget_gstore
// skips the cache.
bool sys_get_gstore(uint32_t g, GStore* out);
bool sys_reget_gstore(uint32_t g, GStore* out);
// Any node: the record, from the cache or the active master; reget always
// asks the master. renew refreshes the cache only.
bool get_gstore(uint32_t g, GStore* out);
bool reget_gstore(uint32_t g, GStore* out);
void renew_gstore(uint32_t g);
// Caches every member of the chain starting at first.
void load_gstores(uint32_t first);
// The next member of g's chain (read into out when given and not 0); 0 at
// the end or when g is not found.
uint32_t get_next_gstore(uint32_t g, GStore* out);
uint32_t reget_next_gstore(uint32_t g, GStore* out);
// The last member of g's chain (read into out when given). Waits about 10 s
// for g to appear, then raises ERR_STORE_CREATE.
uint32_t get_last_gstore(uint32_t g, GStore* out);
// Node and store of g's primary copy (and its split count). Waits about
// 10 s for a primary on a live node, then raises ERR_STORE_CREATE.
void get_major_info(uint32_t g, uint16_t* node, uint32_t* store, uint32_t* split = nullptr);
// The last member of g's chain and its primary copy, as get_last_gstore
// and get_major_info of it, from one read of a chain of one member.
uint32_t get_last_major_info(uint32_t g, uint16_t* node, uint32_t* store);
void reget_major_info(uint32_t g, uint16_t* node, uint32_t* store, uint32_t* split = nullptr);

// ---- Changes (gstore_change.cpp) --------------------------------------

// Any node: creates a global store (a new chain) for the object with
// copies of unit_size bytes of store type type; its number. Raises
// ERR_DISK_SPACE when the directory cannot grow or no primary copy can be
// placed (a temporary one: its copy's error); nothing is left behind then.
uint32_t create_gstore(uint32_t obj_id, int copies, int unit_size, int type);
// Active master: the same for the asking node, as a new chain (head 0) or a
// member the caller links into chain head itself.
uint32_t sys_create_gstore(uint16_t node, uint32_t obj_id, uint32_t head, int copies, int unit_size, int type,
                           GStore* out);
// Any node: appends a member to head's chain unless its last member is no
// longer last_expected (not 0), in which case the current last member is
// returned: a repeated call adds one member.
uint32_t append_gstore(uint32_t head, uint32_t last_expected, GStore* out);
uint32_t sys_append_gstore(uint32_t head, uint32_t last_expected, GStore* out, bool notify);
// Active master: writes the record into the directory (logged) and caches
// it; tells nobody.
void sys_save_gstore(const GStore& rec);
// Any node / active master: frees every member of head's chain and drops
// its copies; stops at the first member that is not a used record. The
// locks of the whole chain are taken first, so a lock wait that raises
// leaves the chain as it was.
void drop_gstores(uint32_t head);
void sys_drop_gstores(uint32_t head);
// Any node / active master: keeps the head with emptied copies and frees
// every other member, under the locks of the whole chain as a drop.
void truncate_gstores(uint32_t head);
void sys_trunc_gstores(uint32_t head);

// The partner master's application of the active master's changes.
void on_sync_new_gstore(uint32_t g, uint32_t free_head, const GStore& rec);
void on_sync_append_gstore(uint32_t head, uint32_t prev_last, uint32_t added, uint32_t free_head,
                           const GStore& rec);
void on_sync_drop_gstore(uint32_t g, uint32_t old_free_head);
void on_sync_alter_gstore(const GStore& rec);

// ---- Copies (gstore_copy.cpp), on the active master -------------------

// Creates one copy on node: its store number, 0 when none was made.
uint32_t create_gstore_copy(uint16_t node, uint32_t g, int size, int type, int role);
// Places the copies of a new record (NODE_ID1 = asking node). Raises
// ERR_DISK_SPACE when no primary copy can be placed (nothing is left), and
// the copy's error when the only copy of a temporary one cannot be made.
void create_gstore_copys(GStore& rec, int copies, int unit_size, int type);
// Places one replacement copy away from the record's nodes (empty).
void recreate_gstore_copy(const GStore& rec, int slot, uint16_t* node, uint32_t* store);
// Settles the primary among the live copies and tells each copy's node.
void renew_mirror_info(GStore& rec);
void zero_gstore_copys(const GStore& rec);
void drop_gstore_copys(GStore& rec);
void delay_drop_gstore_copys(const GStore& rec);
// Whether store of node is a copy of g (any node); true when the master's
// directory of g is not open, as nothing can be told then.
bool check_store_used(uint32_t g, uint16_t node, uint32_t store);
// The change counter of a copy (low 24 bits, bit 31 repaired), 0 unknown.
uint32_t sys_get_store_lsn(uint16_t node, uint32_t store);
// Whether a store of this node is still a copy of its global store, as
// the global store's master says (the start-up's test of leftover copies).
bool gstore_copy_in_use(const Store* store);

// ---- Start-up (gstore_start.cpp), on a master node --------------------

// Checks the numbering and free list of every held directory; a damaged
// one is renumbered and its free list rebuilt from the free records.
void check_gstores();
// Brings the held directories in line with the partner master's.
void check_master_space();
void sync_master_space();
// Caches every used record of every held directory.
void load_all_gstores();
// Settles the state of every copy against the live nodes and the copies'
// counters (active master).
void mount_all_gstores();
// The four steps in order, as the start-up runs them on a master node.
void start_gstores();
// Start-up, once start_gstores ran, on the active master: frees every
// chain of a temporary type whose copy lives on this node. Such a chain
// belongs to a temporary table of a session of the last run; its copy is
// a temporary store, dropped at this start (drop_noused_stores). Returns
// how many chains were freed.
int drop_temp_gstores();

// Comparing copy counters (bit 31 repaired, low 24 bits the count).
bool copy_lsn_newer(uint32_t x, uint32_t y);

}  // namespace zv::access
