// The log records of tablespace and data-file changes: their writers, used
// by the changes themselves (space_change.h), and their replay functions,
// registered with the log-record table for recovery. Replay never logs.
//
// Record bodies (byte offsets from the start of the record, after the
// 8-byte header; little-endian; texts zero-terminated):
//   1  create tablespace  8 u32 id, 12 u16 kind, 14 u16 files, 16 u16 bytes
//      from 18 to the end, 18 u16 name length with its zero, 20 name, then
//      per file u16 path length with its zero, path, u64 size, max, step
//   3  rename tablespace  8 u32 id, 12 new name
//   4  add data file      8 u32 id, 16 u64 size, 24 u64 max, 32 u64 step,
//      40 path (length: path + 49)
//   5  set data file      as 4, 0 = unchanged
//   6  rename data file   8 u32 id, 12 old path, then new path (old + new + 50)
//   7  extend data file   8 u32 id, 16 u64 new size, 24 path (path + 34)
//   8  drop data file     8 u32 id, 12 path (skipped by replay)
//   9  init bitmap block  8 u32 id, 12 u32 block, 16 u32 units covered (20)
//   10 unit allocation    header sequence = bitmap block 0's new stamp;
//      8 u32 id, 12 u32 free units of the block, 16 u32 byte index in the
//      tablespace's bitmap, 20 u8 new byte (24)
//   11 block fill         header sequence = new stamp; 8 u32 id, 12 u32
//      block, 16 u16 end offset, 18 u8 fill byte (20)
//   2  directory growth   8 u32 id, 12 u32 first new block, 16 u32 end
//      block, 20 u32 old free-chain head (24); logged over block 0 of the
//      system or master space, which holds the head
#pragma once

#include <cstdint>

#include "access/ns.h"
#include "storage/space/space.h"
#include "storage/space/space_fmt.h"

namespace zv::storage { struct Buffer; }

namespace zv::access {

// Registers the replay functions of types 1 to 11 (start-up).
void init_space_xlog();

// Writers; each returns the record's log position (0 when the log is not
// open). The record-1 writer takes the files as created (normalised).
uint64_t xlog_reg_cre_space(const Tablespace* space, const TFile* files, int count);
uint64_t xlog_reg_dfile(uint8_t type, uint32_t space_id, const char* path, int64_t size, int64_t max_size,
                        int64_t step);
uint64_t xlog_reg_rename_dfile(uint32_t space_id, const char* old_path, const char* new_path);
uint64_t xlog_reg_append_file(uint32_t space_id, const char* path, int64_t new_size);
// Block 0 of the directory held X by the caller, which it stamps.
uint64_t xlog_reg_grow_dir(Buffer* blk0, uint32_t space_id, uint32_t from, uint32_t to, uint32_t old_head);
// The log of bitmap changes: records 9 and 10 for init_data_tablespace of
// a data space; the image of each bitmap block of a data space changed at
// run time, on disk before the call returns (nothing for a temporary
// space).
extern const BmpLog space_bmp_log;
// Bytes record 1 takes for a tablespace of this name and these files.
uint32_t cre_space_rec_len(const char* name, const TFile* files, int count);

// Replay.
int redo_cre_space(const uint8_t* rec, uint32_t len);
int redo_rename_space(const uint8_t* rec, uint32_t len);
int redo_cre_dfile(const uint8_t* rec, uint32_t len);
int redo_set_dfile(const uint8_t* rec, uint32_t len);
int redo_rename_dfile(const uint8_t* rec, uint32_t len);
int redo_append_file(const uint8_t* rec, uint32_t len);
int redo_init_bmp_blk(const uint8_t* rec, uint32_t len);
int redo_alloc_unit(const uint8_t* rec, uint32_t len);
int redo_set_blk(const uint8_t* rec, uint32_t len);
// Formats the new blocks again from nothing (cached copies discarded) and
// sets the head in block 0 through the buffer pool.
int redo_grow_dir(const uint8_t* rec, uint32_t len);

}  // namespace zv::access
