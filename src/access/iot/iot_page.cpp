// Pages of index-organized lets: keys of rows, descents, the first page
// of an empty let, and inserts with page splits. A split changes its pages
// in memory while holding them all X, logs its records as one group ahead
// of the images of the pages it changed (as they were before), and only
// then releases them, as the B-tree let does; its records are the B-tree
// let's split records, whose replay serves both kinds of page.
#include <deque>
#include <memory>

#include "access/heap/heap_tup.h"
#include "access/iot/iot_int.h"
#include "access/store/store_blk.h"
#include "access/store/store_lsn.h"
#include "access/store/store_split.h"
#include "runtime/error.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"
#include "txn/trans/trans.h"
#include "types/type_table.h"

namespace zv::access {

namespace {

RawCmpFn iot_type_cmp(uint32_t type) {
    const TType* tt = type_by_id(static_cast<TypeID>(type));
    if (!tt || !tt->cmp) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    return tt->cmp;
}

}  // namespace

void iot_lock_page(BuffGuard& g, const Store* s, uint32_t blk, int mode) {
    if (blk >= s->blk_num) bt_damaged(s, blk);
    lock_store_page(g, s, blk, mode);
    if (!g.b) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    if (!iot_page_kind_ok(blk_get16(g.page(), BLK_KIND))) {
        g.release();
        bt_damaged(s, blk);
    }
}

void iot_key_of(const IotKeyDef& kd, const uint8_t* brow, std::vector<uint8_t>& out) {
    const uint8_t* sr = brow_srow(brow);
    uint32_t size = BT_LROW_HDR + 2 * kd.count;
    for (int i = 0; i < kd.count; ++i) {
        uint32_t n;
        if (srow_value(sr, static_cast<uint32_t>(kd.cols[i]), &n)) size += n;
    }
    if (size > BT_IROW_MAX) rk_throw(LV_ERROR, ERR_IDX_DATA);
    out.assign(size, 0);
    const uint16_t l16 = static_cast<uint16_t>(size);
    std::memcpy(out.data() + 8, &l16, 2);
    int16_t at = static_cast<int16_t>(BT_LROW_HDR + 2 * kd.count);
    for (int i = 0; i < kd.count; ++i) {
        uint32_t n;
        const uint8_t* p = srow_value(sr, static_cast<uint32_t>(kd.cols[i]), &n);
        const int16_t o = p ? at : static_cast<int16_t>(-at);
        std::memcpy(out.data() + BT_LROW_HDR + 2 * i, &o, 2);
        if (!p) continue;
        std::memcpy(out.data() + at, p, n);
        at = static_cast<int16_t>(at + n);
    }
}

void iot_key_of(const IotKeyDef& kd, const Record* rec, std::vector<uint8_t>& out) {
    const ZVVar* cells[256];
    if (kd.count > 256) rk_throw(LV_ERROR, ERR_IDX_DATA);
    for (int i = 0; i < kd.count; ++i) cells[i] = &record_cells(rec)[kd.cols[i]];
    make_bt_lrow(cells, kd.count, 0, out);
}

int iot_cmp(const IotCmp& c, const uint8_t* key, const uint8_t* brow) {
    if (brow_sentinel(brow)) return 1;
    const uint8_t* sr = brow_srow(brow);
    for (int i = 0; i < c.kd.count; ++i) {
        uint32_t al = 0, bl = 0;
        const uint8_t* a = bt_lrow_field(key, c.kd.count, i, &al);
        const uint8_t* b = srow_value(sr, static_cast<uint32_t>(c.kd.cols[i]), &bl);
        if (const int r = bt_cmp_vals(c.kc.fn[i], a, al, b, bl)) return r;
    }
    return 0;
}

int iot_cmp_row(const IotKeyDef& kd, const uint8_t* key, const uint8_t* brow) {
    return iot_cmp(IotCmp(kd), key, brow);
}

int iot_cmp_key(const IotKeyDef& kd, const Key* k, const uint8_t* brow) {
    if (brow_sentinel(brow)) return 1;
    const uint8_t* sr = brow_srow(brow);
    const int m = k->count < kd.count ? k->count : kd.count;
    for (int i = 0; i < m; ++i) {
        const KeyField& f = k->fields[i];
        if (f.bound) return f.bound > 0 ? 1 : -1;
        uint32_t bl = 0;
        const uint8_t* b = srow_value(sr, static_cast<uint32_t>(kd.cols[i]), &bl);
        const bool null = var_is_null(&f.value);
        const uint8_t* a = null ? nullptr : reinterpret_cast<const uint8_t*>(var_data(&f.value));
        const uint32_t al = null ? 0 : var_len(&f.value);
        // Native integers of the key's width are compared in line; the
        // type table is asked only for other types.
        if (a && b && al == bl && (al == 4 || al == 8) &&
            f.type == static_cast<uint32_t>(al == 8 ? TypeID::BigInt : TypeID::Integer)) {
            int64_t x, y;
            if (al == 8) {
                std::memcpy(&x, a, 8);
                std::memcpy(&y, b, 8);
            } else {
                int32_t u, v;
                std::memcpy(&u, a, 4);
                std::memcpy(&v, b, 4);
                x = u;
                y = v;
            }
            if (x != y) return x < y ? -1 : 1;
            continue;
        }
        if (const int r = bt_cmp_vals(iot_type_cmp(f.type), a, al, b, bl)) return r;
    }
    return 0;
}

void iot_sentinel(std::vector<uint8_t>& out) {
    out.assign(BROW_PREFIX + ROW_STAMP + 4, 0);
    srow_set_head(out.data() + BROW_PREFIX + ROW_STAMP, static_cast<uint16_t>(BROW_SENTINEL | ROW_DELETED | 1));
}

std::vector<uint8_t> iot_parent_entry(const IotKeyDef& kd, const uint8_t* brow, uint16_t child) {
    std::vector<uint8_t> out;
    if (brow_sentinel(brow)) {
        out.assign(6, 0);
        out[2] = 6;
    } else {
        // The leaf layout loses six bytes of header: every offset moves back.
        std::vector<uint8_t> key;
        iot_key_of(kd, brow, key);
        const uint32_t len = static_cast<uint32_t>(key.size()) - 6u;
        out.resize(len);
        const uint16_t l16 = static_cast<uint16_t>(len);
        std::memcpy(out.data() + 2, &l16, 2);
        std::memcpy(out.data() + BT_NLROW_HDR, key.data() + BT_LROW_HDR, len - BT_NLROW_HDR);
        for (int i = 0; i < kd.count; ++i) {
            int16_t o;
            std::memcpy(&o, out.data() + BT_NLROW_HDR + 2 * i, 2);
            o = static_cast<int16_t>(o < 0 ? o + 6 : o - 6);
            std::memcpy(out.data() + BT_NLROW_HDR + 2 * i, &o, 2);
        }
    }
    const int16_t c = static_cast<int16_t>(child);
    std::memcpy(out.data(), &c, 2);
    return out;
}

std::vector<uint8_t> iot_parent_copy(const uint8_t* t, uint16_t child) {
    std::vector<uint8_t> out(t, t + bt_tup_len(t, BT_NLROW_HDR));
    const int16_t c = static_cast<int16_t>(child);
    std::memcpy(out.data(), &c, 2);
    return out;
}

namespace {

// iot_cmp_key with the key prepared: a key of native integers (the usual
// one or two integer columns) is compared here, any other as
// iot_cmp_key compares it.
int iot_cmp_prep(const BtKeyPrep& p, const IotKeyDef& kd, const Key* k, const uint8_t* brow) {
    if (!p.ints) return iot_cmp_key(kd, k, brow);
    if (brow_sentinel(brow)) return 1;
    const uint8_t* sr = brow_srow(brow);
    for (int i = 0; i < p.m; ++i) {
        uint32_t bl = 0;
        const uint8_t* b = srow_value(sr, static_cast<uint32_t>(kd.cols[i]), &bl);
        // A NULL lies above every value; a field of another width is the
        // general compare's.
        if (!b) return -1;
        if (bl != p.f[i].fixed) return iot_cmp_key(kd, k, brow);
        int64_t v;
        if (bl == 8) {
            std::memcpy(&v, b, 8);
        } else {
            int32_t w;
            std::memcpy(&w, b, 4);
            v = w;
        }
        if (p.iv[i] != v) return p.iv[i] < v ? -1 : 1;
    }
    return 0;
}

}  // namespace

uint32_t iot_find_leaf(Store* s, const Key* key, const IotKeyDef& kd, BuffGuard& g, uint32_t* blk) {
    *blk = static_cast<uint32_t>(s->root_blk_no);
    iot_lock_page(g, s, *blk, BUF_LOCK_S);
    // The key's fields resolved once for every compare of the descent.
    const BtKeyPrep prep(key, kd.count);
    for (;;) {
        const uint8_t* page = g.page();
        const uint16_t kind = blk_get16(page, BLK_KIND);
        if (kind == IOT_LEAF) {
            if (key->count == 0) return 0;
            return bt_last_where(page, [&](const uint8_t* t) { return iot_cmp_prep(prep, kd, key, t) > 0; });
        }
        if (blk_slot_count(page) == 0) bt_damaged(s, *blk);
        const uint32_t lo = key->count == 0
                                ? 0
                                : bt_last_where(page, [&](const uint8_t* t) {
                                      return bt_cmp_prep(prep, kd.count, t, BT_NLROW_HDR) > 0;
                                  });
        *blk = static_cast<uint32_t>(bt_nl_child(bt_tup(page, lo)));
        iot_lock_page(g, s, *blk, BUF_LOCK_S);
    }
}

namespace {

// The cut point: tuples before it stay, the rest move; each side keeps at
// least one.
uint32_t iot_cut_point(const uint8_t* page) {
    const uint32_t half = (blk_size() - BLK_HDR_SIZE) / 2;
    const uint32_t n = blk_slot_count(page);
    uint32_t sum = 0, k = 0;
    for (; k < n; ++k) {
        uint32_t len;
        iot_tup(page, k, &len);
        sum += len + 4u;
        if (sum >= half) break;
    }
    if (k == 0) k = 1;
    if (k >= n) k = n - 1;
    return k;
}

void iot_push_path(VStack& path, int page, int slot) {
    if (path.count + 2 > 80) rk_throw(LV_ERROR, ERR_IDX_DAMAGE, "descent deeper than 39 levels");
    path.v[path.count++] = page;
    path.v[path.count++] = slot;
}

// The descent of an insert: the leaf the row goes to, held X in g, and the
// path; the row's slot is the last pair's slot + 1 (after every row with
// an equal key). The store lock X keeps other writers out.
void iot_find_insert_page(Store* s, const IotCmp& c, const uint8_t* key, VStack& path, BuffGuard& g) {
    path.count = 0;
    iot_push_path(path, -1, -1);
    uint32_t blk = static_cast<uint32_t>(s->root_blk_no);
    iot_lock_page(g, s, blk, BUF_LOCK_S);
    if (blk_get16(g.page(), BLK_KIND) == IOT_LEAF) iot_lock_page(g, s, blk, BUF_LOCK_X);
    for (;;) {
        const uint8_t* page = g.page();
        const uint16_t kind = blk_get16(page, BLK_KIND);
        if (kind == IOT_LEAF) {
            const uint32_t lo = bt_last_where(page, [&](const uint8_t* t) { return iot_cmp(c, key, t) >= 0; });
            iot_push_path(path, static_cast<int>(blk), static_cast<int>(lo));
            return;
        }
        const uint32_t lo =
            bt_last_where(page, [&](const uint8_t* t) { return bt_cmp_row(c.kc, key, t, BT_NLROW_HDR) >= 0; });
        iot_push_path(path, static_cast<int>(blk), static_cast<int>(lo));
        if (blk_slot_count(page) == 0) bt_damaged(s, blk);
        blk = static_cast<uint32_t>(bt_nl_child(bt_tup(page, lo)));
        iot_lock_page(g, s, blk, kind == IOT_NL ? BUF_LOCK_S : BUF_LOCK_X);
    }
}

std::vector<uint8_t> fill_iot_root(uint8_t* R, uint32_t store, uint16_t r, uint16_t child, bool leaf,
                                   const std::vector<uint8_t>& sep, uint32_t c) {
    return bt_fill_root(R, store, r, leaf ? IOT_NL_LEAF : IOT_NL, child, sep, c);
}

const SepClimb IOT_CLIMB{iot_lock_page, fill_iot_root, false};

// Splits the full page P (held X by leaf_g, at block p) and inserts tuple
// at slot, climbing path as far as needed; at the leaf the tuple is the
// new row, whose undo record goes in first and whose place lands in *at.
// Returns the new root, or -1.
int iot_split_insert(Store* s, const IotKeyDef& kd, SplitWork& w, VStack& path, BuffGuard& leaf_g, uint16_t p,
                 uint32_t slot, std::vector<uint8_t> tuple, IotRowRef* at) {
    const uint32_t sno = s->store_no;
    uint32_t c = bump_store_lsn(s);
    uint8_t* P = w.adopt(leaf_g);
    for (;;) {
        const uint16_t kind = blk_get16(P, BLK_KIND);
        const bool leaf = kind == IOT_LEAF;
        const uint16_t n_blk = bt_take_block(s);
        uint8_t* N = w.hold_new(s, n_blk);
        bt_format_page(N, kind, blk_get16(P, BLK_LINK));
        const uint32_t k = iot_cut_point(P);
        const uint32_t count = blk_slot_count(P);
        for (uint32_t i = k; i < count; ++i) {
            uint32_t len;
            const uint8_t* t = iot_tup(P, i, &len);
            if (!bt_insert_at(N, i - k, t, len)) bt_damaged(s, p);
        }
        bt_keep_first(P, k, n_blk);
        blk_put32(P, BLK_STAMP, c);
        w.recs.push_back(make_btlet_split_x(c, sno, p, n_blk, k));
        blk_put32(N, BLK_STAMP, c);
        w.recs.push_back(make_btlet_split1_x(c, sno, n_blk, N));
        c = bump_store_lsn(s);
        uint8_t* into = slot < k ? P : N;
        const uint16_t into_blk = slot < k ? p : n_blk;
        const uint32_t into_slot = slot < k ? slot : slot - k;
        if (!bt_insert_at(into, into_slot, tuple.data(), static_cast<uint32_t>(tuple.size())))
            rk_throw(LV_ERROR, ERR_ROW_SIZE, static_cast<int>(tuple.size()), static_cast<int>(blk_free_bytes(into)));
        blk_put32(into, BLK_STAMP, c);
        if (leaf) {
            *at = IotRowRef{into_blk, static_cast<uint16_t>(into_slot), at->rec_id};
            // The undo record goes in before the split's group, so a crash
            // may keep it and the logged move of the append block and lose
            // the group: the new leaf is then a block never formatted. The
            // record names the split leaf, which stands either way, and the
            // undo finds the row from there along the leaf chain, or finds
            // none when the split was lost. Its position is the row's link
            // to the version before it (none).
            const IotRowRef from_split{p, static_cast<uint16_t>(slot < k ? into_slot : k), at->rec_id};
            undo_reg_iot_insert(slot < k ? w.pages[w.pages.size() - 2].b : w.pages.back().b, sno, from_split);
        }
        w.recs.push_back(make_btlet_insert_x(c, sno, into_blk, static_cast<uint16_t>(into_slot), tuple.data(),
                                             static_cast<uint32_t>(tuple.size())));
        uint32_t first_len;
        const uint8_t* first = iot_tup(N, 0, &first_len);
        std::vector<uint8_t> sep = leaf ? iot_parent_entry(kd, first, n_blk) : iot_parent_copy(first, n_blk);
        const int r = bt_push_sep(s, w, path, IOT_CLIMB, leaf, c, sep, P, p, slot);
        if (r != BT_SEP_CLIMBS) return r;
        tuple = std::move(sep);
    }
}

// The log room of an insert whose split may climb levels levels (0: no
// split), taken before a page is locked: a locked page waits for nothing
// that only a checkpoint frees, since the checkpoint flushes it.
uint64_t iot_insert_room(uint32_t levels) {
    const uint64_t level = blk_size() + 3 * (BT_IROW_MAX + 64) + 1024;
    return blk_change_room(4 + 2 * levels, (levels + 1) * level + 2048, 8 + 5 * levels);
}

// Block 0, the root of an empty let (as btlet's first page: a crash may
// keep the logged move of the append block and lose the root's record).
uint16_t iot_take_first_block(Store* s) {
    if (s->blk_num < 1) rk_throw(LV_ERROR, ERR_DISK_SPACE);
    set_store_hot(s, 0);
    save_store_ctl(s, true);
    return 0;
}

// Stamps a new row with its record id and the current transaction's
// command, and as having no older version.
void iot_stamp_new(uint8_t* row, uint64_t rec_id) {
    const TransCtl* t = curr_trans();
    row[0] = 0;
    brow_set_rec_id(row, rec_id);
    row_set_undo_pos(brow_row(row), ROW_NO_UNDO);
    row_set_writer(brow_row(row), t->tid);
    row_set_cmd(brow_row(row), t->cmd_id);
    row_set_lock_stamp(brow_row(row), 0);
    set_row_flag(brow_row(row), ROW_DELETED, false);
}

// Places row at slot of the leaf g holds X: its undo record, then its redo
// record, then the row.
void iot_log_insert(BuffGuard& g, Store* s, uint16_t blk, uint32_t slot, uint8_t* row, uint32_t len, IotRowRef* at) {
    *at = IotRowRef{blk, static_cast<uint16_t>(slot), at->rec_id};
    undo_reg_iot_insert(g.b, s->store_no, *at);
    const uint32_t c = bump_store_lsn(s);
    if (!bt_insert_at(g.page(), slot, row, len)) bt_damaged(s, blk);
    blk_put32(g.page(), BLK_STAMP, c);
    xlog_iot_tup(g.b, X_IOT_INSERT, c, s->store_no, blk, slot, row, len);
}

}  // namespace

void iotlet_init_root_page(Store* s) {
    const uint16_t blk = iot_take_first_block(s);
    BuffGuard g;
    bt_lock_fresh(g, s, blk);
    const uint32_t c = bump_store_lsn(s);
    bt_format_page(g.page(), IOT_LEAF, BLK_NO_LINK);
    std::vector<uint8_t> sen;
    iot_sentinel(sen);
    bt_insert_at(g.page(), 0, sen.data(), static_cast<uint32_t>(sen.size()));
    blk_put32(g.page(), BLK_STAMP, c);
    xlog_iot_init(g.b, c, s->store_no, blk);
    g.release();
    set_store_root(s, blk);
    save_store_ctl(s, true);
}

int insert_iot_row(Store* s, uint8_t* row, uint64_t rec_id, const IotKeyDef& kd, IotRowRef* out) {
    const uint32_t len = brow_len(row);
    if (len > BT_IROW_MAX) rk_throw(LV_ERROR, CLU_REC_OVERSIZE);
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_X, -1, true);
    if (store_state(s) != STA_PRIMARY) return IOT_NOT_PRIMARY;
    iot_stamp_new(row, rec_id);
    out->rec_id = rec_id;
    const IotCmp c(kd);
    std::vector<uint8_t> key;
    iot_key_of(kd, row, key);
    // Log room for an insert without a split; a split found due takes room
    // for every level it may climb, with no page locked, and descends
    // again: the store lock keeps the let as it was.
    for (uint32_t levels = 0;;) {
        XlogRoom room(iot_insert_room(levels), true);
        BuffGuard g;
        if (s->root_blk_no < 0) {
            iotlet_init_root_page(s);
            const uint16_t root = static_cast<uint16_t>(s->root_blk_no);
            iot_lock_page(g, s, root, BUF_LOCK_X);
            iot_log_insert(g, s, root, 1, row, len, out);
            return IOT_OK;
        }
        VStack path;
        iot_find_insert_page(s, c, key.data(), path, g);
        path.count -= 2;
        const uint16_t leaf = static_cast<uint16_t>(path.v[path.count]);
        const uint32_t slot = static_cast<uint32_t>(path.v[path.count + 1]) + 1;
        if (blk_free_bytes(g.page()) > len + 8u) {
            iot_log_insert(g, s, leaf, slot, row, len, out);
            return IOT_OK;
        }
        if (s->hot_blk_no >= s->blk_num - 10) return IOT_FULL;
        const uint32_t height = static_cast<uint32_t>(path.count / 2);
        if (levels < height) {
            levels = height;
            continue;
        }
        run_split(s, [&](SplitWork& w) {
            return iot_split_insert(s, kd, w, path, g, leaf, slot, std::vector<uint8_t>(row, row + len), out);
        });
        return IOT_OK;
    }
}

}  // namespace zv::access
