// Removing deleted rows from heap pages.
#include "access/heap/heap_vacuum.h"

#include "access/heap/heap_int.h"

namespace {

// Chains the free entries in ascending order: the head names the first,
// each free entry the next (slot number + 1; 0 ends the chain).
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

}  // namespace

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
