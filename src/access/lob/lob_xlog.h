// The log records of large-object stores: how a change is applied to a
// block (shared by the lets, their replay and their undo), the writers of
// the redo records 41-46 and the undo records 108-109, and their replay and
// undo functions. Bodies (host order unless stated; offsets from the
// record's start, after the 8-byte header whose sequence is the block's
// new change stamp; 0 in undo records):
//
//   41 format bitmap   8 u32 store                                      12
//   42 zero a slot     8 u32 store, 12 u16 block, 14 u16 slot           16
//   43 bitmap byte     8 u32 store, 12 u16 free slots, 14 u16 byte k,
//                      16 u8 new value, 17-19 padding                   20
//   44 control record  8 u32 store, 12 u16 block, 14 u16 slot,
//                      16 the 112-byte LobCtl                          128
//   45 index entries   8 u32 store, 12 u16 block, 14 u16 slot,
//                      16 u32 first, 20 u32 n, 24 n u64 positions   24 + 8n
//   46 slot data       8 u32 store, 12 u16 block, 14 u16 slot, 16 the
//                      14-byte slot header, 30 its L bytes in use    30 + L
//
//   108 old control    undo header, 24 u32 store, 28 u16 block,
//                      30 u16 slot, 32 the old LobCtl                  144
//   109 old slot data  as 108 to 31, 32 the old slot header, 46 its
//                      L bytes in use                                46 + L
#pragma once

#include <cstdint>

#include "access/ns.h"

namespace zv::storage { struct Buffer; }

namespace zv::access {

struct Store;

// Undo records: the store number at LOB_UNDO_BODY, then u16 block and u16
// slot; the old content from LOB_UNDO_OLD.
constexpr uint32_t LOB_UNDO_BODY = 24;
constexpr uint32_t LOB_UNDO_OLD = 32;

// Applying a change to a block in memory (held X).
void let_apply_init_bmp(uint8_t* page, const Store* s);
void let_apply_zero_slot(uint8_t* page, uint32_t slot);
void let_apply_alloc(uint8_t* page, uint32_t free_slots, uint32_t k, uint8_t value);
void let_apply_ctl(uint8_t* page, uint32_t slot, const uint8_t* ctl);
void let_apply_idx(uint8_t* page, uint32_t slot, uint32_t first, const uint64_t* positions, uint32_t n);
// Copies a slot header and the L data bytes it says are in use.
void let_apply_data(uint8_t* page, uint32_t slot, const uint8_t* hdr_and_data);

// The change steps of a block held X in b: the store's counter bumped, the
// block stamped with it (and the kind bits 0x12 added when kind); the new
// counter, the sequence of the redo record that follows.
uint32_t let_stamp(Store* s, Buffer* b, bool kind);

// Redo writers for the block b holds X, after the change is applied.
void xlog_init_lob_bmp(Buffer* b, uint32_t seq, uint32_t store_no);
void xlog_init_lob_meta(Buffer* b, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot);
void xlog_alloc_lob(Buffer* b, uint32_t seq, uint32_t store_no, uint32_t k);
void xlog_set_lob_ctl(Buffer* b, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot);
// Counts in the current transaction's rollback debt what giving back slots
// it took with n bitmap records (xlog_alloc_lob) on block 0 in b0 costs:
// the undo of the control record naming them places at most one bitmap
// record for each, and block 0's image.
void add_alloc_undo_debt(const Buffer* b0, uint32_t n);
void xlog_reg_set_lob_idx(Buffer* b, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot, uint32_t first,
                          uint32_t n);
void xlog_reg_set_lob_data(Buffer* b, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot);

// Undo writers of the current transaction, before the slot changes: the
// record keeps the slot's control record (108) or its header and data in
// use (109) and becomes the head of the transaction's undo chain; its
// position.
uint64_t undo_reg_lob_ctl(const Buffer* b, uint32_t store_no, uint32_t blk, uint32_t slot);
uint64_t undo_reg_replace_lob_data(const Buffer* b, uint32_t store_no, uint32_t blk, uint32_t slot);

// The store an undo record names, when it is a primary or mirror copy and
// the record's block lies in it (marked repaired during recovery); null
// when there is nothing to undo there.
Store* let_undo_store(const uint8_t* rec);

// Replay (1 done or not newer; 0 store or tablespace missing, or the
// record damaged) and undo.
int redo_init_lob_bmp(const uint8_t* rec, uint32_t len);
int redo_init_lob_meta(const uint8_t* rec, uint32_t len);
int redo_alloc_lob(const uint8_t* rec, uint32_t len);
int redo_set_lob_ctl(const uint8_t* rec, uint32_t len);
int redo_set_lob_idx(const uint8_t* rec, uint32_t len);
int redo_set_lob_data(const uint8_t* rec, uint32_t len);
int undo_set_lob_ctl(const uint8_t* rec, uint32_t len);
int undo_set_lob_data(const uint8_t* rec, uint32_t len);

// Registers the functions of records 41-46, 108 and 109 (start-up).
void init_lob_xlog();

}  // namespace zv::access
