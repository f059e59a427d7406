// Formatting and upkeep of the blocks a tablespace keeps for itself: the
// unit bitmaps of data and temporary spaces (unit 0, one bit a unit, set =
// allocated) and the directory blocks of system and master spaces. Nothing
// here logs: the operations that must be logged (access/space) pass a
// BmpLog that writes their records, and replay calls the same routines
// without one.
//
// Bitmap blocks are written straight to the files. A change at run time
// logs the block's whole image, on disk in the log before the block is
// written, so that a crash tearing the write finds the block in the log.
// Replay therefore leaves alone a bitmap block that fails its checksum: a
// run-time write of it was torn, and an image later in the log restores
// it (the check after the roll-forward reads every block, checked).
//
// Every routine that changes a tablespace's blocks or counters runs under
// its mutex, taken by the caller (start-up and replay run alone).
#pragma once

#include <cstdint>

#include "storage/space/space.h"

namespace zv::storage {

// A unit bitmap block: change stamp, units covered, free units, the bits.
constexpr uint32_t BMP_COVERED = 8;
constexpr uint32_t BMP_FREE = 12;
constexpr uint32_t BMP_BITS = 16;

// Receives bitmap changes as they are made, for the log. init_data_tablespace
// reports each bitmap block formatted, then the allocation of unit 0 (the
// new change stamp of bitmap block 0, its free count, the bitmap byte index
// and its new value). The run-time changes (allocation, freeing, new
// counts after the files changed) hand over each changed block before it
// is written: image returns once the block's image is on disk in the log.
struct BmpLog {
    void (*init_blk)(const Tablespace* space, uint32_t blk, uint32_t covered);
    void (*set_byte)(const Tablespace* space, uint32_t stamp, uint32_t blk_free, uint32_t byte_index, uint8_t value);
    void (*image)(const Tablespace* space, uint32_t blk, const uint8_t* page);
};

// Formats every bitmap block of a new data or temporary space (and of each
// temporary space at start-up): counts from the units, unit 0 allocated.
void init_data_tablespace(Tablespace* space, const BmpLog* log = nullptr);
// After the files of a data or temporary space changed: recounts the units
// and brings the covered and free counts of the bitmap blocks from the old
// to the new last unit up to date (log: at run time; null at replay).
void rebuild_space_bitmaps(Tablespace* space, const BmpLog* log);
// Opening: counts the units and, for data and temporary spaces, loads the
// bitmap counters and sums the free units; a bitmap block failing its
// checksum counts nothing until the roll-forward restores it and the check
// after it recounts.
void build_space_ctl(Tablespace* space);
// After roll-forward: checks every bitmap block's counts against its bits
// for every data and temporary space, repairing and tracing ("BmpErr") what
// differs. A block that still fails its checksum (a crash tore a write the
// log holds no image of) is rebuilt from the units the stores own, as the
// storage upcall each_store_run lists them, and traced; without that
// upcall it raises ERR_BLK_CHECKSUM. A unit taken that no store owns (a
// crash came after the bitmap change and before the store record) is
// freed and traced.
void check_all_spaces();
void check_space_bitmaps(Tablespace* space);

// Sets the bits of units consecutive free units within one bitmap byte
// (1 to 8 units), searching bitmap blocks and bytes in ascending order and
// skipping blocks whose free count is not above units. The first unit's
// number, or false when no run is free. log: the run-time log.
bool alloc_space_units(Tablespace* space, uint32_t units, uint32_t* unit, const BmpLog* log);
// Clears the bits of units units from unit on (log: at run time; null at
// replay).
void free_space_units(Tablespace* space, uint32_t unit, uint32_t units, const BmpLog* log);
// Replay of a store's creation: sets the bits of units units from unit on
// unless one of them is set already (the creation reached the bitmap) or
// the block fails its checksum (left to its image). false when the run
// lies outside the space's units or bitmap block.
bool mark_space_units(Tablespace* space, uint32_t unit, uint32_t units);

// Whether the unit bitmap of a data or temporary space marks unit taken by
// a store; false for a unit past the last, or when its bitmap block fails
// its checksum (that block's own reads report the damage).
bool space_unit_in_use(const Tablespace* space, uint32_t unit);

// Formats every block of a new system space (store records numbered from 0,
// records 2 .. last chained as free) or master space of group g of
// master_groups (global-store numbers i x M + g + 1, all chained).
void init_system_tablespace(Tablespace* space);
void init_master_tablespace(Tablespace* space, uint32_t master_groups);
// The byte offset in block 0 of a system or master space of its free-chain
// head.
uint32_t dir_free_head_off(const Tablespace* space);
// After a system or master space grew: formats its new directory blocks
// [from, to), straight to the files, with their records chained, the last
// linking to tail (the old head); returns the number of the first new
// record, which the caller makes the head in block 0.
uint32_t format_dir_growth(Tablespace* space, uint32_t from, uint32_t to, uint32_t tail);

// Formats a new tablespace by its kind: the directory blocks of a master
// (group of its id among space_master_groups) or system space, the bitmaps
// of a data or temporary space (logged through log when given).
void init_tablespace(Tablespace* space, const BmpLog* log);

// After the files of a tablespace changed (added, grown, resized): rebuilds
// the bitmaps of a data or temporary space, or counts the units of a system
// or master space (old_units: its unit count before), formatting its
// directory whole when it had no unit; the new blocks of a directory that
// grew are left to format_dir_growth. log: at run time; null at replay.
void refresh_space_blocks(Tablespace* space, uint32_t old_units, const BmpLog* log);

// Grows the first file of the chain that may still grow by one step
// (system and master spaces count a maximum below 1 as no limit). The file
// grown, or null when none could grow. Raises as append_data_file.
DataFile* grow_space_file(Tablespace* space);

}  // namespace zv::storage
