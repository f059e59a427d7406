// The redo records of full-text let pages: their builders and the replay
// functions recovery dispatches on. Bodies (host byte order, offsets from
// the record's start, after the 8-byte header whose sequence is the change
// number the page carries afterwards):
//
//   66 first leaf   8 u32 store, 12 u32 block                            16
//   67 new root     8 u32 store, 12 u32 page kind, 16 u16 new root,
//                   18 u16 old root, 20 u32 S, 24 the separator           24 + S
//   68 new row      8 u32 store, 12 u16 block, 14 u16 slot, 16 u32 N,
//                   20 the row (N bytes), then 4 zero bytes               24 + N
//   69 item added   8 u32 store, 12 u16 block, 14 u16 slot, 16 u16 item
//                   index, 18 six zero bytes, 24 u64 row position,
//                   32 u64 the item's print                               40
//   70 item pushed  as 69: the item goes in and the row's last one out
//   79 item removed as 69: a row left without items goes
//
// A page split's pages are the B-tree's record 51 and the separator it
// adds to a parent its record 49, in one log group with record 67 when the
// root splits. No record has an undo: a posting of a rolled-back insert
// stays and names a row no snapshot sees. Records 66 and 67 rebuild their
// page and always apply; the others apply when newer than the page, and a
// row or item that no longer fits the page is left out.
#include <algorithm>

#include "access/fulltext/ft_int.h"
#include "access/store/store_lsn.h"
#include "runtime/byte_at.h"
#include "txn/log/xlog_type.h"

namespace zv::access {

namespace {

using byte_at::get;
using byte_at::put;

int redo_init(const uint8_t* rec, uint32_t len) { return redo_first_leaf(rec, len, ft_format_page, FT_LEAF); }

int redo_root(const uint8_t* rec, uint32_t len) {
    if (len < 24) return 0;
    const uint32_t kind = get<uint32_t>(rec, 12);
    const uint32_t sl = get<uint32_t>(rec, 20);
    if (len != 24 + sl || (kind != FT_NL && kind != FT_NL_UP) || sl < FT_NLROW_HDR ||
        ft_nlrow_len(rec + 24) != sl)
        return 0;
    const uint16_t blk = get<uint16_t>(rec, 16);
    ReplayBlock r(get<uint32_t>(rec, 8), blk, true);
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    follow_store_lsn(r.s, seq);
    bt_format_page(r.page(), static_cast<uint16_t>(kind), 0);
    uint8_t t0[16];
    ft_nl_sentinel(t0, get<uint16_t>(rec, 18));
    if (!bt_insert_at(r.page(), 0, t0, sizeof t0) || !bt_insert_at(r.page(), 1, rec + 24, sl)) return 0;
    r.done(seq);
    set_replayed_root(r.s, blk);
    return 1;
}

int redo_row(const uint8_t* rec, uint32_t len) {
    if (len < 26) return 0;
    const uint32_t n = get<uint32_t>(rec, 16);
    if (len != 24 + n || ft_lrow_len(rec + 20) != n) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12));
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    if (blk_get16(r.page(), BLK_KIND) != FT_LEAF || !r.newer(seq)) return 1;
    bt_insert_at(r.page(), get<uint16_t>(rec, 14), rec + 20, n);
    r.done(seq);
    return 1;
}

// 69, 70 and 79 on the row at the record's slot.
int redo_item(const uint8_t* rec, uint32_t len) {
    if (len != 40) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12));
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    if (blk_get16(r.page(), BLK_KIND) != FT_LEAF || !r.newer(seq)) return 1;
    const uint32_t slot = get<uint16_t>(rec, 14);
    const FtPosting item{get<uint64_t>(rec, 24), get<uint64_t>(rec, 32)};
    const uint64_t pos = item.pos;
    const uint8_t type = xlog_rec_type(rec);
    if (slot < blk_slot_count(r.page()) && ft_word_len(bt_tup(r.page(), slot)) > 0) {
        const uint8_t* t = bt_tup(r.page(), slot);
        std::vector<FtPosting> items = ft_row_items(t);
        const auto it = ft_item_at(items, pos);
        const bool there = it != items.end() && it->pos == pos;
        bool change = false;
        if (type == X_FT_DEL_ITEM) {
            if ((change = there)) items.erase(it);
        } else if (type == X_FT_INSERT_ITEM) {
            if ((change = !there && it != items.end())) {
                items.insert(it, item);
                items.pop_back();
            }
        } else if ((change = !there && items.size() < static_cast<size_t>(FT_ITEMS_MAX))) {
            items.insert(it, item);
        }
        if (change) {
            const std::string_view w = ft_word(t);
            ft_replace_at(r.page(), slot, items.empty() ? std::vector<uint8_t>{} : ft_make_lrow(w, items));
        }
    }
    r.done(seq);
    return 1;
}

}  // namespace

std::vector<uint8_t> make_ft_init_x(uint32_t c, uint32_t store, uint32_t blk) {
    std::vector<uint8_t> r = new_store_rec(X_FT_INIT, c, 16, store);
    put(r.data(), 12, blk);
    return r;
}

std::vector<uint8_t> make_ft_root_x(uint32_t c, uint32_t store, uint16_t kind, uint16_t root, uint16_t old_root,
                                    const std::vector<uint8_t>& sep) {
    std::vector<uint8_t> r = new_store_rec(X_FT_ROOT, c, static_cast<uint32_t>(24 + sep.size()), store);
    put(r.data(), 12, uint32_t{kind});
    put(r.data(), 16, root);
    put(r.data(), 18, old_root);
    put(r.data(), 20, static_cast<uint32_t>(sep.size()));
    std::memcpy(r.data() + 24, sep.data(), sep.size());
    return r;
}

std::vector<uint8_t> make_ft_row_x(uint32_t c, uint32_t store, uint16_t blk, uint16_t slot,
                                   const std::vector<uint8_t>& row) {
    std::vector<uint8_t> r = new_store_rec(X_FT_INSERT_ROW, c, static_cast<uint32_t>(24 + row.size()), store);
    put(r.data(), 12, blk);
    put(r.data(), 14, slot);
    put(r.data(), 16, static_cast<uint32_t>(row.size()));
    std::memcpy(r.data() + 20, row.data(), row.size());
    return r;
}

std::vector<uint8_t> make_ft_item_x(uint8_t type, uint32_t c, uint32_t store, uint16_t blk, uint16_t slot,
                                    uint16_t i, const FtPosting& item) {
    std::vector<uint8_t> r = new_store_rec(type, c, 40, store);
    put(r.data(), 12, blk);
    put(r.data(), 14, slot);
    put(r.data(), 16, i);
    put(r.data(), 24, item.pos);
    put(r.data(), 32, item.print);
    return r;
}

void init_fulltext_xlog() {
    register_xlog_type(X_FT_INIT, "full-text let init", redo_init);
    register_xlog_type(X_FT_ROOT, "full-text new root", redo_root);
    register_xlog_type(X_FT_INSERT_ROW, "full-text row insert", redo_row);
    register_xlog_type(X_FT_APPEND_ITEM, "full-text item add", redo_item);
    register_xlog_type(X_FT_INSERT_ITEM, "full-text item push", redo_item);
    register_xlog_type(X_FT_DEL_ITEM, "full-text item remove", redo_item);
}

}  // namespace zv::access
