// Tablespaces: ordered chains of data files addressed as one array of
// blocks, numbered from 0 across the files in chain order, and handed out in
// allocation units of 8 MB. Four kinds, each formatting its blocks its own
// way: master spaces (the global-store directory of one master group),
// the system space (this node's store directory), data spaces and temporary
// spaces (stores, with unit bitmaps in unit 0; temporary spaces are
// reformatted at every start).
//
// This file keeps the registry of open tablespaces and maps blocks to
// files; space_bmp.cpp keeps the unit bitmaps, space_dir.cpp formats the
// directory blocks, space_open.cpp opens everything at start-up.
//
// Ownership: a Tablespace, its name and its data files live in cata_mem and
// stay registered until the process ends (or close_all_space).
// Locking, in this order: space_cata_spin (registry and name look-ups, held
// for nothing else) is released before data_cata_spin or temp_cata_spin;
// a tablespace's own mutex guards its file chain, its growth and its unit
// bitmaps and comes before any block it changes. Block reads and writes
// take no lock: descriptors are shared, the chain and sizes are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "runtime/guard.h"
#include "storage/space/datafile.h"

namespace zv::storage {

enum SpaceKind : uint32_t { SPACE_MASTER = 0, SPACE_SYSTEM = 1, SPACE_DATA = 2, SPACE_TEMP = 4 };

constexpr uint32_t MAX_SPACES = 1024;
constexpr uint32_t MAX_DATA_SPACES = 512;
constexpr uint32_t MAX_TEMP_SPACES = 256;
constexpr int64_t UNIT_BYTES = 8 * MB;
// Ids the start-up gives the basic tablespaces (master spaces take 1..M).
constexpr uint32_t SYS_SPACE_ID = 258;
constexpr uint32_t TEMP_SPACE_ID = 259;
constexpr uint32_t DATA_SPACE_ID = 261;
// Bitmap counters kept in memory: enough for any tablespace of any block
// size (1024 bitmap blocks of 2 KB cover 2^17 TB).
constexpr uint32_t SPACE_BMP_COUNTERS = 1024;
// Records of a directory block (after its 8-byte header).
constexpr uint32_t STORE_REC_SIZE = 60;
constexpr uint32_t GSTORE_REC_SIZE = 44;

struct BmpCounter {
    uint32_t covered;  // units the bitmap block covers
    uint32_t free;     // of which free
};

struct Tablespace {
    uint32_t kind;
    char* name;  // set when created in this run; empty when opened (the control file keeps ids)
    uint32_t id;
    int32_t file_num;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<DataFile*> files;
    uint32_t unit_num;
    uint32_t free_units;
    BmpCounter bmp[SPACE_BMP_COUNTERS];
};

// The registry. Slots are indexed by id; all_space_num is the highest id in
// use + 1. Slots are written under space_cata_spin with atomic stores, as
// get_tablespace reads them without it.
extern Tablespace* all_spaces[MAX_SPACES];
extern uint32_t all_space_num;
extern Tablespace* sys_space;
extern Tablespace* data_spaces[MAX_DATA_SPACES];
extern uint32_t data_space_num;
extern Tablespace* temp_spaces[MAX_TEMP_SPACES];
extern uint32_t temp_space_num;
extern pthread_mutex_t space_cata_spin;
extern pthread_mutex_t data_cata_spin;
extern pthread_mutex_t temp_cata_spin;

// The master groups of the cluster, and those this node serves as primary
// or backup (numbered from 1); set from the cluster layer before the
// tablespaces open. A node without a cluster file is the one node of the one
// group.
extern uint32_t space_master_groups;
extern std::vector<uint32_t> space_served_groups;

// Start-up: the registry is empty.
void init_space_mgr();
// What open_all_tablespace checks besides the files' sizes.
struct OpenChecks {
    // The control file records a clean stop: every block is whole, so the
    // first block of each file must pass its checksum. Else (after a crash)
    // a file none of whose first blocks holding anything passes, while more
    // of them hold something than the write-back has in flight at once, is
    // refused all the same.
    bool stopped_cleanly = false;
    // This node is master of the groups it serves: each master file must
    // open.
    bool masters = false;
};
// Start-up, after the control file was loaded: opens the master spaces of
// the groups this node serves ("/DATA/GSYS<g>.DBF") and every tablespace
// the control file lists. ERR_DB_FILE names a file and the cause when a
// master file shorter than one 64 MB unit, or, with checks.masters, one
// that cannot be opened; when strict, a listed file that cannot be opened
// or is shorter than the control file records (else its tablespace is left
// out; a temporary space's file may be of any size, its first size being
// the smaller); a file of a space that keeps its contents whose first blocks fail
// their checksums as OpenChecks says (damaged, or of another database). A missing file of a temporary space is made again. Only once
// every file passed are temporary spaces reformatted, the others given
// their units and bitmap counters, and all registered. Runs before other
// threads use the registry.
void open_all_tablespace(bool strict, OpenChecks checks = {});

// Blocks of data_block_size in one 8 MB unit, and units per bitmap block.
uint32_t blks_per_unit();
uint32_t units_per_bmp_blk();

// A new, unregistered tablespace record with no files (name may be null).
Tablespace* new_tablespace(uint32_t kind, uint32_t id, const char* name);
// Appends a file to the chain and counts it.
void add_space_file_rec(Tablespace* space, DataFile* file);
// Closes the files of an unregistered record and frees it.
void free_tablespace(Tablespace* space);
// Registers a record in slot id (all_space_num follows) and in the list of
// its kind. ERR_SPACE_EXIST (named by id) when the slot is taken or the id
// is out of range; a full list raises the same.
void register_tablespace(Tablespace* space);
// The next free slot at or above all_space_num, under space_cata_spin.
uint32_t next_space_id();

// The registered tablespace of that name (ASCII case ignored unless
// cata_case_sensitive), or null; nameless tablespaces never match.
Tablespace* find_tablespace(const char* name);
// The registered tablespace of that id, or null. In line and without the
// registry's mutex: every block lock of every change looks its tablespace
// up here. Slots are written atomically under the mutex, so a reader sees a
// slot empty or a tablespace fully registered.
inline Tablespace* get_tablespace(uint32_t id) {
    return id < MAX_SPACES ? __atomic_load_n(&all_spaces[id], __ATOMIC_ACQUIRE) : nullptr;
}

// Counts the units: files in chain order, going on past a file only while
// it is full (at a maximum other than -1); refreshes each file's block
// count; returns and records the unit count.
uint32_t count_space_units(Tablespace* space);

// How block I/O treats checksums: checked sets and verifies the checksum of
// each block's kind; raw transfers bytes as they are (swap frames, whose
// content never outlives the process).
enum class BlkIo : uint8_t { checked, raw };
// The checksum kind of block blk of the space.
BlkSum space_blk_sum(const Tablespace* space, uint32_t blk);

// Reads bytes (a multiple of data_block_size) from block blk on: 1, or 0
// when the space has no files or the range runs past the last file (buf
// untouched). I/O and checksum failures raise (read_df_blocks). A page of
// zeros was never written: valid only where the unit bitmap says its unit
// is free, else a lost write or a hole lost what it held, and the read
// raises ERR_BLK_CHECKSUM as for a bad checksum. While the log is rolled
// forward or back, and within a BlankPagesAllowed scope, zeros pass.
int read_blk(const Tablespace* space, uint32_t blk, uint8_t* buf, uint32_t bytes, BlkIo io = BlkIo::checked);
// A block a store takes into use for the first time may never have been
// written: its reads in this thread's scope take zeros for an empty block.
// The taker then writes the block (an X lock), so that it holds something
// on disk from then on. Nestable.
struct BlankPagesAllowed {
    BlankPagesAllowed();
    ~BlankPagesAllowed();
    BlankPagesAllowed(const BlankPagesAllowed&) = delete;
    BlankPagesAllowed& operator=(const BlankPagesAllowed&) = delete;
};
// Whether a page of zeros at blk passes a read: its unit is free, the log
// is being rolled forward or back, or a BlankPagesAllowed scope is open.
bool blank_page_ok(const Tablespace* space, uint32_t blk);
// Writes bytes from block blk on; ERR_EXTEND_FILE when the range runs past
// the last file; I/O failures raise (write_df_blocks). Checked writes set
// the checksums in buf.
void write_blk(const Tablespace* space, uint32_t blk, uint8_t* buf, uint32_t bytes, BlkIo io = BlkIo::checked);
// The descriptor of the file holding block blk and the block's byte offset
// in it; -1 when blk lies beyond the last file.
int get_file_off_of_blk(const Tablespace* space, uint32_t blk, int64_t* offset);

// The file holding block blk and the block's number in it (*rel); null
// when blk lies beyond the last file.
DataFile* get_datafile_of_blk(const Tablespace* space, uint32_t blk, uint32_t* rel);

// Forces every data file of every tablespace to disk; ERR_SYNC_FILE.
void flush_all_spaces();
// Closes and frees every tablespace and empties the registry.
void close_all_space();

}  // namespace zv::storage
