// The cursor over one index-organized let (iot_scan.h).
#include "access/iot/iot_scan.h"

#include <optional>

#include "access/heap/heap_tup.h"
#include "access/iot/iot_int.h"
#include "access/store/store_blk.h"
#include "access/store/store_lsn.h"
#include "runtime/error.h"
#include "txn/lock/lock.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"
#include "txn/trans/snapshot.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

bool iot_passes(const IotScan& sc, const uint8_t* brow, uint32_t len) {
    return !sc.filter || sc.filter(brow + BROW_PREFIX, len - BROW_PREFIX, sc.filter_arg);
}

// Whether a row is passed over before any copy: its delete is seen, or it
// was inserted by a transaction (or a command) the scan does not see.
bool iot_unseen(const IotScan& sc, const TransCtl* tr, const uint8_t* t) {
    const uint8_t* r = brow_row(t);
    if (row_deleted(r)) return trans_sees(tr, row_writer(r));
    return row_undo_pos(r) == ROW_NO_UNDO && !is_visible_cmd(row_writer(r), row_cmd(r), sc.cmd);
}

void iot_add(IotScan& sc, const uint8_t* img, uint32_t len, const IotRowRef& ref) {
    sc.batch.insert(sc.batch.end(), img, img + len);
    sc.ends.push_back(static_cast<uint32_t>(sc.batch.size()));
    sc.refs.push_back(ref);
}

// Reads the next leaf into the batch: false when no leaf is left.
bool iot_fill_batch(IotScan& sc, const TransCtl* tr) {
    sc.batch.clear();
    sc.ends.clear();
    sc.refs.clear();
    sc.at = 0;
    if (sc.next_blk < 0 || sc.past_high) return false;
    BuffGuard g;
    uint32_t blk = static_cast<uint32_t>(sc.next_blk);
    uint32_t slot = 0;
    if (sc.first_leaf) {
        sc.first_leaf = false;
        static const Key none{0, nullptr};
        slot = iot_find_leaf(sc.store, sc.low ? sc.low : &none, sc.kd, g, &blk);
    } else {
        iot_lock_page(g, sc.store, blk, BUF_LOCK_S);
    }
    const uint8_t* page = g.page();
    if (blk_get16(page, BLK_KIND) != IOT_LEAF) bt_damaged(sc.store, blk);
    const uint16_t next = blk_get16(page, BLK_LINK);
    sc.next_blk = next == BLK_NO_LINK ? -1 : next;
    RowImage older;
    for (; slot < blk_slot_count(page); ++slot) {
        uint32_t len;
        const uint8_t* t = iot_tup(page, slot, &len);
        if (brow_sentinel(t)) continue;
        if (sc.low && iot_cmp_key(sc.kd, sc.low, t) > 0) continue;
        if (sc.high && iot_cmp_key(sc.kd, sc.high, t) < 0) {
            sc.past_high = true;
            break;
        }
        if (iot_unseen(sc, tr, t)) continue;
        const uint32_t n = brow_len(t);
        const IotRowRef ref{static_cast<uint16_t>(blk), static_cast<uint16_t>(slot), brow_rec_id(t)};
        if (ref.rec_id == sc.skip_rec) continue;
        if (sc.lock_rows) {
            // The current version decides; an older one the snapshot sees
            // may qualify instead, tested again once locked.
            if (iot_passes(sc, t, n)) {
                iot_add(sc, t, n, ref);
                continue;
            }
            if (iot_visible(t, older) == 2 && iot_passes(sc, older.data(), brow_len(older.data())))
                iot_add(sc, older.data(), brow_len(older.data()), ref);
            continue;
        }
        const int v = iot_visible(t, older);
        if (v == 0) continue;
        if (v == 1) {
            if (iot_passes(sc, t, n)) iot_add(sc, t, n, ref);
        } else if (iot_passes(sc, older.data(), brow_len(older.data()))) {
            iot_add(sc, older.data(), brow_len(older.data()), ref);
        }
    }
    return true;
}

// Answers of iot_lock_row.
constexpr int IOT_PASSED = 0;
constexpr int IOT_LOCKED = 1;
constexpr int IOT_MOVED = -1;

// Locks the candidate row ref names: waits while another active
// transaction holds it, then writes this transaction's stamp. The row read
// again after a wait is tested again; IOT_PASSED when it no longer
// qualifies or is deleted. The row's current image goes to sc.row.
//
// The stamp is written under the store lock S, which a let split holds X
// while it copies the pages: a stamp is either in the page before the
// split copies it, or the split is over and the store no longer the let's
// usable copy (IOT_MOVED: the caller finds the row in the let its key
// routes to now). A stamp written in a page already copied would be lost.
int iot_lock_row(IotScan& sc, IotRowRef& ref, const TransCtl* tr) {
    const uint32_t own = static_cast<uint32_t>(tr->tid & 0xFFFFFF);
    bool again = false;
    std::optional<TransLockGuard> sl;
    std::optional<XlogRoom> room;
    BuffGuard g;
    uint8_t* t = nullptr;
    for (;;) {
        sl.emplace(store_lock_id(sc.store->store_no), LOCK_S, -1, true, true);
        if (store_state(sc.store) != STA_PRIMARY) return IOT_MOVED;
        room.emplace(blk_change_room(1, 0, 0), true);
        t = iot_repos(sc.store, g, &ref);
        if (!t) return IOT_PASSED;
        const uint32_t stamp = row_lock_stamp(brow_row(t));
        if (stamp == own || stamp == 0 || wait_row_holder(stamp, 0) > 0) break;
        // Never wait holding the block or the store.
        g.release();
        room.reset();
        sl.reset();
        const int32_t limit = tr->row_lock_wait_ms;
        if (wait_row_holder(stamp, limit > 0 ? limit : -1) == 0) rk_throw(LV_ERROR, ERR_LOCK_WAIT);
        again = true;
    }
    uint8_t* r = brow_row(t);
    // Above READ COMMITTED a row changed by a transaction the snapshot
    // does not see cannot be locked: the statement would act on a row its
    // own reads never showed.
    if (tr->iso_level > ISO_READ_COMMITTED && !trans_sees(tr, row_writer(r))) {
        g.release();
        rk_throw(LV_ERROR, ERR_SERIALIZE);
    }
    if (row_lock_stamp(r) != own) {
        row_set_lock_stamp(r, own);
        // The stamp has no record of its own; a torn write of the page
        // would leave it beyond repair without an image since the
        // checkpoint.
        reg_buff_first_image(g.b);
    }
    // A row deleted by a transaction that ended after the snapshot was
    // taken is gone, whether this scan waited for it or not.
    if (row_deleted(r)) return IOT_PASSED;
    const uint32_t n = brow_len(t);
    sc.row.assign(r, t + n);
    g.release();
    const bool passes = !again || !sc.filter || sc.filter(sc.row.data(), static_cast<uint32_t>(sc.row.size()), sc.filter_arg);
    return passes ? IOT_LOCKED : IOT_PASSED;
}

}  // namespace

int iot_scan_begin(IotScan& sc, Store* s, const IotKeyDef& kd, const Key* low, const Key* high, bool lock_rows,
                   HeapScanFilter filter, void* arg) {
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    if (lock_rows && store_state(s) != STA_PRIMARY) return HEAP_SCAN_MOVED;
    const TransCtl* tr = curr_trans();
    sc.store = s;
    sc.kd = kd;
    sc.low = low && low->count ? low : nullptr;
    sc.high = high && high->count ? high : nullptr;
    sc.lock_rows = lock_rows;
    sc.filter = filter;
    sc.filter_arg = arg;
    sc.cmd = tr ? tr->cmd_id : 0;
    sc.next_blk = s->root_blk_no < 0 ? -1 : 0;
    sc.first_leaf = true;
    sc.past_high = false;
    sc.batch.clear();
    sc.ends.clear();
    sc.refs.clear();
    sc.at = 0;
    sc.row.clear();
    sc.pos = 0;
    sc.rec_id = IOT_NO_REC;
    sc.skip_rec = IOT_NO_REC;
    sc.moved = false;
    sc.resume.clear();
    return 0;
}

bool iot_scan_next(IotScan& sc) {
    const TransCtl* tr = curr_trans();
    const uint32_t gs = sc.store->gsto_no ? sc.store->gsto_no : sc.store->store_no;
    for (;;) {
        while (sc.at >= sc.refs.size())
            if (!iot_fill_batch(sc, tr)) return false;
        const uint32_t i = sc.at++;
        IotRowRef ref = sc.refs[i];
        if (sc.lock_rows) {
            const int r = iot_lock_row(sc, ref, tr);
            if (r == IOT_MOVED) {
                // The candidate and the rows after it are read again from
                // the lets their keys route to now.
                const uint32_t from = i ? sc.ends[i - 1] : 0;
                iot_key_of(sc.kd, sc.batch.data() + from, sc.resume);
                sc.moved = true;
                sc.next_blk = -1;
                sc.refs.clear();
                sc.at = 0;
                return false;
            }
            if (r == IOT_PASSED) continue;
        } else {
            const uint32_t from = i ? sc.ends[i - 1] : 0;
            sc.row.assign(sc.batch.begin() + from + BROW_PREFIX, sc.batch.begin() + sc.ends[i]);
        }
        sc.pos = make_rowpos(gs, ref.blk, ref.slot);
        sc.rec_id = ref.rec_id;
        return true;
    }
}

void iot_key_fields(const IotKeyDef& kd, const uint8_t* key, std::vector<KeyField>& out) {
    out.assign(static_cast<size_t>(kd.count), KeyField{});
    for (int i = 0; i < kd.count; ++i) {
        uint32_t n;
        const uint8_t* p = bt_lrow_field(key, kd.count, i, &n);
        out[i] = KeyField{kd.types[i], 0, ZVVar{}};
        if (p) SetStrVar(&out[i].value, p, n);
    }
}

}  // namespace zv::access
