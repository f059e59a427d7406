// The log records of dropping and freeing stores (types 22 to 25): their
// writers, and replays that repeat the forward changes of the directory
// chains and records. Replays need no sequence check: each sets the fields
// it changes to the values logged, so replaying it again changes nothing.
// Replayed records leave the cache; the next look-up reads the directory.
#include <cstring>

#include "access/store/store.h"
#include "access/store/store_int.h"
#include "access/store/store_xlog.h"
#include "storage/page/blk.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog_type.h"

namespace zv::access {

namespace {

// Each length is the header plus four bytes per field. The replays read their first field at byte
// 8, so the layout holds only while XLOG_HDR_SIZE is 8.
constexpr uint32_t DELAY_DROP_LEN = XLOG_HDR_SIZE + 8;
constexpr uint32_t DROP_LEN = XLOG_HDR_SIZE + 8;
constexpr uint32_t DROP1_LEN = XLOG_HDR_SIZE + 12;
constexpr uint32_t FREE_LEN = XLOG_HDR_SIZE + 24;

// Lays the fields after the header in the order given, which the replays' fixed offsets must
// match. The buffer is sized for the free record, so n may not exceed 6: that record is 8 + 4 * 6
// = 32 bytes, its units at byte 28.
uint64_t put_rec(std::span<Buffer* const> blks, uint8_t type, const uint32_t* fields, uint32_t n) {
    uint8_t rec[FREE_LEN];
    xlog_set_header(rec, type, 0);
    for (uint32_t i = 0; i < n; ++i) blk_put32(rec, XLOG_HDR_SIZE + 4 * i, fields[i]);
    return reg_buffs_redo(blks, rec, static_cast<uint16_t>(XLOG_HDR_SIZE + 4 * n));
}

// A store's record as the forward operation leaves it, out of the cache.
template <class Change>
bool change_store(uint32_t no, Change&& change) {
    if (no < STO_FIRST || !change_dir_rec(no, change)) return false;
    // Must follow change_dir_rec, which puts the changed record into the cache.
    cache_clear_store(no);
    return true;
}

}  // namespace

uint64_t xlog_reg_delay_drop_store(std::span<Buffer* const> blks, uint32_t store_no, uint32_t old_tail) {
    const uint32_t f[] = {store_no, old_tail};
    return put_rec(blks, X_DELAY_DROP_STORE, f, 2);
}

uint64_t xlog_reg_drop_store(std::span<Buffer* const> blks, uint32_t store_no, uint32_t old_head) {
    const uint32_t f[] = {store_no, old_head};
    return put_rec(blks, X_DROP_STORE, f, 2);
}

// next has to be logged because mark_dropped overwrites the store's own link with old_head.
uint64_t xlog_reg_drop_store1(std::span<Buffer* const> blks, uint32_t store_no, uint32_t next, uint32_t old_head) {
    const uint32_t f[] = {store_no, next, old_head};
    return put_rec(blks, X_DROP_STORE1, f, 3);
}

uint64_t xlog_reg_free_store(std::span<Buffer* const> blks, uint32_t store_no, uint32_t old_free_head, uint32_t next,
                             uint32_t space_id, uint32_t chunk_no, uint32_t units) {
    const uint32_t f[] = {store_no, old_free_head, next, space_id, chunk_no, units};
    return put_rec(blks, X_FREE_STORE, f, 6);
}

// With 40 and 41 queued, queuing 42 sets the queue head's prev_no to 42 and 41's next_no to 42; 42
// itself gets zero links. All three changes are tried even if one fails, and the result is 1 only
// if all succeed.
int redo_delay_drop_store(const uint8_t* rec, uint32_t len) {
    if (len < DELAY_DROP_LEN) return 0;
    const uint32_t no = blk_get32(rec, 8), old_tail = blk_get32(rec, 12);
    const bool queue = change_dir_rec(STO_DELAY_HEAD, [&](Store& q) {
        q.prev_no = no;
        // Only an empty queue gains a new first store.
        if (q.next_no == 0) q.next_no = no;
    });
    const bool tail = old_tail == 0 || change_dir_rec(old_tail, [&](Store& t) { t.next_no = no; });
    const bool store = change_store(no, [](Store& s) { mark_delayed(&s); });
    return queue && tail && store;
}

int redo_drop_store(const uint8_t* rec, uint32_t len) {
    if (len < DROP_LEN) return 0;
    const uint32_t no = blk_get32(rec, 8), old_head = blk_get32(rec, 12);
    const bool chain = change_dir_rec(STO_DROPPED_HEAD, [&](Store& d) { d.next_no = no; });
    // The store is left alone when the chain head could not be changed.
    return chain && change_store(no, [&](Store& s) { mark_dropped(&s, old_head); });
}

int redo_drop_store1(const uint8_t* rec, uint32_t len) {
    if (len < DROP1_LEN) return 0;
    const uint32_t no = blk_get32(rec, 8), next = blk_get32(rec, 12), old_head = blk_get32(rec, 16);
    const bool queue = change_dir_rec(STO_DELAY_HEAD, [&](Store& q) {
        q.next_no = next;
        // An emptied queue must lose its tail too, or the next store queued would be linked behind
        // one that has left.
        if (next == 0) q.prev_no = 0;
    });
    const bool chain = change_dir_rec(STO_DROPPED_HEAD, [&](Store& d) { d.next_no = no; });
    return queue && chain && change_store(no, [&](Store& s) {
               mark_dropped(&s, old_head);
               // As in drop_queue_head; a store dropped directly keeps its gsto_no.
               s.gsto_no = 0;
           });
}

int redo_free_store(const uint8_t* rec, uint32_t len) {
    if (len < FREE_LEN) return 0;
    const uint32_t no = blk_get32(rec, 8), old_free = blk_get32(rec, 12), next = blk_get32(rec, 16);
    const uint32_t space_id = blk_get32(rec, 20), chunk = blk_get32(rec, 24), units = blk_get32(rec, 28);
    const bool chain = change_dir_rec(STO_DROPPED_HEAD, [&](Store& d) {
        d.next_no = next;
        if (next == 0) d.prev_no = 0;
    });
    const bool free_chain = change_dir_rec(STO_FREE_HEAD, [&](Store& f) { f.next_no = no; });
    // mark_freed wipes the record's space and chunk, so the units below come from the log fields.
    if (!chain || !free_chain || !change_store(no, [&](Store& s) { mark_freed(&s, old_free); })) return 0;
    // Zero units must count as done here, since give_store_units refuses a run shorter than 1. The
    // null log keeps the replay from logging the bitmap change again.
    return units == 0 || give_store_units(space_id, chunk, units, nullptr);
}

}  // namespace zv::access
