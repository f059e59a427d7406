// Store directory log records: building them at their documented offsets,
// and replaying them into the directory blocks (through the buffer pool)
// and into the store cache where the record's cache page exists. Replayed
// records carry the repaired flag where the store's content was rebuilt.
#include "access/store/store_xlog.h"

#include <cstring>
#include <vector>

#include "access/store/store.h"
#include "access/store/store_int.h"
#include "access/store/store_lsn.h"
#include "runtime/guard.h"
#include "storage/buffer/buff_guard.h"
#include "storage/page/blk.h"
#include "storage/space/space.h"
#include "storage/space/space_fmt.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog_put.h"
#include "txn/log/xlog_type.h"

namespace zv::access {

namespace {

// Records carry the raw bytes of Store, so its size and field layout are part of the log format:
// any change to the struct shifts every length built on REC_LEN. At 60 bytes, a create record is 8
// + 8 + 60 = 76 and a save record 8 + 4 + 60 = 72.
constexpr uint32_t REC_LEN = sizeof(Store);
constexpr uint32_t NEW_BLK_LEN = XLOG_HDR_SIZE + 6;
constexpr uint32_t CRE_STORE_LEN = XLOG_HDR_SIZE + 8 + REC_LEN;
constexpr uint32_t ZERO_STORE_LEN = XLOG_HDR_SIZE + 4;
constexpr uint32_t SAVE_STORE_LEN = XLOG_HDR_SIZE + 4 + REC_LEN;
constexpr uint32_t LINK_STORE_LEN = XLOG_HDR_SIZE + 8;
constexpr uint32_t BLK_COPY_HDR = XLOG_HDR_SIZE + 6;
constexpr uint32_t TAKE_BLK_LEN = XLOG_HDR_SIZE + 8;

// Clears block 0 of a store (its first block in its tablespace).
void clear_first_blk(Tablespace* sp, const Store& s) {
    // The block number is the chunk times the blocks per unit: chunk 3 with 8 blocks per unit
    // starts at block 24. The final true takes the block zeroed without reading it, so the old
    // content on disk doesn't matter.
    BuffGuard first(sp, s.chunk_no * blks_per_unit(), BUF_LOCK_X, KEEP_LONGEST, true);
}

}  // namespace

// Recovery finds a replay function through this table, so a new record type needs its line here as
// well as a writer.
void init_store_xlog() {
    register_xlog_type(X_NEW_BLK, "new block", redo_new_blk);
    register_xlog_type(X_CRE_STORE, "create store", redo_cre_store);
    register_xlog_type(X_ZERO_STORE, "zero store", redo_zero_store);
    register_xlog_type(X_SAVE_STORE, "save store", redo_save_store);
    register_xlog_type(X_LINK_STORE, "link store", redo_link_store);
    register_xlog_type(X_DELAY_DROP_STORE, "delay drop store", redo_delay_drop_store);
    register_xlog_type(X_DROP_STORE, "drop store", redo_drop_store);
    register_xlog_type(X_DROP_STORE1, "drop queued store", redo_drop_store1);
    register_xlog_type(X_FREE_STORE, "free store", redo_free_store);
    register_xlog_type(X_BLK_COPY, "block copy", redo_copy_blk);
    register_xlog_type(X_TAKE_BLK, "take block", redo_take_blk);
}

// Logs the whole record rather than the changed fields, so redo_save_store can overwrite the
// directory entry without knowing its earlier state.
uint64_t xlog_reg_save_store(Buffer* b, const Store* store) {
    uint8_t rec[SAVE_STORE_LEN];
    xlog_set_header(rec, X_SAVE_STORE, 0);
    blk_put32(rec, 8, store->store_no);
    std::memcpy(rec + 12, store, REC_LEN);
    return reg_buff_redo(b, rec, SAVE_STORE_LEN);
}

// The blocks passed must include block 0, because replay sets the free-chain head there as well as
// the store's own record.
uint64_t xlog_reg_cre_store(std::span<Buffer* const> blks, const Store* store, uint32_t free_head) {
    uint8_t rec[CRE_STORE_LEN];
    xlog_set_header(rec, X_CRE_STORE, 0);
    blk_put32(rec, 8, store->store_no);
    blk_put32(rec, 12, free_head);
    std::memcpy(rec + 16, store, REC_LEN);
    return reg_buffs_redo(blks, rec, CRE_STORE_LEN);
}

// Takes a span because the two linked records can lie in different directory blocks, and one log
// record covers both.
uint64_t xlog_reg_link_store(std::span<Buffer* const> blks, uint32_t last, uint32_t added) {
    uint8_t rec[LINK_STORE_LEN];
    xlog_set_header(rec, X_LINK_STORE, 0);
    blk_put32(rec, 8, last);
    blk_put32(rec, 12, added);
    return reg_buffs_redo(blks, rec, LINK_STORE_LEN);
}

uint64_t xlog_reg_zero_store(Buffer* b, uint32_t store_no) {
    uint8_t rec[ZERO_STORE_LEN];
    xlog_set_header(rec, X_ZERO_STORE, 0);
    blk_put32(rec, 8, store_no);
    return reg_buff_redo(b, rec, ZERO_STORE_LEN);
}

uint64_t xlog_reg_copy_blk(uint32_t store_no, int16_t blk, const uint8_t* image) {
    // The block size is known only at run time, so the buffer is allocated; with 8192-byte blocks
    // it holds 14 + 8192 = 8206 bytes.
    std::vector<uint8_t> rec(BLK_COPY_HDR + blk_size());
    xlog_set_header(rec.data(), X_BLK_COPY, 0);
    blk_put32(rec.data(), 8, store_no);
    std::memcpy(rec.data() + 12, &blk, 2);
    std::memcpy(rec.data() + BLK_COPY_HDR, image, blk_size());
    // No buffer is passed here, which is why stamping is left to the caller. The total length must
    // fit in 16 bits.
    return reg_redo_item(rec.data(), static_cast<uint16_t>(rec.size()));
}

uint64_t xlog_reg_take_blk(Buffer* b, uint32_t store_no, uint32_t blk) {
    uint8_t rec[TAKE_BLK_LEN];
    xlog_set_header(rec, X_TAKE_BLK, 0);
    blk_put32(rec, 8, store_no);
    blk_put32(rec, 12, blk);
    // Uses the rebuild form because replay makes the block from nothing and needs no earlier image
    // of it.
    return reg_buff_rebuild(b, rec, TAKE_BLK_LEN);
}

int redo_take_blk(const uint8_t* rec, uint32_t len) {
    if (len < TAKE_BLK_LEN) return 0;
    // Taken X unread and zeroed: the later records of the block follow.
    const ReplayBlock rb(blk_get32(rec, 8), blk_get32(rec, 12), true);
    return rb.ok;
}

// Copies the block number out with memcpy because the record bytes carry no alignment guarantee
// for an int16_t.
int redo_new_blk(const uint8_t* rec, uint32_t len) {
    if (len < NEW_BLK_LEN) return 0;
    int16_t blk;
    std::memcpy(&blk, rec + 12, 2);
    return change_dir_links(blk_get32(rec, 8), [&](Store& s) { s.hot_blk_no = blk; });
}

// Works in order: free-chain head, directory record, space units, first block. A failure part way
// returns 0 and leaves the earlier steps applied.
int redo_cre_store(const uint8_t* rec, uint32_t len) {
    if (len < CRE_STORE_LEN || !sys_space) return 0;
    Store s;
    std::memcpy(&s, rec + 16, REC_LEN);
    const uint32_t no = blk_get32(rec, 8);
    // The store number is in the record twice, and a mismatch marks it as damaged. This runs
    // before anything is changed.
    if (s.store_no != no || no < STO_FIRST || s.blk_num == 0) return 0;
    {
        // The inner scope lets go of block 0 before change_dir_rec goes to the directory blocks
        // itself.
        BuffGuard b0(sys_space, 0, BUF_LOCK_X);
        if (!b0.b) return 0;
        set_dir_next(b0.b, STO_FREE_HEAD, blk_get32(rec, 12));
    }
    // Flags the local copy first, so the assignment below carries the flag into the directory.
    note_store_repaired(&s);
    if (!change_dir_rec(no, [&](Store& d) { d = s; })) return 0;
    Tablespace* sp = s.space_id < MAX_SPACES ? get_tablespace(s.space_id) : nullptr;
    if (!sp) return 0;
    // Space is marked in whole units: 16 blocks at 8 per unit give 2.
    const uint32_t units = s.blk_num / blks_per_unit();
    {
        // The tablespace mutex covers only the marking and is released before the first block is
        // fetched.
        MutexGuard m(&sp->mutex);
        if (!mark_space_units(sp, s.chunk_no, units)) return 0;
    }
    // A store type with its low bit set skips the clearing.
    if (!(store_type(&s) & 1)) clear_first_blk(sp, s);
    return 1;
}

int redo_zero_store(const uint8_t* rec, uint32_t len) {
    if (len < ZERO_STORE_LEN) return 0;
    Store z{};
    if (!change_dir_rec(blk_get32(rec, 8), [&](Store& s) {
            reset_zeroed_store(&s);
            note_store_repaired(&s);
            // Copied after the reset, so the code below locates the first block from the record as
            // it now stands.
            z = s;
        }))
        return 0;
    // A store without blocks has nothing to clear, which counts as success.
    if (z.blk_num == 0) return 1;
    Tablespace* sp = get_tablespace(z.space_id);
    if (!sp) return 0;
    clear_first_blk(sp, z);
    return 1;
}

int redo_save_store(const uint8_t* rec, uint32_t len) {
    if (len < SAVE_STORE_LEN) return 0;
    Store s;
    std::memcpy(&s, rec + 12, REC_LEN);
    // Checked before the write, so a damaged record cannot overwrite another store's entry.
    if (s.store_no != blk_get32(rec, 8)) return 0;
    return change_dir_rec(s.store_no, [&](Store& d) { d = s; });
}

int redo_link_store(const uint8_t* rec, uint32_t len) {
    if (len < LINK_STORE_LEN) return 0;
    const uint32_t last = blk_get32(rec, 8), added = blk_get32(rec, 12);
    // Both halves are run and their results combined only at the end, so a failure on the first
    // store doesn't stop the second from being linked. With last 5 and added 9, store 5 gets
    // next_no 9 and store 9 gets prev_no 5.
    const bool a = change_dir_links(last, [&](Store& s) { s.next_no = added; });
    const bool b = change_dir_links(added, [&](Store& s) {
        s.prev_no = last;
        note_store_repaired(&s);
    });
    return a && b;
}

int redo_copy_blk(const uint8_t* rec, uint32_t len) {
    // The length must match exactly, since the image has to fill one block of the current size.
    if (len != BLK_COPY_HDR + blk_size()) return 0;
    const uint32_t no = blk_get32(rec, 8);
    int16_t blk;
    std::memcpy(&blk, rec + 12, 2);
    Store s;
    get_store(no, s);
    if (s.blk_num == 0) return 0;
    // A freed store no longer owns its blocks, so the image is skipped and the record counts as
    // done.
    if (store_state(&s) == STA_FREE) return 1;
    Tablespace* sp = get_tablespace(s.space_id);
    // The block number is signed, so both ends are tested before it enters the address: a store of
    // 16 blocks accepts 0 to 15.
    if (!sp || blk < 0 || blk >= s.blk_num) return 0;
    // The run changed no directory block here, so the log may hold no image
    // of the record's block: the flag goes to the cached record, which the
    // next checkpoint writes back with a log record.
    if (Store* c = get_store(no)) {
        // The store's mutex guards the flag changes and is released before the block is locked.
        MutexGuard g(store_op_mutex(no));
        set_store_flags(c, STO_CHANGED);
        note_store_repaired(c);
    }
    // The image replaces the block whole: a torn copy on disk is not read.
    BuffGuard b(sp, s.chunk_no * blks_per_unit() + static_cast<uint32_t>(blk), BUF_LOCK_X, KEEP_LONGEST, true);
    if (!b.b) return 0;
    std::memcpy(b.page(), rec + BLK_COPY_HDR, blk_size());
    return 1;
}

}  // namespace zv::access
