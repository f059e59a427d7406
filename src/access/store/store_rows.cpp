// The rows of the store tables: one row per store record, from the store
// cache (SYS_STORES) or from a walk of one of the directory's chains.
#include "access/store/store_rows.h"

#include "access/store/store.h"
#include "access/store/store_int.h"
#include "runtime/guard.h"
#include "storage/buffer/buff_guard.h"
#include "storage/page/blk.h"
#include "storage/space/space.h"

namespace zv::access {

namespace {

constexpr size_t FREE_ROWS_MAX = 10000;

StoreRow store_row(const Store& s, bool with_delay) {
    // The values go in by position, so their order has to match store_row_cols and the STORE_COL_
    // constants. The unsigned fields are cast to int32_t, so a counter above 2147483647 shows as a
    // negative number.
    StoreRow r{{static_cast<int32_t>(s.store_no), static_cast<int32_t>(s.prev_no), static_cast<int32_t>(s.next_no),
                static_cast<int32_t>(s.gsto_no), static_cast<int32_t>(s.chunk_no), static_cast<int32_t>(blk_size()),
                s.blk_num, s.space_id, s.hot_blk_no, s.root_blk_no, store_type(&s), (s.flags & STO_HAVE_OV) ? 1 : 0,
                store_state(&s), s.flags2 >> STO_MIRROR_STA_SHIFT & 0x0F, s.mirror_nid1, s.mirror_nid2,
                static_cast<int32_t>(s.mirror_sto1), static_cast<int32_t>(s.mirror_sto2),
                static_cast<int32_t>(s.row_num), static_cast<int32_t>(s.del_num), static_cast<int32_t>(s.lsn),
                s.flags2 & STO_DELAY_DROP},
               0};
    if (!with_delay) {
        // The value is zeroed along with its NULL bit (column 21, mask 0x200000), so the store's
        // real flag does not stay behind in a row that reports NULL.
        r.col[STORE_COL_DELAY_DROP] = 0;
        r.nulls = 1u << STORE_COL_DELAY_DROP;
    }
    return r;
}

// The records of the chain headed by record head, in chain order, at most
// limit of them (a chain is never longer than the directory).
std::vector<StoreRow> chain_rows(uint32_t head, size_t limit) {
    std::vector<StoreRow> out;
    if (!sys_space) return out;
    MutexGuard sys(&sys_space->mutex);
    // The bound also ends the walk when damaged links form a loop. The product is taken in 64
    // bits, and a limit of SIZE_MAX comes down to the directory's record count.
    const uint64_t recs = static_cast<uint64_t>(sys_space->unit_num) * blks_per_unit() * store_recs_per_blk();
    if (recs < limit) limit = static_cast<size_t>(recs);
    uint32_t no;
    {
        // The inner scope gives up block 0 once the first number is read, before the walk locks
        // record blocks.
        BuffGuard b0(sys_space, 0, BUF_LOCK_S);
        if (!b0.b) return out;
        no = dir_next(b0.b, head);
    }
    while (no != 0 && out.size() < limit) {
        // One record block is held per step. The record is copied into s, so next_no is still at
        // hand after the block is released. A block that cannot be had ends the walk, and the rows
        // gathered so far are returned.
        BuffGuard blk(sys_space, store_rec_blk(no), BUF_LOCK_S);
        if (!blk.b) break;
        Store s;
        read_dir_rec(blk.b, no, &s);
        out.push_back(store_row(s, false));
        no = s.next_no;
    }
    return out;
}

}  // namespace

const char* const store_row_cols[STORE_ROW_COLS] = {
    "STORE_NO",   "PREV_NO",    "NEXT_NO",     "GSTO_NO",     "CHUNK_NO",    "BLK_SIZE",    "BLK_NUM",    "SPACE_ID",
    "HOT_BLK_NO", "ROOT_BLK_NO", "STORE_TYPE", "HAVE_OV",     "STORE_STA",   "MIRROR_STA",  "MIRROR_NID1", "MIRROR_NID2",
    "MIRROR_STO1", "MIRROR_STO2", "ROW_NUM",   "DEL_NUM",     "LSN",         "DELAY_DROP"};

std::vector<StoreRow> sys_stores_rows_maker() {
    std::vector<StoreRow> out;
    // Records whose gsto_no is 0 get no row.
    for (const Store& s : cached_stores())
        if (s.gsto_no != 0) out.push_back(store_row(s, true));
    return out;
}

std::vector<StoreRow> sys_free_stores_rows_maker() { return chain_rows(STO_FREE_HEAD, FREE_ROWS_MAX); }
std::vector<StoreRow> sys_droped_stores_rows_maker() { return chain_rows(STO_DROPPED_HEAD, SIZE_MAX); }
std::vector<StoreRow> sys_delay_stores_rows_maker() { return chain_rows(STO_DELAY_HEAD, SIZE_MAX); }

}  // namespace zv::access
