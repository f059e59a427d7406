// How records stand in the log: positions, the framing of one record, the
// position stamp, the record groups that replay applies all or nothing, and
// the records of the log's own types (checkpoint, group head and tail, full
// block image). The header every record begins with and the table of
// record types are xlog_type.h.
//
// A log position is an unsigned 64-bit byte offset in the endless log; the
// position of a record is that of its leading length field. Framing: u16
// length L (little-endian), the L bytes of the record, u16 L again; L is
// never 0 (a zero length reads as the end of the log).
//
// Pure functions on the caller's buffers (the sums read the seed); thread-safe.
#pragma once

#include <cstdint>
#include <cstring>

#include "storage/file/crc32c.h"
#include "txn/log/xlog_type.h"

namespace zv::txn {

// "No position", wherever a position is stored.
constexpr uint64_t XPOS_NONE = 0xFFFFFFFFFFFFull;
// Bytes the framing adds to a record: a length on each side.
constexpr uint32_t XFRAME_EXTRA = 4;

// The stamp written into the first four bytes of a record placed at pos:
// the position folded with the CRC-32C of the record's other bytes
// (xlog_rec_sum), which starts from the seed the database's identity gives
// the block checksums (blk_sum_seed). A reader checks it, so that neither
// a record read at the wrong place (a stale one of an earlier turn of the
// file) nor one whose bytes did not all reach the file in one write (a
// torn one, whatever pieces of it are old) nor one of another database's
// log is taken.
inline uint32_t xlog_pos_stamp(uint64_t pos) { return static_cast<uint32_t>(pos + (pos >> 32)); }
uint32_t xlog_rec_sum(const uint8_t* rec, uint32_t len);
inline uint32_t xlog_stamp_at(uint64_t pos, const uint8_t* rec, uint32_t len) {
    return xlog_pos_stamp(pos) ^ xlog_rec_sum(rec, len);
}
// Copies the record's bytes after the stamp to dst and returns the stamp
// of the record placed at pos, summed from seed (blk_sum_seed, read once
// by a placement of several records) in the same pass as the copy.
inline uint32_t xlog_stamp_copy(uint64_t pos, uint8_t* dst, const uint8_t* rec, uint32_t len, uint32_t seed) {
    return xlog_pos_stamp(pos) ^ (len > 4 ? crc32c_copy(seed, dst, rec + 4, len - 4) : 0);
}
inline uint32_t xlog_rec_stamp(const uint8_t* rec) {
    uint32_t v;
    std::memcpy(&v, rec, 4);
    return v;
}

// Group head 'V' and tail 'W': the header, u32 group id, u32 body length
// (the framed size of the records between them). Head and tail of a group
// carry the same id and length.
constexpr uint32_t XGRP_REC_SIZE = 16;
struct XGroupRec {
    uint32_t grp_id;
    uint32_t body_len;
};
void xlog_make_grp_rec(uint8_t* rec, uint8_t type, uint32_t grp_id, uint32_t body_len);
// Reads a head or tail; false when rec is not one (wrong type or length).
bool xlog_read_grp_rec(const uint8_t* rec, uint32_t len, uint8_t type, XGroupRec* out);

// The length of a record that may stand in a group, from its type and, for
// records of variable length, the fields that size them; 0 for a type that
// may not stand in a group.
uint32_t get_xsize(const uint8_t* rec);

// The checkpoint record: the header, u16 count n, 6 unused bytes, then n
// 24-byte entries naming the transactions active when it was made (origin
// node u16 in an 8-byte slot, u64 id at the origin node, u64 own id).
constexpr uint32_t XCKPT_HDR_SIZE = 16;
constexpr uint32_t XTRANS_SIZE = 24;
struct XTrans {
    uint16_t origin_node;
    uint64_t origin_id;
    uint64_t own_id;
};
// Most entries a checkpoint record can hold.
constexpr uint32_t XCKPT_MAX_TRANS = (XLOG_REC_MAX - XCKPT_HDR_SIZE) / XTRANS_SIZE;
inline uint32_t xlog_ckpt_len(uint32_t n) { return XCKPT_HDR_SIZE + XTRANS_SIZE * n; }
// Builds the record for n entries into rec (xlog_ckpt_len(n) bytes).
void xlog_make_ckpt_rec(uint8_t* rec, const XTrans* trans, uint32_t n);
// The entry count of a checkpoint record, or -1 when its length does not
// match it; entry i is read by xlog_ckpt_trans.
int xlog_ckpt_count(const uint8_t* rec, uint32_t len);
XTrans xlog_ckpt_trans(const uint8_t* rec, uint32_t i);

// The full image of a block: the header (change-stamp bits 0), u32
// tablespace id, u32 block number, u32 block size, then the block's bytes.
constexpr uint32_t XIMAGE_HDR_SIZE = 20;
struct XImageRef {
    uint32_t space_id;
    uint32_t blk;
    uint32_t size;
    const uint8_t* page;
};
// Builds the record into rec (XIMAGE_HDR_SIZE + size bytes).
void xlog_make_image_rec(uint8_t* rec, const XImageRef& img);
// Reads an image record; false when the length does not match its size.
bool xlog_read_image_rec(const uint8_t* rec, uint32_t len, XImageRef* out);

}  // namespace zv::txn
