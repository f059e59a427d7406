// Removing deleted rows from heap pages and giving pages back to their
// store's free list. Every logged page change takes its own value of the
// store's change counter, so that replay, which applies a record only when
// it is ahead of the page, never skips the second change of a page.
#include "access/heap/heap_vacuum.h"

#include "access/heap/heap_int.h"
#include "access/ov/ov.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog_type.h"

namespace zv::access {

// The head names the first free entry, each free entry the next (slot
// number + 1; 0 ends the chain); 0 when there is none.
void rebuild_free_chain(uint8_t* page) {
    const uint32_t n = blk_slot_count(page);
    uint32_t next = 0;
    for (uint32_t i = n; i-- > 0;) {
        if (!(blk_slot(page, i) & SLOT_FREE)) continue;
        blk_set_slot(page, i, SLOT_FREE | next);
        next = i + 1;
    }
    blk_put16(page, BLK_FREE_HEAD, static_cast<uint16_t>(next));
}

int vacuum_page_rows(uint8_t* page, uint64_t limit) {
    int gone = 0;
    const uint32_t n = blk_slot_count(page);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t len;
        const uint8_t* t = blk_tup(page, i, &len);
        if (!t || !heap_tup_ok(t, len)) continue;
        if (!row_deleted(t) || row_writer(t) >= limit) continue;
        blk_delete_nth_tup(page, static_cast<int>(i));
        ++gone;
    }
    if (gone) rebuild_free_chain(page);
    return gone;
}

namespace {

// The overflow ids of the rows of a page that a vacuum with limit
// removes; whether every slot of the page goes (or it has none).
bool reclaimable(const uint8_t* page, uint64_t limit, std::vector<uint64_t>* ov, int* count) {
    bool all = true;
    *count = 0;
    const uint32_t n = blk_slot_count(page);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t len;
        const uint8_t* t = blk_tup(page, i, &len);
        if (!t || !heap_tup_ok(t, len) || !row_deleted(t) || row_writer(t) >= limit) {
            all = false;
            continue;
        }
        ++*count;
        if (row_has_ov(t)) ov->push_back(head_ov_id(t, len));
    }
    return all;
}

// Pushes page b (held in g) on the store's free list.
void push_free(Store* s, BuffGuard& g, uint32_t b) {
    const uint16_t link = s->root_blk_no < 0 ? HEAP_LINK_END : static_cast<uint16_t>(s->root_blk_no);
    const uint32_t c = bump_store_lsn(s);
    blk_put16(g.page(), BLK_LINK, link);
    set_page_stamp(g.page(), c);
    xlog_heap_blk(g.b, X_HEAP_BLK_LINK, c, s->store_no, b, link);
    s->root_blk_no = static_cast<int16_t>(b);
    save_store_ctl(s, true);
}

}  // namespace

int reclaim_heap_space(Store* s, uint64_t limit, int32_t* cursor, int max_pages, int32_t wait_ms) {
    TransLockGuard held(store_lock_id(s->store_no), LOCK_X, wait_ms);
    if (held.mode == LOCK_NONE) return -1;
    const int32_t top = s->hot_blk_no - 1;
    int32_t b = *cursor < 0 || *cursor > top ? top : *cursor;
    int total = 0;
    for (int visited = 0; b >= 0 && visited < max_pages; --b, ++visited) {
        std::vector<uint64_t> ov;
        {
            // The page's record, its link and the store record, images
            // included: room taken before the page is locked, which the
            // checkpoint that frees room would wait for.
            XlogRoom room(blk_change_room(3, 1024, 3), true);
            BuffGuard g;
            lock_store_page(g, s, static_cast<uint32_t>(b), BUF_LOCK_X);
            if (!g.b || blk_get16(g.page(), BLK_KIND) != HEAP_PAGE_KIND) continue;
            int count = 0;
            const bool all = reclaimable(g.page(), limit, &ov, &count);
            const bool unlisted = blk_get16(g.page(), BLK_LINK) == HEAP_LINK_NONE;
            if (!all) {
                if (count == 0) continue;
                vacuum_page_rows(g.page(), limit);
                const uint32_t c = bump_store_lsn(s);
                set_page_stamp(g.page(), c);
                xlog_heap_vacuum(g.b, c, s->store_no, static_cast<uint32_t>(b), limit);
                if (unlisted && blk_free_bytes(g.page()) > blk_size() / 2) push_free(s, g, static_cast<uint32_t>(b));
            } else {
                if (count == 0 && !unlisted) continue;
                // Emptied whole; a page on no list joins the free list.
                const uint16_t link = !unlisted               ? blk_get16(g.page(), BLK_LINK)
                                      : s->root_blk_no < 0 ? HEAP_LINK_END
                                                           : static_cast<uint16_t>(s->root_blk_no);
                const uint32_t c = bump_store_lsn(s);
                format_heap_page(g.page(), link, c);
                xlog_heap_blk(g.b, X_HEAP_BLK_LINK0, c, s->store_no, static_cast<uint32_t>(b), link);
                if (unlisted) {
                    s->root_blk_no = static_cast<int16_t>(b);
                    save_store_ctl(s, true);
                }
            }
            total += count;
        }
        for (uint64_t id : ov) delete_ov(id);
    }
    *cursor = b;
    return total;
}

}  // namespace zv::access
