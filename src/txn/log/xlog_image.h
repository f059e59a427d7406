// Full block images in the log. A block whose write to disk a crash cut
// short (a torn block) cannot be repaired by replaying changes onto it, so
// the first change of every block after each checkpoint logs the block's
// whole image before the change record. Roll-forward starts at a
// checkpoint, so it meets that image before any later change of the block
// and restores it first.
//
// Whoever keeps a block in memory (the buffer pool) keeps, per block, the
// end position of the last image logged for it: 0 when none, and 0 again
// whenever the block is read from disk. Each change of the block is logged
// through reg_blk_redo while the block is locked exclusively, which updates
// that position.
//
// Replay writes the image straight to the data file and discards the block
// from the buffer pool, where an earlier replayed record may have put it.
#pragma once

#include <cstdint>
#include <span>

#include "storage/page/blk.h"
#include "txn/log/xlog_rec.h"

namespace zv::storage { struct Buffer; }
namespace zv::storage { struct BuffLogOps; }

namespace zv::txn {

// Places the change record rec (len bytes), preceded by the image of the
// block when no image of it was logged since the last checkpoint record;
// returns the change record's position (0 while the log is not open). The
// image shows the block as img.page holds it at the call, before or after
// the change: replay applies the change only when the image lacks it.
uint64_t reg_blk_redo(uint64_t* image_pos, const XImageRef& img, const void* rec, uint16_t len);

// The same for the block b holds, locked X by the caller: its image
// position is the buffer's, and the change's position becomes its redo_pos,
// so that the block is written only once the change is on disk.
uint64_t reg_buff_redo(Buffer* b, const void* rec, uint16_t len);
// The same for a change of several blocks, each locked X by the caller:
// each block's image precedes the change when none of it was logged since
// the last checkpoint record, and the change's position becomes every
// buffer's redo_pos.
uint64_t reg_buffs_redo(std::span<Buffer* const> bs, const void* rec, uint16_t len);
// The same, preceded in the same placement by the undo record of the
// change (undo_len bytes), whose position goes to *undo_at (0 while the log
// is not open): one pass through the log's locks for both records.
uint64_t reg_buff_undo_redo(Buffer* b, const void* undo, uint16_t undo_len, uint64_t* undo_at, const void* rec,
                            uint16_t len);
// The same with a lead record (lead_len bytes) placed first, whose position
// is written as 8 bytes at link_off of undo before undo is placed: an undo
// record chained to a mark that rides in its placement.
uint64_t reg_buff_lead_undo_redo(Buffer* b, const void* lead, uint16_t lead_len, uint8_t* undo, uint16_t undo_len,
                                 uint16_t link_off, uint64_t* undo_at, const void* rec, uint16_t len);
// The same (lead null: none) with the undo record's position written as 8
// bytes at undo_off of rec before rec is placed: a change record that
// names its undo record, placed with it. The lead's position is written
// into undo itself, as reg_lead_undo does.
uint64_t reg_buff_undo_redo_at(Buffer* b, const void* lead, uint16_t lead_len, uint8_t* undo, uint16_t undo_len,
                               uint16_t link_off, uint64_t* undo_at, uint8_t* rec, uint16_t len, uint16_t undo_off);

// Places the lead record (lead_len bytes) and, right after it, the undo
// record (undo_len bytes) with the lead's position written as 8 bytes at
// link_off of undo, in one placement; returns the undo record's position
// (0, nothing placed, while the log is not open). For an undo record of no
// one block chained to a mark that rides with it.
uint64_t reg_lead_undo(const void* lead, uint16_t lead_len, uint8_t* undo, uint16_t undo_len, uint16_t link_off);

// Places records that replay applies all or nothing (a group, as
// reg_xgroup frames it) for a change of the blocks bs holds, each locked X
// by the caller. In the same placement, ahead of the group, goes the image
// of each block that had none since the last checkpoint record, taken from
// pre[i]: the block as it was before the change, so that a group a crash
// cut short leaves every block as it was. pre[i] null marks a block the
// group rebuilds from nothing, which needs no image. The group's tail
// becomes every buffer's redo_pos, so that no block is written before the
// whole group is on disk. Returns the head's position (0 while the log is
// not open); raises as reg_xgroup for a type that may not stand in a group.
uint64_t reg_buffs_xgroup(std::span<Buffer* const> bs, const uint8_t* const* pre, const uint8_t* const* recs,
                          int n);

// Places a record whose replay rebuilds the whole block b holds (locked X)
// from nothing, as a format does: replay never reads the block for it, so
// the record needs no image before it and stands for one until the next
// checkpoint record. Its position becomes the buffer's redo_pos.
uint64_t reg_buff_rebuild(Buffer* b, const void* rec, uint16_t len);

// Places the image of the block b holds, locked X by the caller, as the
// block's whole change: for a block written whole at once (a bulk load
// writes blocks it filled elsewhere). The image becomes the buffer's last
// image and its redo_pos; 0 while the log is not open.
uint64_t reg_buff_image(Buffer* b);

// Places the image of the block b holds, locked X by the caller, when no
// image of it was logged since the last checkpoint record: for a change
// that has no record of its own (a count or a lock stamp kept in the
// block), so that a crash tearing the block's write finds the block in the
// log. The image shows the change; its position becomes the buffer's
// redo_pos. 0 when no image was needed or the log is not open.
// in_ckpt: called by a checkpoint before its own record, which must not
// wait for room that only a checkpoint frees: when the log lacks room, the
// image is left out (0).
uint64_t reg_buff_first_image(Buffer* b, bool in_ckpt = false);

// The log room (XlogRoom) of placements that name images blocks in all and
// place records of bytes bytes in all, in up to records records: each
// placement that names a block reserves the block's image, due or not.
// Inline: every row change asks, mostly with constants.
inline uint64_t blk_change_room(uint32_t images, uint64_t bytes, uint32_t records) {
    return images * uint64_t{XIMAGE_HDR_SIZE + blk_size() + XFRAME_EXTRA} + bytes + records * uint64_t{XFRAME_EXTRA};
}

// What the buffer pool needs of the log: its write-ahead wait, and torn
// blocks restored from later images during the roll-forward.
BuffLogOps xlog_buff_ops();

// Registers the replay of image records (start-up, before recovery).
void init_xlog_image();
// Replay: writes the image over the block, checksum set, and forgets a
// cached copy of the block, unless its tablespace or the block no longer
// exists. 0 for a damaged record or an
// image of another block size.
int redo_page_image(const uint8_t* rec, uint32_t len);

}  // namespace zv::txn
