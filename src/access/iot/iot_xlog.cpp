// The log records of index-organized lets: their writers, their replay,
// the undo of the rows a transaction or savepoint rolls back, and the walk
// of a row's undo chain to its older versions. Bodies (little-endian,
// offsets from the record's start, after the 8-byte header whose sequence
// is the change number the page carries afterwards; undo records continue
// the header with the previous undo position and the transaction id):
//
//   53 init     8 u32 store, 12 u16 page, 16 u32 L, 20 the sentinel      L + 20
//   54 insert   8 u32 store, 12 u16 page, 14 u16 slot, 16 u16 L,
//               18 the row, then 6 zero bytes                           L + 24
//   55 mark del 8 u32 store, 12 u16 page, 14 u16 slot, 16 u64 writer,
//               24 u64 undo position of the row                         32
//   56 remove   8 u32 store, 12 u16 page, 14 u16 slot                    16
//   57 undel    as 55: the writer and undo position the row gets back   32
//   58 update   as 54
//  112 undo ins 24 u32 store, 28 u16 page, 30 u16 slot, 32 u64 record id 40
//  113 undo upd as 112, 40 u16 L, 42 the old row, then 6 zero bytes     L + 48
//  114 undo del 24 u64 old writer, 32 u64 old undo position, 40 u32
//               store, 44 u16 page, 46 u16 slot, 48 u64 record id        56
//
// Page splits are logged with the B-tree let's records. Nothing removes a
// row: 56 has a replay and no writer. An update never shrinks its tuple,
// so that the undo of an update always finds room for the old image.
//
// Undo finds its row by record id from the block it names. A row whose
// let was split since stands in a copy made by the split: the store named
// is then no longer the primary copy, and the row is sought in the
// primary copies of its gstore and of the gstores the split chained after
// it.
#include "access/gstore/gstore.h"
#include "access/heap/heap_tup.h"
#include "access/iot/iot_int.h"
#include "access/store/store_blk.h"
#include "access/store/store_lsn.h"
#include "runtime/byte_at.h"
#include "runtime/error.h"
#include "runtime/sys_state.h"
#include "runtime/trace.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog_put.h"
#include "txn/log/xlog_read.h"
#include "txn/log/xlog_type.h"
#include "txn/trans/trans.h"
#include "txn/trans/trans_xlog.h"
#include "txn/trans/undo.h"

namespace zv::access {

namespace {

using byte_at::get;
using byte_at::put;

void iot_put_head(uint8_t* r, uint8_t type, uint32_t seq, uint32_t store, uint32_t blk, uint32_t slot) {
    xlog_set_header(r, type, seq);
    put(r, 8, store);
    put(r, 12, static_cast<uint16_t>(blk));
    put(r, 14, static_cast<uint16_t>(slot));
}

// Places an undo record of the current transaction (its header made
// here): the head of its chain; the position (0 while the log is not open).
uint64_t iot_put_undo(const Buffer* b, uint8_t* rec, uint8_t type, uint32_t len) {
    TransCtl* t = curr_trans();
    place_due_cmd_mark(t);
    make_undo_hdr(rec, type, XUndoHdr{t->last_undo, t->tid});
    t->cmd_wrote = 1;
    const uint64_t pos = reg_redo_item(rec, static_cast<uint16_t>(len));
    if (pos) {
        t->last_undo = pos;
        add_undo_debt(t, len, b);
    }
    check_log_held(t);
    return pos;
}

// --- Replay ----------------------------------------------------------

int iot_redo_init(const uint8_t* rec, uint32_t len) {
    if (len < 20 || len != get<uint32_t>(rec, 16) + 20) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12), true);
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    follow_store_lsn(r.s, seq);
    bt_format_page(r.page(), IOT_LEAF, BLK_NO_LINK);
    if (!bt_insert_at(r.page(), 0, rec + 20, get<uint32_t>(rec, 16))) return 0;
    r.done(seq);
    MutexGuard g(store_op_mutex(r.s->store_no));
    r.s->root_blk_no = static_cast<int16_t>(get<uint16_t>(rec, 12));
    set_store_flags(r.s, STO_CHANGED);
    return 1;
}

// The leaf a record of one tuple changes, when it is still to be applied.
bool iot_leaf_ahead(ReplayBlock& r, uint32_t seq) {
    return blk_get16(r.page(), BLK_KIND) == IOT_LEAF && r.newer(seq);
}

int iot_redo_tup(const uint8_t* rec, uint32_t len) {
    if (len < 24 || len != get<uint16_t>(rec, 16) + 24u) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12));
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    if (!iot_leaf_ahead(r, seq)) return 1;
    const uint32_t slot = get<uint16_t>(rec, 14), n = get<uint16_t>(rec, 16);
    if (xlog_rec_type(rec) == X_IOT_INSERT) {
        if (!bt_insert_at(r.page(), slot, rec + 18, n)) return 0;
    } else {
        if (slot >= blk_slot_count(r.page())) return 0;
        uint32_t old;
        iot_tup(r.page(), slot, &old);
        if (n > old && n - old > blk_free_bytes(r.page())) return 0;
        blk_replace_nth_tup(r.page(), static_cast<int>(slot), rec + 18, static_cast<int>(n));
    }
    r.done(seq);
    return 1;
}

int iot_redo_mark(const uint8_t* rec, uint32_t len) {
    if (len != 32) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12));
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    if (!iot_leaf_ahead(r, seq)) return 1;
    const uint32_t slot = get<uint16_t>(rec, 14);
    if (slot >= blk_slot_count(r.page())) return 0;
    uint32_t n;
    uint8_t* row = brow_row(iot_tup(r.page(), slot, &n));
    set_row_flag(row, ROW_DELETED, xlog_rec_type(rec) == X_IOT_MKDEL);
    row_set_writer(row, get<uint64_t>(rec, 16));
    row_set_cmd(row, 0);
    row_set_undo_pos(row, get<uint64_t>(rec, 24));
    r.done(seq);
    return 1;
}

int iot_redo_remove(const uint8_t* rec, uint32_t len) {
    if (len != 16) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12));
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    if (!iot_leaf_ahead(r, seq)) return 1;
    const uint32_t slot = get<uint16_t>(rec, 14);
    if (slot >= blk_slot_count(r.page())) return 0;
    blk_delete_nth_tup_i(r.page(), static_cast<int>(slot));
    r.done(seq);
    return 1;
}

// --- Undo ------------------------------------------------------------

// The row an undo record names, its page held X in g and ref updated: in
// the store named while it is the primary copy, else in the primary
// copies of its gstore and of the gstores chained after it. Null when it
// is nowhere (a store gone, a let dropped): the undo leaves it.
uint8_t* iot_undo_row(uint32_t store_no, IotRowRef& ref, BuffGuard& g, Store** out) {
    Store* s = get_store(store_no);
    if (!s || store_state(s) == STA_FREE || store_state(s) == STA_DROPPED) return nullptr;
    if (sys_state.load() == SYS_RECOVERING) note_store_repaired(s);
    if (store_state(s) == STA_PRIMARY || !s->gsto_no) {
        *out = s;
        return iot_repos(s, g, &ref);
    }
    GStore rec;
    for (uint32_t gs = s->gsto_no; gs; gs = get_next_gstore(gs, &rec)) {
        uint16_t node;
        uint32_t sno;
        get_major_info(gs, &node, &sno);
        Store* c = node == store_node_id ? get_store(sno) : nullptr;
        if (!c || c->root_blk_no < 0) continue;
        IotRowRef at{0, 0, ref.rec_id};
        if (uint8_t* t = iot_repos(c, g, &at)) {
            *out = c;
            ref = at;
            return t;
        }
    }
    return nullptr;
}

IotRowRef iot_ref_of(const uint8_t* rec, uint32_t at) {
    return IotRowRef{get<uint16_t>(rec, at + 4), get<uint16_t>(rec, at + 6), get<uint64_t>(rec, at + 8)};
}

// Sets the row's mark and stamp as a delete (or its undo) leaves them, and
// logs it.
void iot_mark_row(Store* s, BuffGuard& g, const IotRowRef& at, uint8_t* t, bool deleted, uint64_t writer,
              uint64_t undo_pos) {
    uint8_t* row = brow_row(t);
    const uint32_t c = bump_store_lsn(s);
    xlog_iot_mark(g.b, deleted ? X_IOT_MKDEL : X_IOT_UNDEL, c, s->store_no, at.blk, at.slot, writer, undo_pos);
    set_row_flag(row, ROW_DELETED, deleted);
    row_set_writer(row, writer);
    row_set_cmd(row, 0);
    row_set_lock_stamp(row, 0);
    row_set_undo_pos(row, undo_pos);
    blk_put32(g.page(), BLK_STAMP, c);
}

int iot_undo_insert(const uint8_t* rec, uint32_t len) {
    if (len != 40) return 0;
    BuffGuard g;
    Store* s = nullptr;
    IotRowRef at = iot_ref_of(rec, 24);
    uint8_t* t = iot_undo_row(get<uint32_t>(rec, 24), at, g, &s);
    if (!t) return 1;
    // Writer 0 is seen by every snapshot: the row is gone for all.
    if (!row_deleted(brow_row(t))) iot_mark_row(s, g, at, t, true, 0, ROW_NO_UNDO);
    place_undone_mark();
    return 1;
}

int iot_undo_update(const uint8_t* rec, uint32_t len) {
    if (len < 48 || len != get<uint16_t>(rec, 40) + 48u) return 0;
    const uint32_t n = get<uint16_t>(rec, 40);
    if (n < BROW_PREFIX + ROW_STAMP + 2 || brow_len(rec + 42) > n) return 0;
    BuffGuard g;
    Store* s = nullptr;
    IotRowRef at = iot_ref_of(rec, 24);
    uint8_t* t = iot_undo_row(get<uint32_t>(rec, 24), at, g, &s);
    if (!t) return 1;
    uint32_t tup;
    iot_tup(g.page(), at.slot, &tup);
    // The tuple keeps its length (never below the old image's: updates do
    // not shrink tuples).
    std::vector<uint8_t> image(rec + 42, rec + 42 + n);
    if (image.size() < tup) image.resize(tup, 0);
    row_set_lock_stamp(brow_row(image.data()), 0);
    if (!iot_replace_at(s, g.b, at.blk, at.slot, image.data(), static_cast<uint32_t>(image.size()))) {
        reg_sys_trace("undo_iot_update", "no room for the old image (store %u block %u)", s->store_no, at.blk);
        return 1;
    }
    place_undone_mark();
    return 1;
}

int iot_undo_delete(const uint8_t* rec, uint32_t len) {
    if (len != 56) return 0;
    BuffGuard g;
    Store* s = nullptr;
    IotRowRef at = iot_ref_of(rec, 40);
    uint8_t* t = iot_undo_row(get<uint32_t>(rec, 40), at, g, &s);
    if (!t) return 1;
    // The earlier version's undo record: an undo of an earlier change of
    // the row by this transaction finds its own record named here.
    iot_mark_row(s, g, at, t, false, get<uint64_t>(rec, 24), get<uint64_t>(rec, 32));
    place_undone_mark();
    return 1;
}

}  // namespace

void xlog_iot_init(Buffer* b, uint32_t seq, uint32_t store, uint32_t blk) {
    std::vector<uint8_t> sen;
    iot_sentinel(sen);
    std::vector<uint8_t> r(20 + sen.size(), 0);
    xlog_set_header(r.data(), X_IOT_INIT, seq);
    put(r.data(), 8, store);
    put(r.data(), 12, static_cast<uint16_t>(blk));
    put(r.data(), 16, static_cast<uint32_t>(sen.size()));
    std::memcpy(r.data() + 20, sen.data(), sen.size());
    // Its replay formats the page whole: the record stands for an image.
    reg_buff_rebuild(b, r.data(), static_cast<uint16_t>(r.size()));
}

void xlog_iot_tup(Buffer* b, uint8_t type, uint32_t seq, uint32_t store, uint32_t blk, uint32_t slot,
                  const uint8_t* t, uint32_t len) {
    std::vector<uint8_t> r(len + 24, 0);
    iot_put_head(r.data(), type, seq, store, blk, slot);
    put(r.data(), 16, static_cast<uint16_t>(len));
    std::memcpy(r.data() + 18, t, len);
    reg_buff_redo(b, r.data(), static_cast<uint16_t>(r.size()));
}

void xlog_iot_mark(Buffer* b, uint8_t type, uint32_t seq, uint32_t store, uint32_t blk, uint32_t slot,
                   uint64_t writer, uint64_t undo_pos) {
    uint8_t r[32] = {};
    iot_put_head(r, type, seq, store, blk, slot);
    put(r, 16, writer);
    put(r, 24, undo_pos);
    reg_buff_redo(b, r, sizeof r);
}

uint64_t undo_reg_iot_insert(Buffer* b, uint32_t store, const IotRowRef& at) {
    uint8_t r[40] = {};
    put(r, 24, store);
    put(r, 28, at.blk);
    put(r, 30, at.slot);
    put(r, 32, at.rec_id);
    return iot_put_undo(b, r, X_UNDO_IOT_INS, sizeof r);
}

uint64_t undo_reg_iot_update(Buffer* b, uint32_t store, const IotRowRef& at, const uint8_t* old, uint32_t len) {
    const uint32_t n = brow_len(old) <= len ? brow_len(old) : len;
    std::vector<uint8_t> r(n + 48, 0);
    put(r.data(), 24, store);
    put(r.data(), 28, at.blk);
    put(r.data(), 30, at.slot);
    put(r.data(), 32, at.rec_id);
    put(r.data(), 40, static_cast<uint16_t>(n));
    std::memcpy(r.data() + 42, old, n);
    return iot_put_undo(b, r.data(), X_UNDO_IOT_UPD, static_cast<uint32_t>(r.size()));
}

uint64_t undo_reg_iot_del(Buffer* b, uint32_t store, const IotRowRef& at, const uint8_t* old) {
    uint8_t r[56] = {};
    put(r, 24, row_writer(brow_row(old)));
    put(r, 32, row_undo_pos(brow_row(old)));
    put(r, 40, store);
    put(r, 44, at.blk);
    put(r, 46, at.slot);
    put(r, 48, at.rec_id);
    return iot_put_undo(b, r, X_UNDO_IOT_DEL, sizeof r);
}

int undo_step_bi_brow(uint64_t* pos, RowImage& out, uint64_t* writer) {
    // Records of other kinds on the chain are passed.
    for (uint32_t steps = 0; steps < (1u << 24); ++steps) {
        if (*pos == ROW_NO_UNDO) return UNDO_END;
        uint16_t len = 0;
        uint64_t at = *pos;
        const uint8_t* rec = read_x(1, &at, &len);
        if (!rec || len < 24 || xlog_rec_type(rec) < X_UNDO_MIN) return UNDO_LOST;
        switch (xlog_rec_type(rec)) {
        case X_UNDO_IOT_UPD: {
            const uint32_t n = get<uint16_t>(rec, 40);
            if (len < 48 || n != len - 48u || brow_len(rec + 42) > n) return UNDO_LOST;
            out.assign(rec + 42, rec + 42 + brow_len(rec + 42));
            *writer = row_writer(brow_row(out.data()));
            *pos = row_undo_pos(brow_row(out.data()));
            return UNDO_OLDER;
        }
        case X_UNDO_IOT_DEL:
            if (len != 56 || out.empty()) return UNDO_LOST;
            *writer = get<uint64_t>(rec, 24);
            *pos = get<uint64_t>(rec, 32);
            set_row_flag(brow_row(out.data()), ROW_DELETED, false);
            row_set_writer(brow_row(out.data()), *writer);
            row_set_undo_pos(brow_row(out.data()), *pos);
            return UNDO_OLDER;
        case X_UNDO_IOT_INS:
            *writer = get<uint64_t>(rec, 16);
            return UNDO_INSERTED;
        default:
            *pos = get<uint64_t>(rec, 8);
            continue;
        }
    }
    return UNDO_LOST;
}

void init_iot_xlog() {
    register_xlog_type(X_IOT_INIT, "index-organized let init", iot_redo_init);
    register_xlog_type(X_IOT_INSERT, "index-organized row insert", iot_redo_tup);
    register_xlog_type(X_IOT_MKDEL, "index-organized deleted mark", iot_redo_mark);
    register_xlog_type(X_IOT_DEL, "index-organized row remove", iot_redo_remove);
    register_xlog_type(X_IOT_UNDEL, "index-organized deleted mark cleared", iot_redo_mark);
    register_xlog_type(X_IOT_UPDATE, "index-organized row update", iot_redo_tup);
    register_xlog_type(X_UNDO_IOT_INS, "undo index-organized insert", nullptr, iot_undo_insert);
    register_xlog_type(X_UNDO_IOT_UPD, "undo index-organized update", nullptr, iot_undo_update);
    register_xlog_type(X_UNDO_IOT_DEL, "undo index-organized delete", nullptr, iot_undo_delete);
}

}  // namespace zv::access
