// Overflow values: the tails of heap rows that do not fit their block. The
// area is node-wide: a chain of 64 MB stores beginning with store 3, shared
// by every heap store of the node. A value is cut into pieces of one eighth
// of a block, chained by id.
//
// Id: store << 32 | block << 16 | piece (0-7); OV_NONE means no value.
// Overflow store: block 0 is the piece bitmap (u32 change sequence at 0,
// type byte 0 at 4, u32 free pieces at 12, bitmap from 16: byte j covers
// block j + 1, bit k its piece k, set = in use); blocks 1..U hold 8 pieces
// of P = (block size - 8) / 8 bytes from byte 8: u64 next id (OV_NONE for
// the last), i16 bytes used, then up to P - 10 data bytes.
//
// Every change of a block logs a redo record carrying the block's new
// change sequence. A value stored or freed by insert_ov and delete_ov
// belongs to the row whose logged change names it, and nothing undoes it.
// A value that replaces another within a transaction is bound to it
// instead (insert_trans_ov, free_ov_at_commit): each bitmap change is
// logged with an undo record, so that the new value goes and the old one
// stays whenever the transaction, a savepoint or a command is rolled back,
// also by the repair after a crash. Thread-safe: bitmap changes are
// serialised by the bitmap block's lock, piece writes by their block's
// lock; a piece is written only after its bit was set.
#pragma once

#include <cstdint>

#include "access/ns.h"

namespace zv::access {

constexpr uint64_t OV_NONE = ~uint64_t{0};

// Start-up, after the store directory is checked: rebuilds the table of
// overflow stores from the chain at store 3, formatting a bitmap never
// formatted.
void init_ov_mgr();
// Creating a database: makes store 3, the first overflow store, unless
// the area has one. Call before any other store is created.
void create_ov_area();
// Registers the replay functions of records 38-40 (start-up).
void init_ov_xlog();

// Payload bytes of one piece.
uint32_t ov_piece_data();

// Stores len bytes (len >= 1); the id of the first piece. A store is added
// to the area only when no store shows room; while the only stores with
// room are being worked on by other insertions, it waits for them (holding
// nothing it took). ERR_ALLOC_OV when the pieces cannot be had; errors of
// store creation pass through.
uint64_t insert_ov(const uint8_t* data, uint32_t len);
// The same, with the value's last piece chained to the value next (which
// then reads as the rest of it).
uint64_t insert_ov_linked(const uint8_t* data, uint32_t len, uint64_t next);
// Stores len bytes (len >= 1) for the current transaction (attached and
// logged): every piece's allocation has an undo record, so a rollback past
// this call gives the pieces back. When it raises, the pieces it took are
// given back by that rollback, or freed at the commit.
uint64_t insert_trans_ov(const uint8_t* data, uint32_t len);
// Frees the value when the current transaction commits: before its end
// record, each bitmap change with an undo record, the pieces kept from
// other insertions until the end record is placed, so that a crash before
// it lets the repair give the value back whole. A rollback past this call
// forgets it. The value must stay unchanged until then.
void free_ov_at_commit(uint64_t id);
// Copies up to len bytes of the value into buf; the count copied.
uint32_t copy_ov(uint64_t id, uint8_t* buf, uint32_t len);
// Frees every piece of the value; nothing for OV_NONE.
void delete_ov(uint64_t id);
// Makes the value len bytes of data; its id (insert_ov for OV_NONE; the old
// id otherwise). len 0 frees the value.
uint64_t replace_ov(uint64_t id, const uint8_t* data, uint32_t len);

// Replay: 1 applied or not newer, 0 when the store or tablespace is missing
// or the record is damaged.
int redo_init_ov_bmp(const uint8_t* rec, uint32_t len);
int redo_alloc_ov(const uint8_t* rec, uint32_t len);
int redo_set_ov_data(const uint8_t* rec, uint32_t len);

}  // namespace zv::access
