// Internal to the index-organized let code: pages and rows as bytes, key
// comparison, descents, and the record writers shared by the changes,
// their undo and their replay.
#pragma once

#include <string>
#include <vector>

#include "access/btree/bt_int.h"
#include "access/iot/iot.h"
#include "access/store/store.h"
#include "storage/buffer/buff_guard.h"
#include "storage/page/blk.h"

namespace zv::access {

inline bool iot_page_kind_ok(uint16_t k) { return k >= IOT_LEAF && k <= IOT_NL; }
// The tuple in slot n of a page and its length.
inline const uint8_t* iot_tup(const uint8_t* page, uint32_t n, uint32_t* len) {
    const uint32_t v = blk_slot(page, n);
    *len = v >> 16 & 0x7FFF;
    return page + (v & SLOT_OFF_MASK);
}
inline uint8_t* iot_tup(uint8_t* page, uint32_t n, uint32_t* len) {
    return const_cast<uint8_t*>(iot_tup(static_cast<const uint8_t*>(page), n, len));
}

// Locks block blk of the let in mode into g, checking it is a page of an
// index-organized let (ERR_IDX_DAMAGE).
void iot_lock_page(BuffGuard& g, const Store* s, uint32_t blk, int mode);

// The key comparisons of one operation: the key definition and its
// compare functions.
struct IotCmp {
    const IotKeyDef& kd;
    KeyCmp kc;
    explicit IotCmp(const IotKeyDef& d) : kd(d), kc(d.types, d.count) {}
};
// A key (leaf layout) against a BRow.
int iot_cmp(const IotCmp& c, const uint8_t* key, const uint8_t* brow);
// The sentinel row (28 bytes).
void iot_sentinel(std::vector<uint8_t>& out);
// The non-leaf entry for a leaf whose first row is brow, child child.
std::vector<uint8_t> iot_parent_entry(const IotKeyDef& kd, const uint8_t* brow, uint16_t child);
// The non-leaf entry for a non-leaf page whose first entry is t.
std::vector<uint8_t> iot_parent_copy(const uint8_t* t, uint16_t child);

// The descent of a search to the leaf holding the first row whose key is
// not below key (a Key; count 0: the first leaf), held S in g; the slot of
// the last row below it (the sentinel or the page's first row when none).
uint32_t iot_find_leaf(Store* s, const Key* key, const IotKeyDef& kd, BuffGuard& g, uint32_t* blk);

// Finds the row ref names in the page g holds X (its block ref->blk),
// then in the pages to its right: the row's tuple, ref updated, g holding
// its page X; null (nothing held) when it is nowhere.
uint8_t* iot_repos(Store* s, BuffGuard& g, IotRowRef* ref);

// The version of the row t (a BRow in a page the caller holds) the current
// transaction sees: 0 none, 1 the current image (not copied), 2 an older
// version copied into out. ERR_BI_LOST when the chain is cut.
int iot_visible(const uint8_t* t, RowImage& out);
// The whole image of the tuple t into out.
inline void iot_copy(const uint8_t* t, uint32_t len, RowImage& out) { out.assign(t, t + len); }

// The undo records of the let (the current transaction's chain): an
// insert's and a mark-delete's name the row; an update's holds the old
// image. Each returns the record's position.
uint64_t undo_reg_iot_insert(Buffer* b, uint32_t store, const IotRowRef& at);
uint64_t undo_reg_iot_update(Buffer* b, uint32_t store, const IotRowRef& at, const uint8_t* old, uint32_t len);
uint64_t undo_reg_iot_del(Buffer* b, uint32_t store, const IotRowRef& at, const uint8_t* old);
// The redo records of a tuple: insert (54) and update (58) carry the row;
// mark-delete (55) and undel (57) the writer and undo position the row
// gets.
void xlog_iot_tup(Buffer* b, uint8_t type, uint32_t seq, uint32_t store, uint32_t blk, uint32_t slot,
                  const uint8_t* t, uint32_t len);
void xlog_iot_mark(Buffer* b, uint8_t type, uint32_t seq, uint32_t store, uint32_t blk, uint32_t slot,
                   uint64_t writer, uint64_t undo_pos);
// The init record (53) of the first page, which holds the sentinel.
void xlog_iot_init(Buffer* b, uint32_t seq, uint32_t store, uint32_t blk);
// Replaces the tuple at slot of the page b holds X by row and logs it
// (58); false, nothing changed, when the page lacks room.
bool iot_replace_at(Store* s, Buffer* b, uint32_t blk, uint32_t slot, const uint8_t* row, uint32_t len);

// The walk of the undo chain of a BRow version: one step from *pos with
// out holding the version after it (heap_read.h's UndoStep answers).
int undo_step_bi_brow(uint64_t* pos, RowImage& out, uint64_t* writer);

}  // namespace zv::access
