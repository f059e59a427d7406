// Stores: node-local extents of 1, 2, 4 or 8 adjacent 8 MB units of one
// data or temporary tablespace. Each is described by a 60-byte Store
// record; the records of all stores of this node form the store directory,
// kept in the system tablespace and read and written through the shared
// buffer pool. Records 0, 1 and 2 are chain heads (delayed-drop queue,
// dropped stores, free records); stores are numbered from 3.
//
// The store cache keeps the live copy of every record used in this run:
// get_store returns a pointer that stays valid until the process ends (the
// slot is zeroed when its store is dropped). Layers change fields of the
// cached record in place and write it back with save_store_ctl.
//
// Locking, in this order: the system tablespace's mutex (changes of the
// directory's chains), directory blocks (block 0 first), store_tab_spin
// (the cache's page table and whole-record copies; get_store finds a
// cached record without it), a store's operation mutex (store_lsn.h: the
// changes of a cached record's counts and blocks), atom_op_spin (the two
// counters). Every function here is thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

#include "access/ns.h"

namespace zv::storage { struct TempStore; }

namespace zv::access {

// The record, as stored in the directory, cached and carried in log
// records (little-endian, no padding).
struct Store {
    uint32_t store_no;     // its index in the directory
    uint32_t prev_no;      // previous store of its chain, 0 none
    uint32_t next_no;      // next store of its chain, 0 none
    uint32_t gsto_no;      // global store it is a copy of; 0 node-local
    uint32_t chunk_no;     // first 8 MB unit in its tablespace
    uint16_t reserved1;
    uint16_t blk_num;      // size in blocks; non-zero in every record in use
    uint16_t space_id;
    int16_t hot_blk_no;    // insertion block, -1 none
    int16_t root_blk_no;   // head of the owner's chain, -1 none
    uint8_t flags;         // STORE_TYPE, repaired, changed, HAVE_OV, STORE_STA
    uint8_t flags2;        // DELAY_DROP, MIRROR_STA
    uint16_t mirror_nid1;  // nodes and stores of the other two copies
    uint16_t mirror_nid2;
    uint32_t mirror_sto1;
    uint32_t mirror_sto2;
    uint32_t row_num;  // committed rows (heap layer)
    uint32_t del_num;  // deleted rows (heap layer)
    uint32_t lsn;      // change counter of this copy
    uint32_t reserved2;
};
static_assert(sizeof(Store) == 60, "a store record is 60 bytes on disk");

// A number that moves on whenever the committed row count of any store may
// have changed (commits, undo and replay of counts, loads, a store zeroed
// for reuse): a sum of counts cached with it still holds while it stays.
uint64_t store_rows_gen();
void bump_store_rows_gen();

// STORE_TYPE: bit 0 set = lives in a temporary tablespace.
enum StoreType : uint8_t {
    STO_DATA = 0,
    STO_TEMP_TABLE = 1,
    STO_LOB = 2,
    STO_TEMP_LOB = 3,
    STO_TEMP_FILE = 5,
};
// STORE_STA.
enum StoreState : uint8_t { STA_FREE = 0, STA_PRIMARY = 1, STA_MIRROR = 2, STA_DROPPED = 3 };

// Bits of Store::flags and Store::flags2.
constexpr uint8_t STO_TYPE_MASK = 0x07;
constexpr uint8_t STO_REPAIRED = 0x08;
constexpr uint8_t STO_CHANGED = 0x10;
constexpr uint8_t STO_HAVE_OV = 0x20;
constexpr uint8_t STO_STA_SHIFT = 6;
constexpr uint8_t STO_DELAY_DROP = 0x01;
constexpr uint8_t STO_MIRROR_STA_SHIFT = 1;  // 2 bits per mirror, mirror 1 first

// The three chain heads.
constexpr uint32_t STO_DELAY_HEAD = 0;
constexpr uint32_t STO_DROPPED_HEAD = 1;
constexpr uint32_t STO_FREE_HEAD = 2;
constexpr uint32_t STO_FIRST = 3;

// The flags of a cached record change by atomic or / and / compare-and-swap
// only: the change counter's bump sets the changed flag without the
// operation mutex, and a plain read-modify-write beside it would lose
// either its flag or the other writer's bits. So they are read atomically
// too (a plain load on x86).
inline uint8_t store_flags(const Store* s) { return __atomic_load_n(&s->flags, __ATOMIC_RELAXED); }
inline int store_type(const Store* s) { return store_flags(s) & STO_TYPE_MASK; }
inline int store_state(const Store* s) { return store_flags(s) >> STO_STA_SHIFT; }
inline void set_store_flags(Store* s, uint8_t bits) { std::atomic_ref<uint8_t>(s->flags).fetch_or(bits); }
inline void clear_store_flags(Store* s, uint8_t bits) {
    std::atomic_ref<uint8_t>(s->flags).fetch_and(static_cast<uint8_t>(~bits));
}
inline void put_store_state(Store* s, int state) {
    std::atomic_ref<uint8_t> flags(s->flags);
    uint8_t now = flags.load();
    while (!flags.compare_exchange_weak(now, static_cast<uint8_t>((now & 0x3F) | (state & 3) << STO_STA_SHIFT))) {
    }
}
// State of mirror m (1 or 2).
inline int store_mirror_state(const Store* s, int m) { return s->flags2 >> (STO_MIRROR_STA_SHIFT + 2 * (m - 1)) & 3; }

// Where record n lies: its directory block, and its byte offset there.
uint32_t store_rec_blk(uint32_t store_no);
uint32_t store_rec_off(uint32_t store_no);
// Records per directory block.
uint32_t store_recs_per_blk();

// Start-up, before anything else here: zeroes the counters and empties the
// cache (records already handed out stay readable, as zeros).
void init_store_mgr();

// The cached record of a store in use, or null (also when there is no
// system tablespace, or the record's block lies beyond its files). Reads
// the directory on a miss; a block that cannot be read raises.
Store* get_store(uint32_t store_no);
// The same lookup, copying the record; a store not in use yields zeros.
void get_store(uint32_t store_no, Store& out);
// Copies a record into its cache slot (growing the cache as needed) and
// returns the slot.
Store* cache_set_store(const Store* store);
// Copies the record into the cache only when its cache page exists (replay
// keeps records that were never looked up out of the cache).
void cache_refresh_store(const Store* store);

// Writes the record into its directory block; with log, places a save
// record and stamps the block with its position. Without, the block's image
// is logged when none was since the checkpoint (the caller logs the change
// apart, or it is a write-back), as a torn write of the block could not be
// repaired otherwise. Clears the record's changed flag. The caller may hold
// no directory block.
void save_store_ctl(Store* store, bool log);
// Checkpoint step: writes back every cached record of store 3 on whose
// changed flag is set, without a save record, logging block images as
// save_store_ctl does while the log has room for them without a
// checkpoint.
void save_store_ctls();

// Sets the state of this copy (no change when equal), logging the record
// and keeping the counters; clears the repaired flag. Nothing for a store
// not in use.
void set_store_state(uint32_t store_no, int state);
// Sets this copy's state and the other copies from a global store's copy
// list: states holds 2 bits per copy (copy i at bits 2i), nodes and stores
// the three copies; the copy on this node gives the own state. Logs the
// record; nothing for a store not in use.
void set_store_mirror(uint32_t store_no, int states, const uint16_t nodes[3], const uint32_t stores[3]);
// LSN & 0xFFFFFF, bit 31 when repaired; 0 for a store not in use.
uint32_t get_store_lsn(uint32_t store_no);
// Follows n links forward (n > 0) or back (n < 0), stopping at the chain's
// end; null when a link names a store not in use.
Store* seek_store(Store* store, int n);

// Copies of global stores in state 1 or 2, and those in state 1.
uint32_t get_store_num();
uint32_t get_major_num();
// Counter changes for a record of global store gsto_no leaving (delta -1)
// or entering (+1) state: only global stores above 1 count.
void count_store_state(uint32_t gsto_no, int state, int delta);
// Sets both counters (start-up recount).
void set_store_counts(uint32_t store_num, uint32_t major_num);

// Creates a store of size bytes (8, 16, 32 or 64 MB) of type, in state
// (1 usable, 2 still to be filled), for global store gsto_no (0: of this
// node alone), in a data tablespace, or a temporary one for a type with bit
// 0 set; returns its cached record. Its block 0 is cleared (not for a
// temporary-file store). Takes the system space's mutex and directory
// blocks: the caller holds neither. ERR_STORE_SIZE for another size;
// ERR_DISK_SPACE when no tablespace can supply the units or no directory
// record is left (the units are given back); ERR_STORE_CREATE for a
// damaged free chain. A store of a temporary table (type 1 or 3) counts
// against the temporary space of the session the calling thread serves
// until it is dropped (storage/temp/temp_space.h): ERR_TEMP_SPACE_LIMIT,
// nothing made, past its limit.
Store* create_store(uint32_t gsto_no, int64_t size, int type, int state);
// The log room (XlogRoom) create_store takes, and drop_store: for a change
// that makes or drops stores while it holds blocks of its own, whose room,
// taken before those blocks, must include theirs (a nested one adds none).
uint64_t create_store_room();
uint64_t drop_store_room();
// Formats block 0 of a new large-object store (types 2 and 3) as its slot
// bitmap, logging its own record; the large-object code registers it at
// start-up. Until one is registered, that block stays cleared.
using LobletInitFn = void (*)(Store* store);
void set_loblet_init_bmp(LobletInitFn fn);

// Creates a store of the size and type of store (node-local, state 1) and
// links it after the last store of store's chain; its cached record.
// Raises as create_store, and ERR_STORE_CREATE for a chain that loops.
Store* append_store(Store* store);
// Empties a store: clears its block 0 and resets its record (no rows, no
// insertion or root block, no next store, LSN 0); its units stay. Nothing
// for a store not in use.
void zero_store(uint32_t store_no);

// Dropping and freeing. A dropped store's record goes to the chain of
// dropped stores; freeing gives its units back and its record to the free
// chain. Each takes the system space's mutex and directory blocks: the
// caller holds neither.
//
// Drops a store at once; nothing for a store not in use, already dropped
// or queued for a delayed drop (it leaves at its own time). A temporary
// store's cached blocks are discarded unwritten: nobody may use it any more.
// A temporary file's store (type 5) is freed at once as well.
void drop_store(uint32_t store_no);
// Drops every store of the chain that starts at first (a temporary file's
// stores), up to its end or a store not in use.
void drop_stores(uint32_t first);
// Queues a store to be dropped delay_drop_time minutes from now, for the
// readers that still address it (a copy of a global store replaced by
// another); nothing for a store not in use, queued or dropped.
void delay_drop_store(uint32_t store_no);
// Drops the queued stores whose time has come, oldest first; a store
// queued before the last start is due at once. Run every 10 seconds.
void drop_delay_stores();
// Frees the dropped stores after a full checkpoint: with force always
// (start-up, and the commit of a drop: their units are free for new stores
// at once), else once 32 stores were dropped at once since the last
// freeing. The log must be open; nothing is freed while no buffer writer
// runs (the checkpoint needs them). A member of the dropped chain that is
// not dropped ends the freeing (the start-up check rebuilds the chain).
void free_droped_stores(bool force);

// The storage layer's create_temp_store (runtime/upcall.h): an 8 MB
// temporary-file store, the first of a chain (prev 0) or appended after
// prev; false when the disk has no room, other failures raise. Chains are
// dropped with drop_stores.
bool create_temp_store(uint32_t prev, TempStore* made);

// Whether this node's store is still a copy of its global store, as the
// global store's master says.
using StoreUsedFn = bool (*)(const Store* store);
// Start-up, after the global stores are mounted: drops every queued store,
// every store of a temporary type left from the last run, and every copy
// of a global store that used does not confirm (none when used is null),
// then frees them.
void drop_noused_stores(StoreUsedFn used);
// Start-up, after free_droped_stores(true): recounts the node counters,
// checks the three chains against the directory and rebuilds a chain that
// does not match (printing "Check ... queue..." with "ok." or "error!  "
// and " repaired."), then creates store 3, the node's first overflow
// store, when it is missing (raising as create_store).
void check_stores();

// Calls run(ctx, first unit, units) for each store record in use (in any
// state but free) whose units lie in the data or temporary space space_id,
// from the directory blocks: the storage layer's each_store_run, by which
// the start-up rebuilds a torn unit bitmap block.
void each_store_run(uint32_t space_id, void (*run)(void* ctx, uint32_t unit, uint32_t units), void* ctx);

// This node's id in the cluster (1 on a node of its own).
extern uint16_t store_node_id;

// Sets the repaired flag of a store's record (a cached record, or a copy
// the caller writes into the directory). During recovery the store is also
// remembered, so that clr_repaired_flags leaves its flag set.
void note_store_repaired(Store* s);
// Start-up, once recovery ended (right after it, before anything else is
// logged or checkpointed) or was not needed (after the start's checkpoint
// that marks the database open): clears the repaired flag of every record
// but those of the stores this recovery repaired, in the directory and the
// cache, and logs the image of each directory block it changed. Clearing
// before the roll-forward would change blocks the log may hold no image
// of, and a crash tearing such a write during the roll-forward would leave
// a block nothing rebuilds.
void clr_repaired_flags();

}  // namespace zv::access
