// Large objects: BLOB and CLOB values too large for their row. An object
// lives in the chain of global stores set aside for its column and is cut
// into pieces of one quarter-block slot each (see lob_let.h for the slot
// layout). The first slot begins with the 112-byte control record LobCtl,
// which holds the object's length and the positions of its slots: the
// first eight directly, the rest through up to three levels of index slots.
//
// Slot position (u64): global store << 32 | block << 16 | slot (0-3) << 12
// | byte offset within the slot's data (12 bits, 0 except in the first
// position handed to a transfer). Global stores 0 and 1 never hold data.
// The LobId of an object is the position of its first slot.
//
// Byte i of an object is stream byte i + 112 (the control record takes
// stream bytes 0-111), held in piece (i + 112) / D at offset (i + 112) % D,
// D being the data bytes of one slot (lob_slot_data()).
//
// Every store-level step runs at the primary copy of the store concerned
// and is repeated when the store answers that it is no longer the primary.
//
// Slots are taken for a transaction as soon as it needs them and named by
// the control record it saves; rolling that record back gives back what
// the rolled-back version named beyond the earlier one (lob_grow.h).
#pragma once

#include <cstdint>

#include "access/ns.h"
#include "types/type_obj.h"

namespace zv::access {

using LobId = uint64_t;

// Bytes of the control record at the head of an object's first slot.
constexpr uint32_t LOB_CTL_SIZE = 112;
// Pieces whose positions the control record holds directly.
constexpr int LOB_DIRECT = 8;

// The control record, copied whole between the slot and memory. Bytes 0-14
// are big-endian numbers; the others are in host order.
struct LobCtl {
    uint8_t undo_pos[6];  // log position of the previous version; all 0xFF: none
    uint8_t trx_id[6];    // transaction that last saved the record
    uint8_t stamp[3];     // low 24 bits of the transaction holding the object for writing
    uint8_t flag;         // 0; non-zero makes an open for writing see no object
    uint32_t length;      // bytes of the object
    uint32_t slots;       // data slots (pieces) of the object
    uint64_t pieces[LOB_DIRECT];  // pieces 0-7; pieces[0] is the LobId
    uint64_t idx1;        // first-level index slot: pieces 8 .. 8+P-1
    uint64_t idx2;        // second-level index slot: P first-level slots
    uint64_t idx3;        // third-level index slot: P second-level slots
};
static_assert(sizeof(LobCtl) == LOB_CTL_SIZE);

// Position helpers.
inline uint32_t lob_pos_gstore(uint64_t pos) { return static_cast<uint32_t>(pos >> 32); }
inline uint16_t lob_pos_block(uint64_t pos) { return static_cast<uint16_t>(pos >> 16); }
inline uint16_t lob_pos_slot(uint64_t pos) { return static_cast<uint16_t>((pos >> 12) & 0xF); }
inline uint16_t lob_pos_offset(uint64_t pos) { return static_cast<uint16_t>(pos & 0xFFF); }
inline uint64_t lob_make_pos(uint32_t gstore, uint32_t block, uint32_t slot, uint32_t offset = 0) {
    return uint64_t{gstore} << 32 | uint64_t{block & 0xFFFF} << 16 | uint64_t{slot & 0xF} << 12 | (offset & 0xFFF);
}

// Slot sizes from the configured block size B: slot S = (B - 8) / 4, data
// bytes D = S - 14, index entries P = D / 8.
uint32_t lob_slot_size();
uint32_t lob_slot_data();
uint32_t lob_idx_entries();

// A new object holding len bytes of data in the chain of gstore; ctl is
// filled. ERR_LOB_ALLOC when the slots cannot be had.
void create_lob(LobCtl& ctl, uint32_t gstore, const char* data, int len);
// Opens an object; 0. Reading gives the version of the caller's snapshot;
// writing takes the object's writer stamp (waiting for its holder). All
// zero when the object's store has no primary copy.
int open_lob(LobCtl& ctl, LobId id, bool for_write);

// Copies min(len, length - offset) bytes from offset into buf; their count,
// 0 at or past the end. ERR_BI_LOST when stored bytes are missing.
int read_lob(LobCtl& ctl, uint32_t offset, char* buf, int len);
int read_lob(LobId id, uint32_t offset, char* buf, int len);

// Writes len bytes at offset, taking slots as needed; len. The recorded
// length is left as it is.
int write_lob(LobCtl& ctl, uint32_t offset, const char* data, int len);
int write_lob(LobId id, uint32_t offset, const char* data, int len);

// Appends len bytes and saves the new length; len.
int append_write_lob(LobCtl& ctl, const char* data, int len);
int append_write_lob(LobId id, const char* data, int len);

// Shortens the object to new_len (below its length, else ERR_INVALID_LOB);
// its slots are kept.
void trunc_lob(LobCtl& ctl, uint32_t new_len);
void trunc_lob(LobId id, uint32_t new_len);
// Shortens the object and frees the slots past the new end, once the
// shorter control record is saved.
void delay_trunc_lob(LobId id, uint32_t new_len);

// Frees every slot of the object, index slots included, at once, after
// marking its control record as no object (so that a rollback frees none
// of them again): callers delete objects only when the deleting
// transaction commits.
void delete_lob(LobCtl& ctl);
void delete_lob(LobId id);

// A new object in the chain of gstore with the content of id; its LobId.
LobId copy_lob(uint32_t gstore, LobId id);

// Pointer to the value's bytes; a stored object is read into memory and the
// cell turned into an owned in-memory handle. Null when there are none.
char* LobDPtr(ZVVar* cell);
// out receives the whole value as plain bytes; its length. An empty stored
// object or a null pointer makes out NULL and gives 0.
int load_lob_data(const Blob* handle, ZVVar* out);

// Takes n slots in the chain of gstore (spreading over its stores, adding a
// store when short); the number obtained.
int alloc_lob_blks(uint32_t gstore, uint64_t* positions, int n);
// One new zeroed slot in the chain of gstore; its position (0 when its store
// has no primary copy). ERR_LOB_ALLOC when none can be had.
uint64_t create_lob_meta_blk(uint32_t gstore);

// Start-up: registers the large-object replay and undo functions, the
// formatting of new large-object stores and the value layer's reader.
void init_lob();

}  // namespace zv::access
