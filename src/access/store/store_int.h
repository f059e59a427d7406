// Internal to the store directory code: reading and writing one record in
// a directory block the caller holds, and the offset of the free chain's
// head in block 0.
#pragma once

#include <cstdint>
#include <cstring>

#include "access/store/store.h"
#include "storage/buffer/buff.h"

// Byte offset of a record's NEXT_NO field.
constexpr uint32_t STO_NEXT_OFF = 8;

inline void read_dir_rec(const Buffer* b, uint32_t store_no, Store* out) {
    std::memcpy(static_cast<void*>(out), b->frame + store_rec_off(store_no), sizeof(Store));
}
inline void write_dir_rec(Buffer* b, const Store* s) {
    std::memcpy(b->frame + store_rec_off(s->store_no), s, sizeof(Store));
}
inline uint32_t dir_next(const Buffer* b, uint32_t store_no) {
    uint32_t v;
    std::memcpy(&v, b->frame + store_rec_off(store_no) + STO_NEXT_OFF, 4);
    return v;
}
inline void set_dir_next(Buffer* b, uint32_t store_no, uint32_t next) {
    std::memcpy(b->frame + store_rec_off(store_no) + STO_NEXT_OFF, &next, 4);
}
// Stamps a block (held X) with the position of a logged change of it, so
// that it is written only once the log holds the change.
inline void stamp_buff(Buffer* b, uint64_t pos) {
    if (pos > b->redo_pos) b->redo_pos = pos;
}

// Writes the record into its directory block, stamping the block with pos
// (a logged change of the record; 0 none), and clears its changed flag.
void save_store_rec(Store* store, uint64_t pos);
// Resets a record as zeroing a store does (the repaired flag is the
// caller's).
void reset_zeroed_store(Store* s);
