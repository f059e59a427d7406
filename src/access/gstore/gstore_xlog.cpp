// Building the global store log records at their documented offsets, and
// replaying them into the directory (through the buffer pool) and the
// cache.
#include "access/gstore/gstore_xlog.h"

#include <cstring>
#include <initializer_list>

#include "access/gstore/gstore_int.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog_type.h"
#include "storage/page/blk.h"

namespace zv::access {

namespace {

constexpr uint32_t REC = sizeof(GStore);
constexpr uint32_t CRE_LEN = XLOG_HDR_SIZE + 8 + REC;
constexpr uint32_t APPEND_LEN = XLOG_HDR_SIZE + 16 + REC;
constexpr uint32_t SAVE_LEN = XLOG_HDR_SIZE + REC;
constexpr uint32_t DROP_LEN = XLOG_HDR_SIZE + 8;

GStore rec_at(const uint8_t* rec, uint32_t off) {
    GStore g;
    std::memcpy(static_cast<void*>(&g), rec + off, REC);
    return g;
}

// A number whose directory this node holds and that is not a header.
Tablespace* space_of(uint32_t g) {
    if (g == 0 || gsto_index(g) == 0) return nullptr;
    return gsto_space(gsto_group(g));
}

// Locks block 0 of the directory and the blocks of the records numbered
// nums, in d; false when one lies beyond the directory, before anything
// is changed: a damaged record is not applied in part.
bool hold_blocks(GDirBlocks& d, std::initializer_list<uint32_t> nums) {
    if (!d.blk0()) return false;
    for (uint32_t g : nums)
        if (!d.of_index(gsto_index(g))) return false;
    return true;
}

// Sets the counter of the held block 0 to the record's sequence and, when
// free_head is given, its first free record.
void set_blk0(GDirBlocks& d, const uint8_t* rec, const uint32_t* free_head) {
    Buffer* b0 = d.blk0();
    gbuf_put32(b0, GDIR_COUNTER_OFF, xlog_rec_seq(rec));
    if (free_head) gbuf_put32(b0, GDIR_FREE_OFF, *free_head);
}

// Writes a record at its place, in a held block.
void put_rec(GDirBlocks& d, const GStore& g) { write_grec(d.of_index(gsto_index(g.gsto_no)), g); }

// Changes the record of number g, in a held block, with change.
template <class Change>
void change_rec(GDirBlocks& d, uint32_t g, Change&& change) {
    Buffer* b = d.of_index(gsto_index(g));
    GStore cur;
    read_grec(b, gsto_index(g), &cur);
    change(cur);
    write_grec(b, cur);
    cache_set_gstore(cur);
}

void head(uint8_t* out, uint8_t type, uint32_t seq) { xlog_set_header(out, type, seq); }

}  // namespace

void init_gstore_xlog() {
    register_xlog_type(X_CRE_GSTORE, "create global store", redo_cre_gstore);
    register_xlog_type(X_APPEND_GSTORE, "append global store", redo_append_gstore);
    register_xlog_type(X_SAVE_GSTORE, "save global store", redo_save_gstore);
    register_xlog_type(X_DROP_GSTORE, "drop global store", redo_drop_gstore);
}

uint64_t xlog_reg_cre_gstore(std::span<Buffer* const> bs, uint32_t seq, const GStore& g, uint32_t free_head) {
    uint8_t rec[CRE_LEN];
    head(rec, X_CRE_GSTORE, seq);
    blk_put32(rec, 8, g.gsto_no);
    blk_put32(rec, 12, free_head);
    std::memcpy(rec + 16, &g, REC);
    return reg_buffs_redo(bs, rec, CRE_LEN);
}

uint64_t xlog_reg_append_gstore(std::span<Buffer* const> bs, uint32_t seq, uint32_t head_no, uint32_t prev_last, const GStore& g,
                                uint32_t free_head) {
    uint8_t rec[APPEND_LEN];
    head(rec, X_APPEND_GSTORE, seq);
    blk_put32(rec, 8, head_no);
    blk_put32(rec, 12, prev_last);
    blk_put32(rec, 16, g.gsto_no);
    blk_put32(rec, 20, free_head);
    std::memcpy(rec + 24, &g, REC);
    return reg_buffs_redo(bs, rec, APPEND_LEN);
}

uint64_t xlog_reg_save_gstore(std::span<Buffer* const> bs, uint32_t seq, const GStore& g) {
    uint8_t rec[SAVE_LEN];
    head(rec, X_SAVE_GSTORE, seq);
    std::memcpy(rec + 8, &g, REC);
    return reg_buffs_redo(bs, rec, SAVE_LEN);
}

uint64_t xlog_reg_drop_gstore(std::span<Buffer* const> bs, uint32_t seq, uint32_t g, uint32_t old_free_head) {
    uint8_t rec[DROP_LEN];
    head(rec, X_DROP_GSTORE, seq);
    blk_put32(rec, 8, g);
    blk_put32(rec, 12, old_free_head);
    return reg_buffs_redo(bs, rec, DROP_LEN);
}

int redo_cre_gstore(const uint8_t* rec, uint32_t len) {
    if (len < CRE_LEN) return 0;
    const GStore g = rec_at(rec, 16);
    Tablespace* space = space_of(g.gsto_no);
    if (!space || g.gsto_no != blk_get32(rec, 8)) return 0;
    GDirBlocks d(space);
    if (!hold_blocks(d, {g.gsto_no})) return 0;
    const uint32_t free_head = blk_get32(rec, 12);
    set_blk0(d, rec, &free_head);
    put_rec(d, g);
    cache_set_gstore(g);
    return 1;
}

int redo_append_gstore(const uint8_t* rec, uint32_t len) {
    if (len < APPEND_LEN) return 0;
    const GStore g = rec_at(rec, 24);
    const uint32_t head_no = blk_get32(rec, 8), prev = blk_get32(rec, 12), added = blk_get32(rec, 16);
    Tablespace* space = space_of(added);
    if (!space || g.gsto_no != added || space_of(head_no) != space || space_of(prev) != space) return 0;
    GDirBlocks d(space);
    if (!hold_blocks(d, {added, head_no, prev})) return 0;
    const uint32_t free_head = blk_get32(rec, 20);
    set_blk0(d, rec, &free_head);
    put_rec(d, g);
    cache_set_gstore(g);
    // The append raised the counts of the head and the previous last member
    // as it linked the new one; a link already in place (the block's image
    // shows the change, or the record was met before) was counted.
    change_rec(d, head_no, [&](GStore& h) {
        if (h.head_no == added) return;
        ++h.lsn;
        h.head_no = added;
    });
    change_rec(d, prev, [&](GStore& p) {
        if (p.next_no == added) return;
        ++p.lsn;
        p.next_no = added;
    });
    return 1;
}

int redo_save_gstore(const uint8_t* rec, uint32_t len) {
    if (len < SAVE_LEN) return 0;
    const GStore g = rec_at(rec, 8);
    Tablespace* space = space_of(g.gsto_no);
    if (!space) return 0;
    GDirBlocks d(space);
    if (!hold_blocks(d, {g.gsto_no})) return 0;
    set_blk0(d, rec, nullptr);
    put_rec(d, g);
    cache_set_gstore(g);
    return 1;
}

int redo_drop_gstore(const uint8_t* rec, uint32_t len) {
    if (len < DROP_LEN) return 0;
    const uint32_t g = blk_get32(rec, 8);
    Tablespace* space = space_of(g);
    if (!space) return 0;
    GDirBlocks d(space);
    if (!hold_blocks(d, {g})) return 0;
    set_blk0(d, rec, &g);
    GStore freed{};
    freed.gsto_no = g;
    freed.next_no = blk_get32(rec, 12);
    put_rec(d, freed);
    cache_remove_gstore(g);
    return 1;
}

}  // namespace zv::access
