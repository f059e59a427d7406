// Reading heap rows: current images, older versions rebuilt from the undo
// chain, the version a snapshot sees, and the key probes.
#include "access/heap/heap_read.h"

#include <algorithm>

#include "access/heap/heap_int.h"
#include "runtime/byte_at.h"
#include "runtime/error.h"
#include "runtime/trace.h"
#include "txn/log/xlog_read.h"
#include "txn/trans/snapshot.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

using byte_at::get;

// The tuple at a slot, or ERR_EMP_TUP.
const uint8_t* tup_at(const Buffer* b, int slot, uint32_t* len) {
    const uint8_t* t = heap_slot_tup(b->frame, slot, len);
    if (!t) rk_throw(LV_ERROR, ERR_EMP_TUP);
    return t;
}

// Turns the image in out into the version before a partial update.
bool restore_part_bi(const uint8_t* rec, uint32_t len, RowImage& out) {
    // The entry count is at byte 60 and the entries start at 62. They are parsed before out is
    // touched, so a record whose entries run past its end leaves the image as it was. The record
    // holds just the changed fields, hence out must already hold the next newer version.
    const int k = get<uint16_t>(rec, 60);
    std::vector<HeapField> f(static_cast<size_t>(k));
    if (out.empty() || !read_part_fields(rec + 62, rec + len, k, f.data())) return false;
    row_set_undo_pos(out.data(), get<uint64_t>(rec, 48));
    row_set_writer(out.data(), get<uint64_t>(rec, 40));
    row_set_cmd(out.data(), get<uint32_t>(rec, 56));
    apply_part_fields(out.data(), f.data(), k);
    return true;
}

// A NULL matches nothing, whether it is the key's or the row's. Without a comparison function the
// lengths must be equal too: a 2-byte key does not match a 4-byte field that begins with the same
// two bytes.
bool field_matches(const uint8_t* row, const HeapKeyPart& k) {
    if (!k.bytes || row_field_null(row, k.field) || k.field >= row_field_num(row)) return false;
    uint32_t off, len;
    row_field_span(row, k.field, &off, &len);
    if (k.cmp) return k.cmp(row + off, static_cast<int>(len), k.bytes, static_cast<int>(k.len)) == 0;
    return len == k.len && std::memcmp(row + off, k.bytes, len) == 0;
}

// The live row at a position, joined into img; false when none (missing
// page, free slot, deleted mark).
bool live_row_at(Store* s, uint64_t pos, RowImage& img, uint64_t* writer) {
    BuffGuard g;
    if (!lock_heap_page(g, s, static_cast<int>(row_pos_blk(pos)), BUF_LOCK_S)) return false;
    uint32_t len;
    const uint8_t* t = heap_slot_tup(g.page(), static_cast<int>(row_pos_slot(pos)), &len);
    if (!t || !heap_tup_ok(t, len)) return false;
    *writer = row_writer(t);
    // The writer is handed out before this test: a row marked deleted by an unfinished transaction
    // must make heap_count_live wait, as the deletion may still be undone. On the earlier returns
    // writer is left untouched, so the caller sets it to 0 first.
    if (row_deleted(t)) return false;
    return join_heap_row(t, len, img);
}

}  // namespace

// Judges the rows as they stand now, not as a snapshot sees them, at positions from up to but not
// including to. A row counts once its writer is finished or is the current transaction itself.
int heap_count_live(Store* s, const uint64_t* pos, int from, int to, HeapRowMatch match, void* ctx, bool first,
                    uint64_t* busy) {
    const uint64_t own = curr_trans()->tid;
    RowImage img;
    int count = 0;
    for (int i = from; i < to; ++i) {
        for (;;) {
            uint64_t writer = 0;
            const bool live = live_row_at(s, pos[i], img, &writer);
            // The page is released: wait for a writer still at work, then
            // look at the row as it left it.
            if (writer != own && writer != 0 && get_trans_ctl(writer)) {
                // With busy given, the holder is reported instead of waited for, and the count
                // covers just the positions before this one. busy is not written otherwise, so the
                // caller must clear it beforehand.
                if (busy) {
                    *busy = writer;
                    return count;
                }
                // After the wait the same position is read again: the writer may have rolled back,
                // deleted the row or changed its key, so the image in img is stale.
                if (wait_unlock(trans_lock_id(writer), -1) == 0) rk_throw(LV_ERROR, ERR_LOCK_WAIT);
                continue;
            }
            if (live && match(img.data(), static_cast<uint32_t>(img.size()), ctx)) ++count;
            break;
        }
        if (first && count) return 1;
    }
    return count;
}

namespace {

struct KeyProbe {
    const HeapKeyPart* key;
    int n;
};

bool key_probe_matches(const uint8_t* row, uint32_t len, void* ctx) {
    const auto* k = static_cast<const KeyProbe*>(ctx);
    return check_key(row, len, k->key, k->n);
}

// Counts the live rows at the positions whose key matches; first stops at
// the first match.
int probe_key(Store* s, const uint64_t* pos, int from, int to, const HeapKeyPart* key, int n, bool first,
              uint64_t* busy) {
    // The probe lives on this stack frame, which is enough because the matches run before
    // heap_count_live returns.
    KeyProbe k{key, n};
    return heap_count_live(s, pos, from, to, key_probe_matches, &k, first, busy);
}

}  // namespace

void copy_ai_row(const Buffer* b, int slot, RowImage& out) {
    uint32_t len;
    const uint8_t* t = tup_at(b, slot, &len);
    if (row_has_ov(t)) {
        if (!join_heap_row(t, len, out)) rk_throw(LV_ERROR, ERR_TUP_DATA);
        return;
    }
    // A short row sits in a padded tuple, so the tuple may be longer than the row. Just the row's
    // own length is copied out, and a tuple length the padding rule does not explain is raised as
    // damage.
    const uint32_t row_len = heap_row_len(t, len);
    if (row_len == 0 || !heap_tup_len_ok(t, len, row_len)) {
        reg_sys_trace("RowSize Error", "size=%u  pice_len=%u", row_len, len);
        rk_throw(LV_ERROR, ERR_TUP_LEN);
    }
    out.assign(t, t + row_len);
}

// An empty out means no page or no tuple at the position. A row marked deleted is still copied,
// mark included, so the caller tests for it.
void copy_ai_row(Store* s, int blk, int slot, RowImage& out) {
    out.clear();
    BuffGuard g;
    uint32_t len;
    if (!lock_heap_page(g, s, blk, BUF_LOCK_S) || !heap_slot_tup(g.page(), slot, &len)) return;
    copy_ai_row(g.b, slot, out);
}

// Goes one version back: out holds the newer version on entry and the older one on UNDO_OLDER,
// with writer its writer and pos where its own predecessor lies. On UNDO_INSERTED out is unchanged
// and writer is the inserting transaction.
int undo_step_bi_row(uint64_t* pos, RowImage& out, uint64_t* writer) {
    // Records of other kinds on the chain are passed; a chain longer than
    // the log could hold is damaged.
    for (uint32_t steps = 0; steps < (1u << 24); ++steps) {
        if (*pos == ROW_NO_UNDO) return UNDO_END;
        uint16_t len = 0;
        uint64_t at = *pos;
        const uint8_t* rec = read_x(1, &at, &len);
        // 24 bytes cover what the shortest cases read: the link at 8 and the insert's writer at
        // 16.
        if (!rec || len < 24 || xlog_rec_type(rec) < X_UNDO_MIN) return UNDO_LOST;
        switch (xlog_rec_type(rec)) {
        case X_UNDO_HEAP_UPD: {
            // The old row starts at byte 34, and 14 bytes follow it. A record of 148 bytes must
            // thus name a row of 148 - 48 = 100 bytes, lying at 34 to 133.
            const uint32_t n = get<uint16_t>(rec, 32);
            if (len < UNDO_UPD_FIXED || n != len - UNDO_UPD_FIXED || heap_row_len(rec + 34, n) != n) return UNDO_LOST;
            out.assign(rec + 34, rec + 34 + n);
            *writer = row_writer(out.data());
            *pos = row_undo_pos(out.data());
            return UNDO_OLDER;
        }
        case X_UNDO_PART_UPD:
            if (len < 72 || !restore_part_bi(rec, len, out)) return UNDO_LOST;
            *writer = get<uint64_t>(rec, 40);
            *pos = get<uint64_t>(rec, 48);
            return UNDO_OLDER;
        case X_UNDO_HEAP_DEL:
            // A delete record carries no row bytes, so the older version is the image in out with
            // its mark cleared and its former stamp put back.
            if (len != 48 || out.empty()) return UNDO_LOST;
            *writer = get<uint64_t>(rec, 24);
            *pos = get<uint64_t>(rec, 40);
            set_row_flag(out.data(), ROW_DELETED, false);
            row_set_writer(out.data(), *writer);
            row_set_undo_pos(out.data(), *pos);
            return UNDO_OLDER;
        case X_UNDO_HEAP_INS:
            *writer = get<uint64_t>(rec, 16);
            return UNDO_INSERTED;
        default:
            *pos = get<uint64_t>(rec, 8);
            continue;
        }
    }
    return UNDO_LOST;
}

// Answers 1 with the newest older version the snapshot sees in out, 0 when there is none, -1 when
// the chain is broken. If the row's older versions were written by 7 and then 5, and just 5 is
// visible, the first step is rejected and the second answers 1.
int undo_read_bi_row(uint64_t pos, RowImage& out) {
    for (uint32_t steps = 0; steps < (1u << 24); ++steps) {
        uint64_t writer = 0;
        switch (undo_step_bi_row(&pos, out, &writer)) {
        case UNDO_END: return 0;
        case UNDO_INSERTED: return is_visible_trans(writer) ? 1 : 0;
        case UNDO_OLDER:
            if (is_visible_trans(writer)) return 1;
            break;
        default: return -1;
        }
    }
    return -1;
}

int copy_bi_row(const Buffer* b, int slot, RowImage& out) {
    uint32_t len;
    const uint8_t* t = tup_at(b, slot, &len);
    out.clear();
    if (!row_has_ov(t)) {
        const uint32_t row_len = heap_row_len(t, len);
        if (row_len == 0) rk_throw(LV_ERROR, ERR_TUP_LEN);
        out.assign(t, t + row_len);
    } else if (row_deleted(t)) {
        // Undoing a delete needs the full image, so the tail is joined here. A live overflowed row
        // is changed by whole rewrites, whose undo record brings the complete old row, so out can
        // start empty and the tail is not read.
        if (!join_heap_row(t, len, out)) rk_throw(LV_ERROR, ERR_TUP_DATA);
    }
    return undo_read_bi_row(row_undo_pos(t), out);
}

// Answers 0 for no visible version, 1 when the stored row itself is the one to read (out is not
// filled), and 2 when an older version was rebuilt into out.
int visible_version(const Buffer* b, int slot, const uint8_t* row, RowImage& out) {
    const TransCtl* tr = curr_trans();
    const uint64_t t = row_writer(row);
    const bool older = row_undo_pos(row) != ROW_NO_UNDO;
    bool current;
    if (row_deleted(row)) {
        if (is_visible_trans(t)) return 0;
        current = !older;
    } else if (t == tr->tid) {
        // A command does not see its own writes: command 5 reads rows stamped 4 by its
        // transaction, but for a row stamped 5 it goes back to the version before.
        current = row_cmd(row) < tr->cmd_id;
        if (!current && !older) return 0;
    } else {
        current = is_visible_trans(t);
        if (!current && !older) return 0;
    }
    if (current) return 1;
    const int r = copy_bi_row(b, slot, out);
    // A lost chain is raised, since answering 0 would silently drop a row from the result.
    if (r < 0) rk_throw(LV_ERROR, ERR_BI_LOST);
    return r > 0 ? 2 : 0;
}

void copy_vi_row(Store* s, int blk, int slot, RowImage& out) {
    out.clear();
    BuffGuard g;
    uint32_t len;
    const uint8_t* t = lock_heap_page(g, s, blk, BUF_LOCK_S) ? heap_slot_tup(g.page(), slot, &len) : nullptr;
    if (!t || !heap_tup_ok(t, len)) return;
    const int v = visible_version(g.b, slot, t, out);
    if (v == 1) copy_ai_row(g.b, slot, out);
    // The walk may have left a rejected version in out, and callers take an empty image as no row.
    if (v == 0) out.clear();
}

bool check_key(const uint8_t* row, uint32_t row_len, const HeapKeyPart* key, int n) {
    // The length check comes first because the field lookups rely on a well-formed row. With n 0
    // such a row matches.
    if (heap_row_len(row, row_len) == 0) return false;
    for (int i = 0; i < n; ++i)
        if (!field_matches(row, key[i])) return false;
    return true;
}

// One match settles it, so the answer is 0 or 1, and unfinished writers are waited for.
int heap_check_fkey(Store* s, const uint64_t* pos, int from, int to, const HeapKeyPart* key, int n) {
    return probe_key(s, pos, from, to, key, n, true, nullptr);
}

// Counts every match rather than stopping at one, so that the caller can tell a single holder of
// the key from a duplicate.
int heap_check_ukey(Store* s, const uint64_t* pos, int from, int to, const HeapKeyPart* key, int n, uint64_t* busy) {
    return probe_key(s, pos, from, to, key, n, false, busy);
}

}  // namespace zv::access
