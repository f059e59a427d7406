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
//   22 delay drop    8 u32 store number, 12 u32 old tail of the queue (16)
//   23 drop store    8 u32 store number, 12 u32 old head of the dropped
//                    chain (16)
//   24 drop queued   8 u32 store number, 12 u32 its successor in the queue,
//                    16 u32 old head of the dropped chain (20)
//   25 free store    8 u32 store number, 12 u32 old head of the free chain,
//                    16 u32 its successor in the dropped chain, 20 u32
//                    SPACE_ID, 24 u32 CHUNK_NO, 28 u32 units (32)
//   26 take block    8 u32 store number, 12 u32 block within the store
//                    (16): the block, empty, is taken into use
//   27 block copy    8 u32 store number, 12 i16 block within the store,
//                    14 the whole block (14 + data_block_size)
#pragma once

#include <cstdint>
#include <span>

#include "access/ns.h"

namespace zv::storage { struct Buffer; }

namespace zv::access {

struct Store;

// Registers the replay functions (start-up).
void init_store_xlog();

// Writers. Each logs its change over the directory blocks it changes (held
// X by the caller; block 0 holds the chain heads): a block not imaged since
// the last checkpoint gets its image before the record, and every block is
// stamped with the record's position, which each returns (0 while the log
// is not open).
uint64_t xlog_reg_save_store(Buffer* b, const Store* store);
uint64_t xlog_reg_cre_store(std::span<Buffer* const> blks, const Store* store, uint32_t free_head);
uint64_t xlog_reg_link_store(std::span<Buffer* const> blks, uint32_t last, uint32_t added);
// The record's block; the store's first block, which the replay clears
// without reading it, needs no image.
uint64_t xlog_reg_zero_store(Buffer* b, uint32_t store_no);
// The chain changes of dropping and freeing, over block 0 and the blocks of
// the records they change.
uint64_t xlog_reg_delay_drop_store(std::span<Buffer* const> blks, uint32_t store_no, uint32_t old_tail);
uint64_t xlog_reg_drop_store(std::span<Buffer* const> blks, uint32_t store_no, uint32_t old_head);
uint64_t xlog_reg_drop_store1(std::span<Buffer* const> blks, uint32_t store_no, uint32_t next, uint32_t old_head);
uint64_t xlog_reg_free_store(std::span<Buffer* const> blks, uint32_t store_no, uint32_t old_free_head, uint32_t next,
                             uint32_t space_id, uint32_t chunk_no, uint32_t units);
// Logs a whole block image the caller has just placed in block blk of a
// store (copying or importing a store, building an index let); the caller
// stamps the block's buffer with the returned position.
uint64_t xlog_reg_copy_blk(uint32_t store_no, int16_t blk, const uint8_t* image);
// Logs that block blk of a store, held X in b and holding zeros, is taken
// into use: its replay rebuilds the block as zeros (written with its
// checksum), and the record stands for the block's image until the next
// checkpoint.
uint64_t xlog_reg_take_blk(Buffer* b, uint32_t store_no, uint32_t blk);

// Replay: 1 applied (or nothing to do), 0 when the record is damaged or its
// store, tablespace or block is missing.
int redo_new_blk(const uint8_t* rec, uint32_t len);
int redo_cre_store(const uint8_t* rec, uint32_t len);
int redo_zero_store(const uint8_t* rec, uint32_t len);
int redo_save_store(const uint8_t* rec, uint32_t len);
int redo_link_store(const uint8_t* rec, uint32_t len);
int redo_copy_blk(const uint8_t* rec, uint32_t len);
int redo_take_blk(const uint8_t* rec, uint32_t len);
int redo_delay_drop_store(const uint8_t* rec, uint32_t len);
int redo_drop_store(const uint8_t* rec, uint32_t len);
int redo_drop_store1(const uint8_t* rec, uint32_t len);
int redo_free_store(const uint8_t* rec, uint32_t len);

}  // namespace zv::access
