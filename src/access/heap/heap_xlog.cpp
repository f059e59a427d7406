// The log records of heap pages and rows: their writers, the replay
// functions recovery dispatches on (types 28-37 and 76), and the undo
// functions a rollback dispatches on (104-107). Bodies (little-endian,
// offsets from the record's start, after the 8-byte header whose sequence
// is the page's new change stamp; 0 in undo records):
//
//   28 new page        8 u32 store, 12 u16 block                        16
//   29 empty page+link 8 u32 store, 12 u16 block, 16 u16 link           20
//   30 set page link   as 29                                            20
//   31 insert tuple    8 u32 store, 12 u16 block, 14 u16 slot,
//                      16 u16 n, 18 the n-byte tuple                    n + 24
//   32 replace tuple   as 31                                            n + 24
//   33 partial update  8 u32 store, 12 u16 block, 14 u16 slot, 16 u64
//                      writer, 24 u64 undo position, 32 u32 command,
//                      36 u16 k, 38 k entries {u16 field, u16 length or
//                      65535 for NULL}, then the bytes of the values     bytes + 4k + 48
//   34 deleted mark    8 u64 writer, 16 u32 store, 20 u16 block, 22 slot 24
//   35 remove tuple    8 u32 store, 12 u16 block, 14 u16 slot           16
//   36 clear mark      as 35                                            16
//   37 sequence value  8 u32 store, 12 u16 block, 14 u16 slot, 16 i64
//                      the sequence's new current value                 24
//   76 vacuum page     8 u32 store, 12 u16 block, 16 u64 id limit       24
//
//   104 insert         undo header, 24 u64 local row position           32
//   105 update         undo header, 24 u64 position, 32 u16 n, 34 the
//                      whole old row, 34 + n u64 the overflow id of the
//                      old head (all ones: none), 42 + n u16 the old
//                      tuple's length                                   n + 48
//   106 part update    undo header, 32 u64 position, 40 u64 old writer,
//                      48 u64 old undo position, 56 u32 old command,
//                      60 u16 k, 62 entries, then the old bytes          bytes + 4k + 72
//   107 delete         undo header, 24 u64 old writer, 32 u64 position,
//                      40 u64 old undo position                         48
//
// Replay takes only the page's buffer; undo works as the change did (page
// X, counter, a redo record of what it restores) so that a crash during a
// rollback replays the undo too, and places the undone mark before it lets
// the page go.
#include <memory>
#include <vector>

#include "access/heap/heap_int.h"
#include "access/heap/heap_vacuum.h"
#include "access/ov/ov.h"
#include "access/seq/seq_cache.h"
#include "runtime/byte_at.h"
#include "runtime/error.h"
#include "runtime/sys_state.h"
#include "runtime/trace.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog_put.h"
#include "txn/trans/trans.h"
#include "txn/trans/trans_xlog.h"
#include "txn/trans/undo.h"

namespace zv::access {

namespace {

using byte_at::put;
using byte_at::get;

// A record buffer: on the stack for the common sizes; zeroed unless its
// maker writes every byte itself. Its bytes are written through a copy of
// p held apart: p points into the buffer itself, so that every store
// through it would read p again.
struct RecBuf {
    uint8_t small[512];
    std::unique_ptr<uint8_t[]> big;
    uint8_t* p;
    explicit RecBuf(uint32_t len, bool zeroed = true) : p(small) {
        if (len > sizeof small) {
            big.reset(new uint8_t[len]);
            p = big.get();
        }
        if (zeroed) std::memset(p, 0, len);
    }
};

uint32_t part_bytes(const HeapField* f, int k) {
    uint32_t n = 0;
    for (int i = 0; i < k; ++i)
        if (f[i].len != HEAP_NULL_LEN) n += f[i].len;
    return n;
}
// Inline: one field or a few, from every in-place rewrite's two records.
inline void put_part_fields(uint8_t* p, const HeapField* f, int k) {
    uint8_t* data = p + 4 * k;
    for (const HeapField* end = f + k; f != end; ++f, p += 4) {
        // The entry's field and length, little-endian, in one store.
        put(p, 0, uint32_t{f->no} | uint32_t{f->len} << 16);
        if (f->len != HEAP_NULL_LEN) {
            copy_value(data, f->bytes, f->len);
            data += f->len;
        }
    }
}

// An undo record of len bytes of the current transaction for a row of
// block b: its header links it to the chain, whose head it becomes once
// place returns its position. A due command mark goes ahead of it: on its
// own, or, with mark_rides, in place's own placement, linked by place.
template <class F>
uint64_t chain_undo(TransCtl* t, uint8_t* rec, uint8_t type, uint32_t len, const Buffer* b, bool mark_rides,
                    F place) {
    if (!mark_rides) place_due_cmd_mark(t);
    make_undo_hdr(rec, type, XUndoHdr{t->last_undo, t->tid});
    t->cmd_wrote = 1;
    const uint64_t pos = place();
    if (pos) {
        t->last_undo = pos;
        t->cmd_mark_due = 0;
        add_undo_debt(t, len, b);
    }
    check_log_held(t);
    return pos;
}

// A command's first undo record carries the command's mark in its
// placement: one pass through the log's locks for both.
uint64_t put_undo(const Buffer* b, uint8_t* rec, uint8_t type, uint32_t len) {
    TransCtl* t = curr_trans();
    uint8_t mark[XUNDO_HDR_SIZE];
    const bool lead = make_due_cmd_mark(t, mark);
    return chain_undo(t, rec, type, len, b, lead, [&] {
        const auto n = static_cast<uint16_t>(len);
        return lead ? reg_lead_undo(mark, sizeof mark, rec, n, XUNDO_PREV_OFF) : reg_redo_item(rec, n);
    });
}

// The first 16 bytes of the records of one tuple: header, store, block
// and slot.
void put_tup_head(uint8_t* p, uint8_t type, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot) {
    xlog_set_header(p, type, seq);
    put(p, 8, store_no);
    put(p, 12, static_cast<uint16_t>(blk));
    put(p, 14, static_cast<uint16_t>(slot));
}

// Record 31 or 32 of a tuple: 18 bytes of head, the tuple, zeros to
// TUP_REC_EXTRA bytes more than the tuple.
constexpr uint32_t TUP_REC_EXTRA = 24;

// Writes every byte of the record at p (TUP_REC_EXTRA + len bytes): a row
// is copied once, not zeroed first.
void make_tup_rec(uint8_t* p, uint8_t type, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot,
                  const uint8_t* tup, uint32_t len) {
    put_tup_head(p, type, seq, store_no, blk, slot);
    put(p, 16, static_cast<uint16_t>(len));
    copy_value(p + 18, tup, len);
    std::memset(p + 18 + len, 0, TUP_REC_EXTRA - 18);
}

// The length of record 33 of k fields f.
uint32_t part_rec_len(const HeapField* f, int k) { return part_bytes(f, k) + 4 * static_cast<uint32_t>(k) + 48; }

// The trailing zeros of records 33 and 106, after their values.
constexpr uint32_t PART_REC_TAIL = 10;

// Record 33 of k fields f (len bytes), built at p but for the row's stamp
// (16 to 35): every other byte is written, so it need not be zeroed.
void make_part_rec(uint8_t* p, uint32_t len, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot,
                   const HeapField* f, int k) {
    put_tup_head(p, X_HEAP_PART_UPDATE, seq, store_no, blk, slot);
    put(p, 36, static_cast<uint16_t>(k));
    put_part_fields(p + 38, f, k);
    std::memset(p + len - PART_REC_TAIL, 0, PART_REC_TAIL);
}

// A new page is logged without an image (xlog_heap_blk): what the block
// held on disk, torn or not, is never read.
int redo_new_heap_blk(const uint8_t* rec, uint32_t len) {
    if (len != 16) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12), true);
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    follow_store_lsn(r.s, seq);
    format_heap_page(r.page(), HEAP_LINK_NONE, seq);
    return 1;
}

int redo_blk_link0(const uint8_t* rec, uint32_t len) {
    if (len != 20) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12));
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    follow_store_lsn(r.s, seq);
    format_heap_page(r.page(), get<uint16_t>(rec, 16), seq);
    return 1;
}

int redo_blk_link(const uint8_t* rec, uint32_t len) {
    if (len != 20) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12));
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    if (!r.newer(seq)) return 1;
    blk_put16(r.page(), BLK_LINK, get<uint16_t>(rec, 16));
    r.done(seq);
    return 1;
}

int redo_tup(const uint8_t* rec, uint32_t len, bool insert) {
    if (len < 24 || get<uint16_t>(rec, 16) != len - 24) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12));
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    if (!r.newer(seq)) return 1;
    const int slot = get<uint16_t>(rec, 14);
    const int n = get<uint16_t>(rec, 16);
    if (insert) {
        if (blk_get16(r.page(), BLK_KIND) != HEAP_PAGE_KIND) return 1;
        blk_insert_nth_tup(r.page(), slot, rec + 18, n);
        rebuild_free_chain(r.page());
    } else {
        blk_replace_nth_tup(r.page(), slot, rec + 18, n);
    }
    r.done(seq);
    return 1;
}
int redo_insert(const uint8_t* rec, uint32_t len) { return redo_tup(rec, len, true); }
int redo_heap_update(const uint8_t* rec, uint32_t len) { return redo_tup(rec, len, false); }

// The row at a slot of a locked page, as a writable pointer; null when the
// slot holds none or its tuple is too short for a row.
uint8_t* slot_row(uint8_t* page, int slot, uint32_t* tup_len = nullptr) {
    uint32_t n;
    const uint8_t* t = heap_slot_tup(page, slot, &n);
    if (!t || !heap_tup_ok(t, n)) return nullptr;
    if (tup_len) *tup_len = n;
    return const_cast<uint8_t*>(t);
}

void put_stamp(uint8_t* row, uint64_t undo, uint64_t writer, uint32_t cmd) {
    row_set_undo_pos(row, undo);
    row_set_writer(row, writer);
    row_set_cmd(row, cmd);
    row_set_lock_stamp(row, static_cast<uint32_t>(writer));
}

int redo_part_update(const uint8_t* rec, uint32_t len) {
    if (len < 48) return 0;
    const int k = get<uint16_t>(rec, 36);
    if (k < 1) return 0;
    std::vector<HeapField> f(static_cast<size_t>(k));
    if (!read_part_fields(rec + 38, rec + len, k, f.data())) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12));
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    if (!r.newer(seq)) return 1;
    uint8_t* row = slot_row(r.page(), get<uint16_t>(rec, 14));
    if (row && !row_has_ov(row)) {
        put_stamp(row, get<uint64_t>(rec, 24), get<uint64_t>(rec, 16), get<uint32_t>(rec, 32));
        apply_part_fields(row, f.data(), k);
    }
    r.done(seq);
    return 1;
}

int redo_heap_mkdel(const uint8_t* rec, uint32_t len) {
    if (len != 24) return 0;
    ReplayBlock r(get<uint32_t>(rec, 16), get<uint16_t>(rec, 20));
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    if (!r.newer(seq)) return 1;
    if (uint8_t* row = slot_row(r.page(), get<uint16_t>(rec, 22))) {
        const uint64_t w = get<uint64_t>(rec, 8);
        set_row_flag(row, ROW_DELETED, true);
        row_set_writer(row, w);
        row_set_lock_stamp(row, static_cast<uint32_t>(w));
    }
    r.done(seq);
    return 1;
}

int redo_slot(const uint8_t* rec, uint32_t len, bool remove) {
    if (len != 16) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12));
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    if (!r.newer(seq)) return 1;
    const int slot = get<uint16_t>(rec, 14);
    if (remove) {
        if (slot < static_cast<int>(blk_slot_count(r.page()))) blk_delete_nth_tup(r.page(), slot);
    } else if (uint8_t* row = slot_row(r.page(), slot)) {
        set_row_flag(row, ROW_DELETED, false);
    }
    r.done(seq);
    return 1;
}
int redo_heap_del(const uint8_t* rec, uint32_t len) { return redo_slot(rec, len, true); }
int redo_heap_undel(const uint8_t* rec, uint32_t len) { return redo_slot(rec, len, false); }

int redo_vacuum_blk(const uint8_t* rec, uint32_t len) {
    if (len != 24) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12));
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    if (!r.newer(seq)) return 1;
    vacuum_page_rows(r.page(), get<uint64_t>(rec, 16));
    r.done(seq);
    return 1;
}

int redo_set_seq_val(const uint8_t* rec, uint32_t len) {
    if (len != 24) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12));
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    if (!r.newer(seq)) return 1;
    uint32_t n;
    uint8_t* row = slot_row(r.page(), get<uint16_t>(rec, 14), &n);
    // A row without room for the value is left as it is, as the primary
    // would have refused to change it.
    if (row && !row_has_ov(row)) ex_run([&] { seq_set_curr_val(row, get<int64_t>(rec, 16)); });
    r.done(seq);
    return 1;
}

// The store of an undo record's local position, or null when it is to be
// left alone (gone, dropped, or free for an insert's undo).
Store* undo_store(uint64_t lpos, bool insert) {
    Store* s = get_store(static_cast<uint32_t>(lpos >> 32));
    if (!s || store_state(s) == STA_DROPPED || (insert && store_state(s) == STA_FREE)) return nullptr;
    if (sys_state.load() == SYS_RECOVERING) note_store_repaired(s);
    return s;
}

int undo_heap_insert(const uint8_t* rec, uint32_t len) {
    if (len != 32) return 0;
    const uint64_t lpos = get<uint64_t>(rec, 24);
    Store* s = undo_store(lpos, true);
    if (!s) return 1;
    const uint32_t blk = row_pos_blk(lpos);
    const int slot = static_cast<int16_t>(row_pos_slot(lpos));
    BuffGuard g;
    if (slot >= 0 && s->hot_blk_no >= 0) lock_store_page(g, s, blk, BUF_LOCK_X);
    if (!g.b) {
        reg_sys_trace("undo_heap_insert", "no buffer(sto_no=%u blk_no=%u rowno=%d)", s->store_no, blk, slot);
        return 1;
    }
    uint8_t* row = slot_row(g.page(), slot);
    if (!row) {
        reg_sys_trace("undo_heap_insert", "no row (stono=%u blk_no=%u rowno=%d)", s->store_no, blk, slot);
        return 1;
    }
    const uint32_t c = bump_store_lsn(s);
    set_page_stamp(g.page(), c);
    // Writer 0 is below every vacuum limit: the row goes at the next vacuum.
    row_set_writer(row, 0);
    row_set_lock_stamp(row, 0);
    set_row_flag(row, ROW_DELETED, true);
    xlog_heap_mark(g.b, X_HEAP_MKDEL, c, 0, s->store_no, blk, static_cast<uint32_t>(slot));
    place_undone_mark();
    return 1;
}

int undo_heap_update(const uint8_t* rec, uint32_t len) {
    if (len < UNDO_UPD_FIXED || get<uint16_t>(rec, 32) != len - UNDO_UPD_FIXED) return 0;
    const uint32_t n = get<uint16_t>(rec, 32);
    const uint64_t old_ov = get<uint64_t>(rec, 34 + n);
    const uint32_t old_tup = get<uint16_t>(rec, 42 + n);
    if (old_ov != OV_NONE && (old_tup < ROW_PAD || old_tup - 8 >= n)) return 0;
    const uint64_t lpos = get<uint64_t>(rec, 24);
    Store* s = undo_store(lpos, false);
    if (!s) return 1;
    std::vector<uint8_t> image(rec + 34, rec + 34 + n);
    if (heap_row_len(image.data(), n) != n) return 0;
    return undo_heap_row_at(s, static_cast<int>(row_pos_blk(lpos)), static_cast<int>(row_pos_slot(lpos)),
                            image.data(), old_ov, old_tup) == HEAP_OK;
}

int undo_heap_part_update(const uint8_t* rec, uint32_t len) {
    if (len < 72) return 0;
    const int k = get<uint16_t>(rec, 60);
    std::vector<HeapField> f(static_cast<size_t>(k));
    if (!read_part_fields(rec + 62, rec + len, k, f.data())) return 0;
    const uint64_t lpos = get<uint64_t>(rec, 32);
    Store* s = undo_store(lpos, false);
    if (!s) return 1;
    const uint32_t blk = row_pos_blk(lpos);
    const int slot = static_cast<int>(row_pos_slot(lpos));
    BuffGuard g;
    lock_store_page(g, s, blk, BUF_LOCK_X);
    if (!g.b) {
        reg_sys_trace("undo_heap_part_update", "no buffer(sto_no=%u blk_no=%u rowno=%d)", s->store_no, blk, slot);
        return 1;
    }
    uint8_t* row = slot_row(g.page(), slot);
    if (!row || row_has_ov(row) || !row_holds_undone(row)) return 1;
    row_set_undo_pos(row, get<uint64_t>(rec, 48));
    row_set_writer(row, get<uint64_t>(rec, 40));
    row_set_cmd(row, get<uint32_t>(rec, 56));
    apply_part_fields(row, f.data(), k);
    const uint32_t c = bump_store_lsn(s);
    set_page_stamp(g.page(), c);
    xlog_heap_part(g.b, c, s->store_no, blk, static_cast<uint32_t>(slot), row, f.data(), k);
    place_undone_mark();
    return 1;
}

int undo_heap_delete(const uint8_t* rec, uint32_t len) {
    if (len != 48) return 0;
    const uint64_t lpos = get<uint64_t>(rec, 32);
    Store* s = undo_store(lpos, false);
    if (!s) return 1;
    const uint32_t blk = row_pos_blk(lpos);
    const int slot = static_cast<int16_t>(row_pos_slot(lpos));
    if (slot < 0) {
        reg_sys_trace("undo_heap_delete", "rowno=%d\r\n", slot);
        return 1;
    }
    BuffGuard g;
    lock_store_page(g, s, blk, BUF_LOCK_X);
    if (!g.b) {
        reg_sys_trace("undo_heap_delete", "no buffer(sto_no=%u blk_no=%u rowno=%d)", s->store_no, blk, slot);
        return 1;
    }
    uint8_t* row = slot_row(g.page(), slot);
    if (!row) return 1;
    const uint32_t c = bump_store_lsn(s);
    set_page_stamp(g.page(), c);
    set_row_flag(row, ROW_DELETED, false);
    row_set_writer(row, get<uint64_t>(rec, 24));
    row_set_cmd(row, 0);
    // The earlier version's undo record: an undo of an earlier change of
    // the row by this transaction finds its own record named here.
    row_set_undo_pos(row, get<uint64_t>(rec, 40));
    xlog_heap_mark(g.b, X_HEAP_UNDEL, c, 0, s->store_no, blk, static_cast<uint32_t>(slot));
    place_undone_mark();
    return 1;
}

}  // namespace

void xlog_heap_blk(Buffer* b, uint8_t type, uint32_t seq, uint32_t store_no, uint32_t blk, uint16_t link) {
    const uint32_t len = type == X_NEW_HEAP_BLK ? 16 : 20;
    uint8_t rec[20] = {};
    xlog_set_header(rec, type, seq);
    put(rec, 8, store_no);
    put(rec, 12, static_cast<uint16_t>(blk));
    if (type != X_NEW_HEAP_BLK) {
        put(rec, 16, link);
        reg_buff_redo(b, rec, static_cast<uint16_t>(len));
        return;
    }
    // Its replay formats the page whole: the record stands for an image.
    reg_buff_rebuild(b, rec, static_cast<uint16_t>(len));
}

void xlog_heap_tup(Buffer* b, uint8_t type, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot,
                   const uint8_t* tup, uint32_t len) {
    RecBuf rb(len + TUP_REC_EXTRA, false);
    uint8_t* const r = rb.p;
    make_tup_rec(r, type, seq, store_no, blk, slot, tup, len);
    reg_buff_redo(b, r, static_cast<uint16_t>(len + TUP_REC_EXTRA));
}

void xlog_heap_insert(TransCtl* t, Buffer* b, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot,
                      const uint8_t* tup, uint32_t len) {
    uint8_t undo[32] = {};
    put(undo, 24, local_row_pos(store_no, blk, slot));
    RecBuf rb(len + TUP_REC_EXTRA, false);
    uint8_t* const r = rb.p;
    make_tup_rec(r, X_HEAP_INSERT, seq, store_no, blk, slot, tup, len);
    // A command's first insert carries the command's mark in its placement:
    // one pass through the log's locks for the three records.
    uint8_t mark[XUNDO_HDR_SIZE];
    const bool lead = make_due_cmd_mark(t, mark);
    chain_undo(t, undo, X_UNDO_HEAP_INS, sizeof undo, b, lead, [&] {
        uint64_t undo_at;
        const auto rec_len = static_cast<uint16_t>(len + TUP_REC_EXTRA);
        if (lead) reg_buff_lead_undo_redo(b, mark, sizeof mark, undo, sizeof undo, XUNDO_PREV_OFF, &undo_at, r, rec_len);
        else reg_buff_undo_redo(b, undo, sizeof undo, &undo_at, r, rec_len);
        return undo_at;
    });
}

void xlog_heap_part(Buffer* b, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot, const uint8_t* row,
                    const HeapField* f, int k) {
    const uint32_t len = part_rec_len(f, k);
    RecBuf rb(len, false);
    uint8_t* const r = rb.p;
    make_part_rec(r, len, seq, store_no, blk, slot, f, k);
    put(r, 16, row_writer(row));
    put(r, 24, row_undo_pos(row));
    put(r, 32, row_cmd(row));
    reg_buff_redo(b, r, static_cast<uint16_t>(len));
}

uint64_t xlog_heap_part_change(TransCtl* t, Buffer* b, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot,
                               const uint8_t* row, const HeapField* f, int k, const HeapSpan* spans) {
    // The old values' spans (found here unless given) and both records'
    // lengths in one pass over the fields; each buffer is then written
    // whole, never zeroed first.
    HeapField few[8];
    std::vector<HeapField> more;
    HeapField* old = few;
    if (k > 8) {
        more.resize(static_cast<size_t>(k));
        old = more.data();
    }
    uint32_t old_bytes = 0, new_bytes = 0;
    for (int i = 0; i < k; ++i) {
        uint32_t off, n;
        if (spans) {
            off = spans[i].off;
            n = spans[i].width;
        } else {
            row_field_span(row, f[i].no, &off, &n);
        }
        const bool null = row_field_null(row, f[i].no);
        old[i] = {f[i].no, null ? HEAP_NULL_LEN : static_cast<uint16_t>(n), row + off};
        if (!null) old_bytes += static_cast<uint16_t>(n);
        if (f[i].len != HEAP_NULL_LEN) new_bytes += f[i].len;
    }
    const uint32_t entries = 4 * static_cast<uint32_t>(k);
    // The undo record: the row's stamp and the old values of the fields;
    // chain_undo writes its header (0 to 23).
    const uint32_t undo_len = old_bytes + entries + 72;
    RecBuf ub(undo_len, false);
    uint8_t* const u = ub.p;
    put(u, 24, uint64_t{0});
    put(u, 32, local_row_pos(store_no, blk, slot));
    put(u, 40, row_writer(row));
    put(u, 48, row_undo_pos(row));
    put(u, 56, row_cmd(row));
    put(u, 60, static_cast<uint16_t>(k));
    put_part_fields(u + 62, old, k);
    std::memset(u + undo_len - PART_REC_TAIL, 0, PART_REC_TAIL);
    // The redo record: the stamp the row takes (writer and command as its
    // 6 and 3 bytes hold them), the undo position written by the placement
    // (0 while the log is not open).
    const uint32_t len = new_bytes + entries + 48;
    RecBuf rb(len, false);
    uint8_t* const r = rb.p;
    make_part_rec(r, len, seq, store_no, blk, slot, f, k);
    put(r, 16, t->tid & ROW_NO_UNDO);
    put(r, 24, uint64_t{0});
    put(r, 32, t->cmd_id & 0xFFFFFFu);
    // A command's first change carries the command's mark in its
    // placement: one pass through the log's locks for the three records.
    uint8_t mark[XUNDO_HDR_SIZE];
    const bool lead = make_due_cmd_mark(t, mark);
    return chain_undo(t, u, X_UNDO_PART_UPD, undo_len, b, lead, [&] {
        uint64_t undo_at;
        reg_buff_undo_redo_at(b, lead ? mark : nullptr, sizeof mark, u, static_cast<uint16_t>(undo_len),
                              XUNDO_PREV_OFF, &undo_at, r, static_cast<uint16_t>(len), 24);
        return undo_at;
    });
}

void xlog_heap_mark(Buffer* b, uint8_t type, uint32_t seq, uint64_t writer, uint32_t store_no, uint32_t blk,
                    uint32_t slot) {
    uint8_t rec[24] = {};
    xlog_set_header(rec, type, seq);
    if (type == X_HEAP_MKDEL) {
        put(rec, 8, writer);
        put(rec, 16, store_no);
        put(rec, 20, static_cast<uint16_t>(blk));
        put(rec, 22, static_cast<uint16_t>(slot));
        reg_buff_redo(b, rec, 24);
        return;
    }
    put(rec, 8, store_no);
    put(rec, 12, static_cast<uint16_t>(blk));
    put(rec, 14, static_cast<uint16_t>(slot));
    reg_buff_redo(b, rec, 16);
}

void xlog_heap_vacuum(Buffer* b, uint32_t seq, uint32_t store_no, uint32_t blk, uint64_t limit) {
    uint8_t rec[24] = {};
    xlog_set_header(rec, X_VACUUM_BLK, seq);
    put(rec, 8, store_no);
    put(rec, 12, static_cast<uint16_t>(blk));
    put(rec, 16, limit);
    reg_buff_redo(b, rec, 24);
}

void xlog_heap_seq(Buffer* b, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot, int64_t value) {
    uint8_t rec[24] = {};
    xlog_set_header(rec, X_SEQ_VAL, seq);
    put(rec, 8, store_no);
    put(rec, 12, static_cast<uint16_t>(blk));
    put(rec, 14, static_cast<uint16_t>(slot));
    put(rec, 16, value);
    reg_buff_redo(b, rec, 24);
}

uint64_t undo_reg_heap_update(const Buffer* b, uint64_t lpos, const uint8_t* old_row, uint32_t len, uint64_t old_ov,
                              uint32_t old_tup) {
    RecBuf rb(len + UNDO_UPD_FIXED);
    uint8_t* const r = rb.p;
    put(r, 24, lpos);
    put(r, 32, static_cast<uint16_t>(len));
    std::memcpy(r + 34, old_row, len);
    put(r, 34 + len, old_ov);
    put(r, 42 + len, static_cast<uint16_t>(old_tup));
    return put_undo(b, r, X_UNDO_HEAP_UPD, len + UNDO_UPD_FIXED);
}

uint64_t undo_reg_heap_del(const Buffer* b, uint64_t lpos, const uint8_t* old_row) {
    uint8_t rec[48] = {};
    put(rec, 24, row_writer(old_row));
    put(rec, 32, lpos);
    put(rec, 40, row_undo_pos(old_row));
    return put_undo(b, rec, X_UNDO_HEAP_DEL, 48);
}

void init_heap_xlog() {
    register_xlog_type(X_NEW_HEAP_BLK, "new heap page", redo_new_heap_blk);
    register_xlog_type(X_HEAP_BLK_LINK0, "empty heap page and link", redo_blk_link0);
    register_xlog_type(X_HEAP_BLK_LINK, "heap page link", redo_blk_link);
    register_xlog_type(X_HEAP_INSERT, "insert tuple", redo_insert);
    register_xlog_type(X_HEAP_REPLACE, "replace tuple", redo_heap_update);
    register_xlog_type(X_HEAP_PART_UPDATE, "partial update", redo_part_update);
    register_xlog_type(X_HEAP_MKDEL, "deleted mark", redo_heap_mkdel);
    register_xlog_type(X_HEAP_DEL, "remove tuple", redo_heap_del);
    register_xlog_type(X_HEAP_UNDEL, "clear deleted mark", redo_heap_undel);
    register_xlog_type(X_SEQ_VAL, "sequence value", redo_set_seq_val);
    register_xlog_type(X_VACUUM_BLK, "vacuum heap page", redo_vacuum_blk);
    register_xlog_type(X_UNDO_HEAP_INS, "undo heap insert", nullptr, undo_heap_insert);
    register_xlog_type(X_UNDO_HEAP_UPD, "undo heap update", nullptr, undo_heap_update);
    register_xlog_type(X_UNDO_PART_UPD, "undo partial update", nullptr, undo_heap_part_update);
    register_xlog_type(X_UNDO_HEAP_DEL, "undo heap delete", nullptr, undo_heap_delete);
}

}  // namespace zv::access
