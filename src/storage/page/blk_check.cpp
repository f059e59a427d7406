// The consistency check of a slotted page read from disk, and the page key
// hook of the tuple area.
#include <algorithm>

#include "runtime/trace.h"
#include "runtime/upcall.h"
#include "storage/page/blk.h"

namespace zv::storage {

namespace {

// The key of a key id; none while no key source is bound.
const uint8_t* page_key(uint32_t key_id) {
    return g_catalog_up.get_encrypt_key ? g_catalog_up.get_encrypt_key(key_id) : nullptr;
}

// XORs the tuple area with the key, byte j of the area with key byte j mod
// the key size; the header and slot array are left alone, so the extent
// reads the same before and after.
void mask_tuples(uint8_t* page, const uint8_t* key) {
    uint32_t end = blk_tup_end(page);
    for (uint32_t i = BLK_HDR_SIZE, j = 0; i < end; ++i, j = (j + 1) % PAGE_KEY_SIZE) page[i] ^= key[j];
}

}  // namespace

int check_block(uint32_t store_no, int blk_no, int blk_sn, uint8_t* page) {
    const int size = static_cast<int>(blk_size());
    const int n = static_cast<int>(blk_slot_count(page));
    const int slots_at = size - 4 * n;
    if (slots_at <= static_cast<int>(BLK_HDR_SIZE)) {
        std::memset(page + BLK_HDR_SIZE, 0, static_cast<size_t>(size) - BLK_HDR_SIZE);
        blk_put16(page, BLK_SLOT_COUNT, 0);
        blk_put16(page, BLK_FREE_HEAD, 0);
        blk_put16(page, BLK_FREE_BYTES, static_cast<uint16_t>(size - static_cast<int>(BLK_HDR_SIZE)));
        reg_sys_trace("BLK_ERR", "Tup num error(STORE_NO=%u,BLK_NO=%d,BLK_SN=%d)", store_no, blk_no, blk_sn);
        return 1;
    }
    int result = 0;
    int high = static_cast<int>(BLK_HDR_SIZE);
    for (int k = 0; k < n; ++k) {
        uint32_t e = blk_slot(page, static_cast<uint32_t>(k));
        if (e & SLOT_FREE) continue;
        int end = static_cast<int>((e & SLOT_OFF_MASK) + ((e >> 16) & SLOT_OFF_MASK));
        if (end > slots_at) {
            // Only reported: the page cannot be compacted safely around such
            // an entry, and emptying it would lose the other rows.
            reg_sys_trace("BLK_ERR", "Row len error(STORE_NO=%u BLK_NO=%d,BLK_SN=%d,ROW_NO=%d)", store_no, blk_no,
                          blk_sn, k + 1);
            result = 1;
            continue;
        }
        high = std::max(high, end);
    }
    const int expect = slots_at - high;
    if (static_cast<int>(blk_free_bytes(page)) != expect) {
        blk_put16(page, BLK_FREE_BYTES, static_cast<uint16_t>(expect));
        reg_sys_trace("BLK_ERR", "Free size error(STORE_NO=%u BLK_NO=%d,BLK_SN=%d)", store_no, blk_no, blk_sn);
        result = 1;
    }
    return result;
}

void encrypt_blk(uint32_t key_id, uint8_t* page) {
    const uint8_t* key = page_key(key_id);
    if (!key) return;
    blk_put16(page, BLK_KEY_ID, static_cast<uint16_t>(key_id));
    mask_tuples(page, key);
}

void decrypt_blk(uint8_t* page) {
    uint16_t key_id = blk_get16(page, BLK_KEY_ID);
    const uint8_t* key = key_id ? page_key(key_id) : nullptr;
    if (!key) return;
    blk_put16(page, BLK_KEY_ID, 0);
    mask_tuples(page, key);
}

}  // namespace zv::storage
