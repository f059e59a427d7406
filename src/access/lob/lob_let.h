// Large-object lets: the node-local stores (type 2, 3 when temporary) that
// hold the slots of large objects, and the functions that change and read
// them at the store's primary copy. Each returns LET_NOT_PRIMARY (the
// code of row 1132) when the store is not the primary copy, else 0.
//
// Store block 0 is the slot bitmap: 0-3 change stamp, 4-5 kind bits (0x11
// formatted, 0x12 added by allocations), 8-11 slot total, 12-15 free
// slots, 16-19 the block checksum on disk, then from byte 20 the bitmap:
// byte k covers block 2k+1 (bits 0-3, slots 0-3) and block 2k+2 (bits 4-7);
// a set bit is a slot in use. Blocks 1 .. 2 x bitmap bytes hold four slots
// each, from byte 20 (bytes 16-19 are the checksum): slot k at 20 + k x S.
//
// A slot: 0-5 log position of the undo record holding its previous
// content (big-endian, all 0xFF none), 6-11 id of the transaction that
// last wrote it (big-endian), 12-13 u16 bytes of data in use, then D data
// bytes. Multi-byte numbers of block 0 and of bytes 12-13 are host order.
//
// Every change bumps the store's change counter, stamps the block with it
// and logs a redo record (lob_xlog.h); changes a rollback must take back
// also write an undo record whose position goes into the slot.
#pragma once

#include <cstdint>

#include "access/lob/lob.h"

namespace zv::storage { struct Buffer; }
namespace zv::storage { struct BuffGuard; }

namespace zv::access {

struct Store;

constexpr int LET_NOT_PRIMARY = 1132;

// Layout constants.
constexpr uint32_t LET_AREA = 20;        // first byte of the bitmap and of slot 0
constexpr uint32_t LET_TOTAL = 8;        // block 0: slot total
constexpr uint32_t LET_FREE = 12;        // block 0: free slots
constexpr uint32_t LET_SLOT_HDR = 14;    // slot header bytes
constexpr uint32_t LET_IN_USE = 12;      // slot header: bytes in use
constexpr uint16_t LET_KIND_BMP = 0x11;
constexpr uint16_t LET_KIND_CHANGED = 0x12;
constexpr uint64_t LET_NO_UNDO = 0xFFFFFFFFFFFFull;

// The bitmap bytes of a store: one per two blocks after block 0, as many
// as block 0 holds.
uint32_t let_bmp_bytes(const Store* s);
// Byte offset of slot k (0-3) in its block.
inline uint32_t let_slot_off(uint32_t k) { return LET_AREA + k * lob_slot_size(); }

// Locks the block of a slot position in mode into g, unless g holds that
// block already (held names it; 0 none); the slot's bytes. ERR_INVALID_LOB
// for a position outside the store.
uint8_t* let_lock_slot(BuffGuard& g, const Store* s, uint64_t pos, int mode, uint32_t& held);
// Whether the caller's snapshot sees a version written by transaction tid.
bool let_visible(uint64_t tid);

// 48-bit big-endian numbers of slot headers and control records.
uint64_t let_get48(const uint8_t* p);
void let_put48(uint8_t* p, uint64_t v);
// Whether the 48-bit undo position at p (of a slot header or a control
// record) is the undo record the current transaction is undoing: else the
// slot was freed and written again since that change, by another
// transaction or by this one, and the record has nothing left to undo.
bool let_undoing(const uint8_t* p);

int loblet_init_bmp(Store* s);
int loblet_alloc_blks(Store* s, uint64_t* out, int wanted, int& got);
int loblet_free_blks(Store* s, const uint64_t* positions, int n);
// The bitmap side of loblet_free_blks, on block 0 of s held X in b0 (no
// store lock, no primary check): clears the positions' bits, counting
// only bits that were set, and logs each bitmap byte changed.
void let_free_bits(Store* s, Buffer* b0, const uint64_t* positions, int n);
int loblet_init_meta(Store* s, uint64_t position);
int loblet_get_lob_meta_idx(Store* s, uint64_t index_slot, short n, uint64_t& out);
int loblet_reg_lob_idx(Store* s, uint64_t index_slot, int first, const uint64_t* positions, int n);
int loblet_get_lob_idx(Store* s, uint64_t index_slot, int first, uint64_t* out, int n);
int loblet_open_lob(Store* s, LobId id, LobCtl& out, bool for_write);
int loblet_save_lob_ctl(Store* s, LobCtl* ctl);
// Writes len bytes over the n positions (the first may carry an offset);
// done counts the bytes written. write_data marks each slot as having no
// earlier content; replace_data keeps its earlier content in an undo record.
int loblet_write_data(Store* s, const uint64_t* positions, int n, const char* data, int len, int& done);
int loblet_replace_data(Store* s, const uint64_t* positions, int n, const char* data, int len, int& done);
// Reads up to len bytes from the n positions as the caller's snapshot sees
// them; the bytes read. ERR_BI_LOST when an earlier version is gone.
int loblet_read_data(Store* s, const uint64_t* positions, int n, char* buf, int len);

}  // namespace zv::access
