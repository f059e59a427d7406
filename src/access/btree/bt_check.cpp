// The let's own check: walks every level of a B-tree let from its leftmost
// page along the chain, checking each page's slot array and free bytes,
// key order within and across pages, that the children a level points to
// are the next level's chain in the same order, and that each child's
// first key is at least its parent tuple's key.
#include <string>

#include "access/btree/bt_int.h"
#include "access/store/store_lsn.h"

namespace zv::access {

namespace {

// Two tuples of any layout: a keyless one is lower than a keyed one.
int cmp_tups(const KeyCmp& kc, const uint8_t* a, uint32_t ah, const uint8_t* b, uint32_t bh) {
    const bool ak = bt_keyless(a, ah), bk = bt_keyless(b, bh);
    if (ak || bk) return ak == bk ? 0 : ak ? -1 : 1;
    for (int i = 0; i < kc.n; ++i) {
        uint32_t al, bl;
        const uint8_t* x = bt_field(a, ah, kc.n, i, &al);
        const uint8_t* y = bt_field(b, bh, kc.n, i, &bl);
        if (const int r = bt_cmp_vals(kc.fn[i], x, al, y, bl)) return r;
    }
    return 0;
}

std::string at(uint32_t blk, const std::string& what) { return "block " + std::to_string(blk) + ": " + what; }

// The slot array and free bytes of a page.
std::string check_layout(const uint8_t* page, uint32_t blk) {
    const uint32_t n = blk_slot_count(page);
    const uint32_t hdr = bt_hdr(page);
    uint32_t used = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t e = blk_slot(page, i);
        const uint32_t off = e & SLOT_OFF_MASK, len = e >> 16 & 0x7FFF;
        if (e & (SLOT_FREE | SLOT_OV) || off < BLK_HDR_SIZE || off + len > blk_size() - 4 * n)
            return at(blk, "slot " + std::to_string(i) + " out of the tuple area");
        if (len < hdr || bt_tup_len(page + off, hdr) != len)
            return at(blk, "slot " + std::to_string(i) + " length differs from its tuple's");
        used += len;
    }
    if (BLK_HDR_SIZE + used + 4 * n + blk_free_bytes(page) != blk_size()) return at(blk, "free bytes wrong");
    return "";
}

}  // namespace

std::string btlet_check(Store* s, const uint8_t* key_types, uint8_t key_count) {
    const KeyCmp kc(key_types, key_count);
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_S, -1, true);
    if (s->root_blk_no < 0) return "";
    // The children the level above points to, in order, with their parent
    // tuples; empty for the root level.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> expect;
    uint32_t first = static_cast<uint32_t>(s->root_blk_no);
    for (int depth = 0;; ++depth) {
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> children;
        std::vector<uint8_t> last;  // the previous tuple of the level
        uint32_t last_hdr = 0;
        uint16_t level_kind = 0;
        size_t n_pages = 0;
        for (uint32_t blk = first; blk != BLK_NO_LINK;) {
            if (n_pages > s->blk_num) return at(blk, "the level's chain loops");
            BuffGuard g;
            bt_lock_page(g, s, blk, BUF_LOCK_S);
            const uint8_t* page = g.page();
            const uint16_t kind = blk_get16(page, BLK_KIND);
            if (n_pages == 0) level_kind = kind;
            if (kind != level_kind) return at(blk, "page kind differs within its level");
            if (depth == 0 && blk == first && blk_get16(page, BLK_LINK) != BLK_NO_LINK)
                return at(blk, "the root has a right neighbour");
            if (std::string f = check_layout(page, blk); !f.empty()) return f;
            if (!expect.empty()) {
                if (n_pages >= expect.size() || expect[n_pages].first != blk)
                    return at(blk, "the level's chain differs from the children above it");
                const std::vector<uint8_t>& pt = expect[n_pages].second;
                if (blk_slot_count(page) && cmp_tups(kc, bt_tup(page, 0), bt_hdr(page), pt.data(), BT_NLROW_HDR) < 0)
                    return at(blk, "first key below its parent tuple's");
            }
            const uint32_t hdr = bt_hdr(page);
            for (uint32_t i = 0; i < blk_slot_count(page); ++i) {
                const uint8_t* t = bt_tup(page, i);
                if (bt_keyless(t, hdr) && (n_pages != 0 || i != 0))
                    return at(blk, "keyless tuple past the level's first slot");
                if (!last.empty() && cmp_tups(kc, last.data(), last_hdr, t, hdr) > 0)
                    return at(blk, "keys out of order at slot " + std::to_string(i));
                last.assign(t, t + bt_tup_len(t, hdr));
                last_hdr = hdr;
                if (kind != BT_LEAF) children.emplace_back(static_cast<uint32_t>(bt_nl_child(t)), last);
            }
            ++n_pages;
            blk = blk_get16(page, BLK_LINK);
        }
        if (!expect.empty() && n_pages != expect.size()) return at(first, "the level has fewer pages than children");
        if (level_kind == BT_LEAF) {
            if (first != 0) return at(first, "the leftmost leaf is not block 0");
            return "";
        }
        if (children.empty()) return at(first, "non-leaf level without children");
        expect = std::move(children);
        first = expect.front().first;
        // Kinds: 3 has leaves below it, 4 non-leaf pages; checked as the next
        // level is read.
        BuffGuard g;
        bt_lock_page(g, s, first, BUF_LOCK_S);
        if ((level_kind == BT_NL_LEAF) != (blk_get16(g.page(), BLK_KIND) == BT_LEAF))
            return at(first, "child kind does not match its parent's kind");
    }
}

}  // namespace zv::access
