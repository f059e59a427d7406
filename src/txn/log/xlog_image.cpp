// Placing full block images with the changes that need them.
#include "txn/log/xlog_image.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/error.h"
#include "storage/buffer/buff.h"
#include "storage/buffer/buff_wb.h"
#include "storage/page/blk.h"
#include "storage/space/space.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_place.h"
#include "txn/log/xlog_replay.h"

namespace zv::txn {

namespace {

// The block a change touches and where its last image lies.
struct ChangedBlk {
    uint64_t* image_pos;
    XImageRef img;
};

// The records a change places ahead of itself: an optional lead record,
// whose position is written at link (inside the undo record), then an
// optional undo record (its position to *pre_at, and to pre_at_in_rec
// when set: the spot in the change record that names its undo record).
struct PreRecs {
    const void* lead = nullptr;
    uint16_t lead_len = 0;
    uint8_t* link = nullptr;
    const uint8_t* pre = nullptr;
    uint16_t pre_len = 0;
    uint64_t* pre_at = nullptr;
    uint8_t* pre_at_in_rec = nullptr;
};

// The room a change's placement reserves for its records, besides its
// blocks' images: the change, the records ahead of it, and the frames of
// those and of n images.
uint64_t recs_room(const PreRecs& pr, uint16_t len, int n) {
    return uint64_t{pr.lead_len} + pr.pre_len + len + (n + 3) * uint64_t{XFRAME_EXTRA};
}

// The framed bytes of the records ahead of a change of len bytes and of
// the change.
uint64_t run_len(const PreRecs& pr, uint16_t len) {
    return (pr.lead ? pr.lead_len + XFRAME_EXTRA : 0u) + (pr.pre ? pr.pre_len + XFRAME_EXTRA : 0u) +
           uint64_t{len} + XFRAME_EXTRA;
}

// Places the records ahead of the change through put (one of Placing's).
template <class Put>
void put_pre(const PreRecs& pr, Put put) {
    if (pr.lead) {
        const uint64_t lead_at = put(static_cast<const uint8_t*>(pr.lead), pr.lead_len);
        std::memcpy(pr.link, &lead_at, sizeof lead_at);
    }
    if (pr.pre) {
        *pr.pre_at = put(pr.pre, pr.pre_len);
        if (pr.pre_at_in_rec) std::memcpy(pr.pre_at_in_rec, pr.pre_at, sizeof *pr.pre_at);
    }
}

void put_pre(Placing& p, const PreRecs& pr) {
    put_pre(pr, [&p](const uint8_t* rec, uint16_t len) { return p.put(rec, len); });
}

// Places the image of a block when none of it was logged since the last
// checkpoint record.
void put_image_if_due(Placing& p, uint64_t* image_pos, const XImageRef& img) {
    if (*image_pos > xl.image_pos) return;
    const uint32_t image_len = XIMAGE_HDR_SIZE + img.size;
    std::vector<uint8_t> image(image_len);
    xlog_make_image_rec(image.data(), img);
    p.put(image.data(), static_cast<uint16_t>(image_len));
    *image_pos = p.pos;
}

XImageRef buff_image(const Buffer* b) {
    return XImageRef{b->space->id, b->blk_no, static_cast<uint32_t>(b->size), b->frame};
}

// Places the records ahead of the change, the image of each block when no
// image of it was logged since the last checkpoint record, and the change
// record, in one placement: no checkpoint record can come between an image
// and its change. Room is reserved for every image: whether one is needed
// is known only once the room is there, as a checkpoint may place its
// record meanwhile.
uint64_t place_blks_change(const ChangedBlk* blks, int n, const PreRecs& pr, const void* rec, uint16_t len) {
    uint64_t room = recs_room(pr, len, n);
    for (int i = 0; i < n; ++i) room += XIMAGE_HDR_SIZE + blks[i].img.size;
    Placing p;
    if (!p.open()) return 0;
    p.reserve(room, false);
    put_pre(p, pr);
    for (int i = 0; i < n; ++i) put_image_if_due(p, blks[i].image_pos, blks[i].img);
    const uint64_t at = p.put(static_cast<const uint8_t*>(rec), len);
    p.publish();
    return at;
}

// The same for the one block b holds (the common case, without the list),
// whose redo_pos becomes the change's position. The records of a change
// are never a checkpoint's: when the block needs no image (the common
// case) and their frames end short of the ring's end, they go in as one
// run, checked once and summed from one reading of the seed.
uint64_t place_buff_change(Buffer* b, const PreRecs& pr, const void* rec, uint16_t len) {
    Placing p;
    if (!p.open()) return 0;
    p.reserve(recs_room(pr, len, 1) + XIMAGE_HDR_SIZE + static_cast<uint32_t>(b->size), false);
    uint64_t at;
    if (b->image_end > xl.image_pos && p.short_of_end(run_len(pr, len))) {
        Placing::NearRun run = p.near_run();
        put_pre(pr, [&run](const uint8_t* r, uint16_t n) { return run.put(r, n); });
        at = run.put(static_cast<const uint8_t*>(rec), len);
        p.end_run(run);
    } else {
        put_pre(p, pr);
        if (b->image_end <= xl.image_pos) put_image_if_due(p, &b->image_end, buff_image(b));
        at = p.put(static_cast<const uint8_t*>(rec), len);
    }
    p.publish();
    b->redo_pos = at;
    return at;
}

}  // namespace

uint64_t reg_blk_redo(uint64_t* image_pos, const XImageRef& img, const void* rec, uint16_t len) {
    const ChangedBlk blk{image_pos, img};
    return place_blks_change(&blk, 1, PreRecs{}, rec, len);
}

uint64_t reg_buff_redo(Buffer* b, const void* rec, uint16_t len) { return place_buff_change(b, PreRecs{}, rec, len); }

uint64_t reg_buffs_redo(std::span<Buffer* const> bs, const void* rec, uint16_t len) {
    std::vector<ChangedBlk> blks;
    blks.reserve(bs.size());
    for (Buffer* b : bs) blks.push_back(ChangedBlk{&b->image_end, buff_image(b)});
    const uint64_t at = place_blks_change(blks.data(), static_cast<int>(blks.size()), PreRecs{}, rec, len);
    if (at)
        for (Buffer* b : bs) b->redo_pos = std::max(b->redo_pos, at);
    return at;
}

uint64_t reg_buff_undo_redo(Buffer* b, const void* undo, uint16_t undo_len, uint64_t* undo_at, const void* rec,
                            uint16_t len) {
    *undo_at = 0;
    const PreRecs pr{nullptr, 0, nullptr, static_cast<const uint8_t*>(undo), undo_len, undo_at};
    return place_buff_change(b, pr, rec, len);
}

uint64_t reg_buff_lead_undo_redo(Buffer* b, const void* lead, uint16_t lead_len, uint8_t* undo, uint16_t undo_len,
                                 uint16_t link_off, uint64_t* undo_at, const void* rec, uint16_t len) {
    ZV_ASSERT(link_off + sizeof(uint64_t) <= undo_len);
    *undo_at = 0;
    const PreRecs pr{lead, lead_len, undo + link_off, undo, undo_len, undo_at};
    return place_buff_change(b, pr, rec, len);
}

uint64_t reg_buff_undo_redo_at(Buffer* b, const void* lead, uint16_t lead_len, uint8_t* undo, uint16_t undo_len,
                               uint16_t link_off, uint64_t* undo_at, uint8_t* rec, uint16_t len, uint16_t undo_off) {
    ZV_ASSERT(!lead || link_off + sizeof(uint64_t) <= undo_len);
    ZV_ASSERT(undo_off + sizeof(uint64_t) <= len);
    *undo_at = 0;
    const PreRecs pr{lead, lead ? lead_len : uint16_t{0}, lead ? undo + link_off : nullptr, undo, undo_len, undo_at,
                     rec + undo_off};
    return place_buff_change(b, pr, rec, len);
}

uint64_t reg_lead_undo(const void* lead, uint16_t lead_len, uint8_t* undo, uint16_t undo_len, uint16_t link_off) {
    ZV_ASSERT(link_off + sizeof(uint64_t) <= undo_len);
    Placing p;
    if (!p.open()) return 0;
    p.reserve(uint64_t{lead_len} + undo_len + 2 * uint64_t{XFRAME_EXTRA}, false);
    const uint64_t lead_at = p.put(static_cast<const uint8_t*>(lead), lead_len);
    std::memcpy(undo + link_off, &lead_at, sizeof lead_at);
    const uint64_t at = p.put(undo, undo_len);
    p.publish();
    return at;
}

uint64_t reg_buff_rebuild(Buffer* b, const void* rec, uint16_t len) {
    Placing p;
    if (!p.open()) return 0;
    p.reserve(len + XFRAME_EXTRA, false);
    const uint64_t at = p.put(static_cast<const uint8_t*>(rec), len);
    // Under put_mutex: no checkpoint record can come between.
    b->image_end = p.pos;
    p.publish();
    b->redo_pos = at;
    return at;
}

uint64_t reg_buffs_xgroup(std::span<Buffer* const> bs, const uint8_t* const* pre, const uint8_t* const* recs,
                          int n) {
    uint64_t body = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t len = get_xsize(recs[i]);
        if (len == 0) rk_throw(LV_SYSTEM, ERR_XLOG_GRP_TYPE, static_cast<int>(xlog_rec_type(recs[i])));
        body += len + XFRAME_EXTRA;
    }
    uint64_t room = body + 2 * (XGRP_REC_SIZE + XFRAME_EXTRA);
    for (size_t i = 0; i < bs.size(); ++i)
        if (pre[i]) room += XIMAGE_HDR_SIZE + bs[i]->size + XFRAME_EXTRA;
    Placing p;
    if (!p.open()) return 0;
    p.reserve(room, false);
    for (size_t i = 0; i < bs.size(); ++i) {
        Buffer* b = bs[i];
        if (!pre[i] || b->image_end > xl.image_pos) continue;
        const XImageRef img{b->space->id, b->blk_no, static_cast<uint32_t>(b->size), pre[i]};
        std::vector<uint8_t> image(XIMAGE_HDR_SIZE + img.size);
        xlog_make_image_rec(image.data(), img);
        p.put(image.data(), static_cast<uint16_t>(image.size()));
        b->image_end = p.pos;
    }
    uint8_t head[XGRP_REC_SIZE], tail[XGRP_REC_SIZE];
    const uint32_t grp_id = xl.grp_id_gen++;
    xlog_make_grp_rec(head, X_GRP_HEAD, grp_id, static_cast<uint32_t>(body));
    xlog_make_grp_rec(tail, X_GRP_TAIL, grp_id, static_cast<uint32_t>(body));
    const uint64_t at = p.put(head, XGRP_REC_SIZE);
    for (int i = 0; i < n; ++i) p.put(recs[i], static_cast<uint16_t>(get_xsize(recs[i])));
    const uint64_t tail_at = p.put(tail, XGRP_REC_SIZE);
    // A rebuilt block's records stand for its image until the next
    // checkpoint record, as reg_buff_rebuild's do.
    for (size_t i = 0; i < bs.size(); ++i)
        if (!pre[i]) bs[i]->image_end = p.pos;
    p.publish();
    for (Buffer* b : bs) b->redo_pos = std::max(b->redo_pos, tail_at);
    return at;
}

uint64_t reg_buff_image(Buffer* b) {
    const XImageRef img = buff_image(b);
    std::vector<uint8_t> image(XIMAGE_HDR_SIZE + img.size);
    xlog_make_image_rec(image.data(), img);
    return reg_buff_rebuild(b, image.data(), static_cast<uint16_t>(image.size()));
}

uint64_t reg_buff_first_image(Buffer* b, bool in_ckpt) {
    Placing p;
    if (!p.open() || b->image_end > xl.image_pos) return 0;
    const XImageRef img = buff_image(b);
    const uint32_t image_len = XIMAGE_HDR_SIZE + img.size;
    if (in_ckpt && !p.fits(image_len + XFRAME_EXTRA)) return 0;
    p.reserve(image_len + XFRAME_EXTRA, false);
    // A checkpoint record placed while the room was awaited needs the image
    // all the same; one placed before it was already enough.
    if (b->image_end > xl.image_pos) return 0;
    std::vector<uint8_t> image(image_len);
    xlog_make_image_rec(image.data(), img);
    const uint64_t at = p.put(image.data(), static_cast<uint16_t>(image_len));
    b->image_end = p.pos;
    p.publish();
    b->redo_pos = std::max(b->redo_pos, at);
    return at;
}

BuffLogOps xlog_buff_ops() { return BuffLogOps{xlog_flush_to, restore_torn_blk}; }

void init_xlog_image() { register_xlog_type(X_PAGE_IMAGE, "full block image", redo_page_image); }

int redo_page_image(const uint8_t* rec, uint32_t len) {
    XImageRef img;
    if (!xlog_read_image_rec(rec, len, &img) || img.size != blk_size()) return 0;
    Tablespace* space = get_tablespace(img.space_id);
    int64_t off;
    if (!space || get_file_off_of_blk(space, img.blk, &off) < 0) return 1;
    std::vector<uint8_t> page(img.page, img.page + img.size);
    write_blk(space, img.blk, page.data(), img.size);
    // Replay of an earlier record may have cached the block (a store's
    // creation clears its first block through the pool): that copy is
    // older than the image and must not be read or written back.
    yield_store_buffs(space, img.blk, 1);
    return 1;
}

}  // namespace zv::txn
