// Placing records in the ring, in steps, for the log's own placing
// functions (reg_redo_item and its variants, full block images). Internal
// to src/txn/log.
#pragma once

#include <cstring>

#include "runtime/guard.h"
#include "runtime/zv_assert.h"
#include "storage/page/blk_sum.h"
#include "txn/log/xlog_state.h"

namespace zv::txn {

// Raises ERR_XLOG_FAILED after a failed write.
void raise_if_failed();

// One placement: holds put_mutex for its whole life, so records placed
// through it stand together in the log.
//
//   Placing p;
//   if (!p.open()) return 0;      // the log is not open
//   p.reserve(bytes, false);      // waits for room for all the records
//   uint64_t at = p.put(rec, len);
//   p.publish();
struct Placing {
    MutexGuard lock;
    uint64_t pos = 0;  // where the next record goes
    uint64_t off = 0;  // its ring offset
    uint64_t end = 0;  // end of the reserved room
    uint64_t* mine = nullptr;  // the thread's unplaced promise, once reserve found it

    // Inline, as open: every placement takes them.
    Placing() : lock(&xl.put_mutex) {}
    // False while the log is not open; raises ERR_XLOG_FAILED after a
    // failed write.
    bool open() {
        const uint32_t state = xl.state.load();
        if (state & XS_FAILED) raise_if_failed();
        return state & XS_RUNNING;
    }
    // Waits until need framed bytes may be placed: below the reuse limit
    // (the reserve kept for a checkpoint record only for one) and with
    // room in the ring.
    void reserve(uint64_t need, bool ckpt_rec);
    // Whether reserve(need, false) would not wait for a checkpoint to let
    // the log reuse its oldest file.
    bool fits(uint64_t need);
    // Copies a record (at least 4 bytes) framed into the ring, with its
    // position's stamp in place of its first four bytes, and returns the
    // position; the reserved room must hold it.
    uint64_t put(const uint8_t* rec, uint16_t len) {
        // The common case inline: a record other than a checkpoint's whose
        // frame does not reach the ring's end.
        if (!short_of_end(len + XFRAME_EXTRA) || xlog_rec_type(rec) == X_CHKPT) return put_other(rec, len);
        NearRun r = near_run();
        const uint64_t at = r.put(rec, len);
        end_run(r);
        return at;
    }
    // Whether framed bytes placed from here end short of the ring's end.
    bool short_of_end(uint64_t framed) const { return off + framed < xl.size; }
    // Records put one after the other from here, none a checkpoint's, whose
    // frames the caller found short of the ring's end as a whole: checked
    // once, summed from one reading of the seed (blk_sum_seed), and with
    // where the next goes kept apart from the placement until end_run.
    struct NearRun {
        uint8_t* d;
        uint64_t pos;
        uint32_t seed;
        uint64_t put(const uint8_t* rec, uint16_t len) {
            const uint64_t at = pos;
            const uint32_t stamp = xlog_stamp_copy(at, d + 6, rec, len, seed);
            std::memcpy(d, &len, 2);
            std::memcpy(d + 2, &stamp, 4);
            std::memcpy(d + 2 + len, &len, 2);
            d += len + XFRAME_EXTRA;
            pos += len + XFRAME_EXTRA;
            return at;
        }
    };
    NearRun near_run() const { return NearRun{xl.buff + off, pos, blk_sum_seed()}; }
    void end_run(const NearRun& r) {
        off = static_cast<uint64_t>(r.d - xl.buff);
        pos = r.pos;
    }
    // put for the other records: a checkpoint's, or one whose frame wraps
    // or ends at the ring's end.
    uint64_t put_other(const uint8_t* rec, uint16_t len);
    // Makes the records visible to the writer and readers and wakes the
    // writer when enough waits to be written. Releases put_mutex.
    void publish();
    // The same; a waiter given is put on the list to wait for the new end,
    // and wakes the writer. With own given, a lone committer: when the
    // turn to write is free and the round stays in one file, takes the
    // turn and the round into *own and returns true, leaving the writer
    // asleep.
    bool publish(XWaiter* waiter, XRound* own);
};

// The placing of one record that the open log installs for reg_redo_item.
uint64_t xlog_place_one(const void* rec, uint16_t len);

// Waits on a waiter put on the list, in the thread state given; false when
// it was woken because the log failed (xlog_wait raises ERR_XLOG_FAILED
// then).
bool xlog_sleep(XWaiter* w, int16_t thd_state);
void xlog_wait(XWaiter* w, int16_t thd_state);

}  // namespace zv::txn
