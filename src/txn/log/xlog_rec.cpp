// Building and reading the log's own records, and the lengths of the
// records that may stand in a group.
#include "txn/log/xlog_rec.h"

#include "storage/file/crc32c.h"
#include "storage/page/blk_sum.h"

namespace zv::txn {

namespace {

uint16_t get16(const uint8_t* p, uint32_t off) {
    uint16_t v;
    // Copied instead of read through a cast pointer, because a field may lie at an address not
    // aligned for its type.
    std::memcpy(&v, p + off, 2);
    return v;
}

uint32_t get32(const uint8_t* p, uint32_t off) {
    uint32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
}

template <class T>
void put(uint8_t* p, uint32_t off, T v) {
    std::memcpy(p + off, &v, sizeof v);
}

}  // namespace

// The first four bytes are left out because they hold the stamp, which is itself computed from
// this sum. A record of four bytes or fewer sums to 0, as in xlog_stamp_copy.
uint32_t xlog_rec_sum(const uint8_t* rec, uint32_t len) {
    return len > 4 ? crc32c(blk_sum_seed(), rec + 4, len - 4) : 0;
}

void xlog_make_grp_rec(uint8_t* rec, uint8_t type, uint32_t grp_id, uint32_t body_len) {
    xlog_set_header(rec, type, 0);
    put(rec, 8, grp_id);
    put(rec, 12, body_len);
}

bool xlog_read_grp_rec(const uint8_t* rec, uint32_t len, uint8_t type, XGroupRec* out) {
    // The length is tested first, so a short record is refused before its fields are read; out is
    // then left untouched.
    if (len != XGRP_REC_SIZE || xlog_rec_type(rec) != type) return false;
    out->grp_id = get32(rec, 8);
    out->body_len = get32(rec, 12);
    return true;
}

// Lengths of the index and store records that their owners group: fixed, or
// a fixed part plus counts read from the record (sums taken modulo 2^16, as
// the owners compute them).
uint32_t get_xsize(const uint8_t* rec) {
    switch (xlog_rec_type(rec)) {
    case 13: return 60;
    case 14: return 68;
    case 18: return 76;
    case 19: return 12;
    case 20: return 72;
    case 21:
    case 52: return 16;
    // Only the sum of the two counts wraps: 65000 and 1000 give 66000 - 65536 = 464, so the length
    // is 492.
    case 48: return static_cast<uint16_t>(get16(rec, 20) + get16(rec, 22)) + 28u;
    case 49: return get16(rec, 16) + 24u;
    case 50: return 20;
    case 51: return static_cast<uint16_t>(get16(rec, 14) + get16(rec, 16)) + 24u;
    case 60: return 96;
    case 61: return 48;
    case 62:
    case 63: return 56;
    case 64: return get16(rec, 14) + 20u;
    case 67: return get16(rec, 20) + 24u;  // the separator length is a u32 whose high half is 0
    case 72: return get16(rec, 20) + 22u;
    default: return 0;
    }
}

void xlog_make_ckpt_rec(uint8_t* rec, const XTrans* trans, uint32_t n) {
    // Clears the unused bytes too, since the record's sum covers them; it must precede the header
    // and count, which it would wipe.
    std::memset(rec, 0, XCKPT_HDR_SIZE);
    xlog_set_header(rec, X_CHKPT, 0);
    // Only 16 bits of n are stored though the loop writes n entries, so n must not exceed
    // XCKPT_MAX_TRANS.
    put(rec, 8, static_cast<uint16_t>(n));
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* e = rec + XCKPT_HDR_SIZE + XTRANS_SIZE * i;
        // The node fills two bytes of its slot; the other six would keep whatever the buffer held.
        std::memset(e, 0, 8);
        put(e, 0, trans[i].origin_node);
        put(e, 8, trans[i].origin_id);
        put(e, 16, trans[i].own_id);
    }
}

int xlog_ckpt_count(const uint8_t* rec, uint32_t len) {
    if (len < XCKPT_HDR_SIZE || xlog_rec_type(rec) != X_CHKPT) return -1;
    const uint16_t n = get16(rec, 8);
    // Two entries need exactly 16 + 2 * 24 = 64 bytes. A count of 0 is valid, hence -1 for a
    // mismatch.
    return len == xlog_ckpt_len(n) ? n : -1;
}

// Does no bounds check: i must be below the count xlog_ckpt_count returned.
XTrans xlog_ckpt_trans(const uint8_t* rec, uint32_t i) {
    const uint8_t* e = rec + XCKPT_HDR_SIZE + XTRANS_SIZE * i;
    XTrans t;
    t.origin_node = get16(e, 0);
    std::memcpy(&t.origin_id, e + 8, 8);
    std::memcpy(&t.own_id, e + 16, 8);
    return t;
}

void xlog_make_image_rec(uint8_t* rec, const XImageRef& img) {
    xlog_set_header(rec, X_PAGE_IMAGE, 0);
    put(rec, 8, img.space_id);
    put(rec, 12, img.blk);
    put(rec, 16, img.size);
    std::memcpy(rec + XIMAGE_HDR_SIZE, img.page, img.size);
}

bool xlog_read_image_rec(const uint8_t* rec, uint32_t len, XImageRef* out) {
    if (len < XIMAGE_HDR_SIZE || xlog_rec_type(rec) != X_PAGE_IMAGE) return false;
    out->space_id = get32(rec, 8);
    out->blk = get32(rec, 12);
    out->size = get32(rec, 16);
    // Points into rec without copying, so the page must be used or copied before rec is freed, as
    // restore_torn_blk does.
    out->page = rec + XIMAGE_HDR_SIZE;
    // A block of 8192 bytes needs len 8212. On a mismatch out is already filled, so it counts only
    // when this returns true.
    return len == XIMAGE_HDR_SIZE + static_cast<uint64_t>(out->size);
}

}  // namespace zv::txn
