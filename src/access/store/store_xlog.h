// The log records of the store directory: their writers and their replay,
// registered with the log-record table for recovery. Replay never logs.
//
// Record bodies (byte offsets from the start of the record, after the
// 8-byte header whose sequence is 0; little-endian):
//   12 new block     8 u32 store number, 12 i16 block (14)
//   18 create store  8 u32 store number, 12 u32 new free-chain head,
//                    16 the 60-byte record (76)
//   19 zero store    8 u32 store number (12)
//   20 save store    8 u32 store number, 12 the 60-byte record (72)
//   21 link store    8 u32 chain's last store, 12 u32 appended store (16)
//   27 block copy    8 u32 store number, 12 i16 block within the store,
//                    14 the whole block (14 + data_block_size)
#pragma once

#include <cstdint>

struct Buffer;
struct Store;

// Registers the replay functions (start-up).
void init_store_xlog();

// Writers. Those given a block (held X) log it as the changed block and
// stamp it with the record's position; each returns that position (0 while
// the log is not open).
uint64_t xlog_reg_save_store(Buffer* b, const Store* store);
uint64_t xlog_reg_cre_store(Buffer* blk0, const Store* store, uint32_t free_head);
uint64_t xlog_reg_link_store(Buffer* b, uint32_t last, uint32_t added);
uint64_t xlog_reg_zero_store(uint32_t store_no);
// Logs a whole block image the caller has just placed in block blk of a
// store (copying or importing a store, building an index let); the caller
// stamps the block's buffer with the returned position.
uint64_t xlog_reg_copy_blk(uint32_t store_no, int16_t blk, const uint8_t* image);

// Replay: 1 applied (or nothing to do), 0 when the record is damaged or its
// store, tablespace or block is missing.
int redo_new_blk(const uint8_t* rec, uint32_t len);
int redo_cre_store(const uint8_t* rec, uint32_t len);
int redo_zero_store(const uint8_t* rec, uint32_t len);
int redo_save_store(const uint8_t* rec, uint32_t len);
int redo_link_store(const uint8_t* rec, uint32_t len);
int redo_copy_blk(const uint8_t* rec, uint32_t len);
