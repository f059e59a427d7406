// Slotted pages: the layout of every block that holds rows or index entries,
// and the routines that place, replace and remove tuples in a page held in
// memory. A page of data_block_size (S) bytes, little-endian:
//
//   0-3   change stamp; its low 24 bits are the sequence of the last logged
//         change applied to the page
//   4-5   page kind, set by the page's owner (heap data pages: 1)
//   6-7   page key id: 0 = tuple area stored as it is (see encrypt_blk)
//   8-9   free-slot head: slot number + 1 of the first reusable entry, 0 none
//   10-11 free bytes between the tuple area and the slot array
//   12-13 slot count
//   14-15 link to another page of the same store (65535 none)
//   16-19 checksum of the block on disk (blk_sum.h); zero when formatted
//   20..  tuple data, packed without gaps; then zeros; then the slot array,
//         entry i in the 4 bytes ending 4 i bytes before the end of the block
//
// A slot entry: bits 0-14 the tuple's offset (for a free entry in the chain:
// slot number + 1 of the next reusable entry, 0 at the end), bit 15 the
// overflow-tuple mark, bits 16-30 the tuple's length, bit 31 free.
//
// The routines never log, lock or do I/O: the caller holds the page's
// buffer locked exclusively for a change (shared for reading) and logs the
// change itself. Every check comes before any change, so a raised error
// leaves the page as it was. Sizes come from data_block_size, which the
// start-up checks is a power of two from 2 KB to 32 KB.
#pragma once

#include <cstdint>
#include <cstring>

#include "storage/ns.h"
#include "runtime/setup.h"

namespace zv::storage {

constexpr uint32_t BLK_HDR_SIZE = 20;
constexpr uint32_t BLK_MIN_SIZE = 2048;
constexpr uint32_t BLK_MAX_SIZE = 32768;
constexpr uint16_t BLK_NO_LINK = 65535;

// Slot entry bits.
constexpr uint32_t SLOT_OFF_MASK = 0x7FFF;
constexpr uint32_t SLOT_OV = 0x8000;
constexpr uint32_t SLOT_FREE = 0x80000000u;

// Header fields.
constexpr uint32_t BLK_STAMP = 0;
constexpr uint32_t BLK_KIND = 4;
constexpr uint32_t BLK_KEY_ID = 6;
constexpr uint32_t BLK_FREE_HEAD = 8;
constexpr uint32_t BLK_FREE_BYTES = 10;
constexpr uint32_t BLK_SLOT_COUNT = 12;
constexpr uint32_t BLK_LINK = 14;

inline uint32_t blk_size() { return static_cast<uint32_t>(g_data_block_size); }

// Little-endian fields of a block.
inline uint16_t blk_get16(const uint8_t* p, uint32_t off) {
    uint16_t v;
    std::memcpy(&v, p + off, 2);
    return v;
}
inline uint32_t blk_get32(const uint8_t* p, uint32_t off) {
    uint32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
}
inline void blk_put16(uint8_t* p, uint32_t off, uint16_t v) { std::memcpy(p + off, &v, 2); }
inline void blk_put32(uint8_t* p, uint32_t off, uint32_t v) { std::memcpy(p + off, &v, 4); }

inline uint32_t blk_slot_count(const uint8_t* page) { return blk_get16(page, BLK_SLOT_COUNT); }
inline uint32_t blk_free_bytes(const uint8_t* page) { return blk_get16(page, BLK_FREE_BYTES); }
// Entry n of the slot array (n below the slot count).
inline uint32_t blk_slot(const uint8_t* page, uint32_t n) { return blk_get32(page, blk_size() - 4 * (n + 1)); }
inline void blk_set_slot(uint8_t* page, uint32_t n, uint32_t v) { blk_put32(page, blk_size() - 4 * (n + 1), v); }
// Byte offset one past the tuple area.
inline uint32_t blk_tup_end(const uint8_t* page) {
    return blk_size() - 4 * blk_slot_count(page) - blk_free_bytes(page);
}

// Formats a fresh page of kind: no slots, no chain, no link, every byte but
// the header zero.
void blk_init(uint8_t* page, uint16_t kind);
// blk_init of a page whose bytes are all zero already (a frame the buffer
// pool handed out fresh).
void blk_init_zeroed(uint8_t* page, uint16_t kind);

// The bytes and length of tuple n; null when n is out of range or the entry
// is free.
const uint8_t* blk_tup(const uint8_t* page, uint32_t n, uint32_t* len);

// Stores a tuple in the first entry of the free-slot chain, else in a new
// entry; returns its slot number. ERR_ROW_SIZE (11) when len > free bytes - 4.
int blk_insert_tup(uint8_t* page, const void* data, int len);
// Stores a tuple in entry n when n is below the slot count (the entry must
// hold no tuple; the free-slot chain is dropped), else appends a new entry;
// returns the slot used. ERR_ROW_SIZE (11); ERR_ROW_NO (29) when entry n
// holds a tuple.
int blk_insert_nth_tup(uint8_t* page, int n, const void* data, int len);
// Inserts a tuple as entry n, moving entries n and above up by one; returns
// the slot count before the call. ERR_ROW_SIZE (29).
int blk_insert_nth_tup_i(uint8_t* page, int n, const void* data, int len);
// Stores an overflow tuple (bit 15 set) in free entry n, or appends when n
// is the slot count; returns n. ERR_ROW_NO (29) when n is above the slot
// count or entry n holds a tuple; ERR_ROW_SIZE (11).
int blk_insert_ov_tup(uint8_t* page, int n, const void* data, int len);
// Replaces tuple n by len new bytes; returns 1. ERR_ROW_NO (29) for a slot
// out of range or free, ERR_RECORD_OFF (29) for an offset past the tuple
// area, ERR_REP_TUP_SIZE (29) when the growth exceeds the free bytes.
int blk_replace_nth_tup(uint8_t* page, int n, const void* data, int len);
// Removes tuple n and marks entry n free; the slot count stays.
// ERR_ROW_NO (11), ERR_RECORD_OFF (29).
void blk_delete_nth_tup(uint8_t* page, int n);
// Removes tuple n and its entry, moving the entries above n down by one.
// ERR_ROW_NO (11), ERR_RECORD_OFF (29).
void blk_delete_nth_tup_i(uint8_t* page, int n);

// Consistency check of a page read from disk, repairing what it can: a slot
// array reaching into the header empties the page; a tuple running past the
// tuple area is reported (event "BLK_ERR" in the trace log); a wrong free
// byte count is corrected. The numbers only name the page in the trace.
// Returns 1 when something was wrong, else 0.
int check_block(uint32_t store_no, int blk_no, int blk_sn, uint8_t* page);

// The page key hook: masks the tuple area with a 340-byte page key and
// records the key id (encrypt_blk), or unmasks it and clears the id
// (decrypt_blk). The keys come from the catalog's get_encrypt_key upcall;
// no key source is configured in this server, so both leave every page as
// it is. The header and the slot array are never masked.
constexpr uint32_t PAGE_KEY_SIZE = 340;
void encrypt_blk(uint32_t key_id, uint8_t* page);
void decrypt_blk(uint8_t* page);

}  // namespace zv::storage
