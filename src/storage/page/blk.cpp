// Tuple placement in slotted pages. New bytes always go to the end of the
// tuple area; removing or resizing a tuple shifts the bytes that follow it
// and the offsets of the live entries that point past it, so the area stays
// packed. Tuples of length 0 may share an offset with the tuple after them:
// an entry at the changed offset is moved only when it has bytes.
#include "storage/page/blk.h"

#include "runtime/error.h"

namespace zv::storage {

namespace {

void set_free_bytes(uint8_t* page, uint32_t v) { blk_put16(page, BLK_FREE_BYTES, static_cast<uint16_t>(v)); }
void set_slot_count(uint8_t* page, uint32_t v) { blk_put16(page, BLK_SLOT_COUNT, static_cast<uint16_t>(v)); }

// The room test of the inserts: len must not exceed free bytes - 4.
void check_room(int level, const uint8_t* page, int len) {
    int room = static_cast<int>(blk_free_bytes(page)) - 4;
    if (len < 0 || len > room) rk_throw(level, ERR_ROW_SIZE, len, room);
}

// An entry that is to receive a tuple must hold none.
void check_free_entry(const uint8_t* page, int n) {
    if (!(blk_slot(page, static_cast<uint32_t>(n)) & SLOT_FREE))
        rk_throw(LV_SYSTEM, ERR_ROW_NO, n, static_cast<int>(blk_slot_count(page)) - 1);
}

// Copies the bytes to the end of the tuple area; returns their offset.
uint32_t place(uint8_t* page, const void* data, int len) {
    uint32_t off = blk_tup_end(page);
    if (len > 0) std::memcpy(page + off, data, static_cast<size_t>(len));
    return off;
}

uint32_t entry(uint32_t off, int len) { return off | static_cast<uint32_t>(len) << 16; }
uint32_t entry_len(uint32_t e) { return (e >> 16) & SLOT_OFF_MASK; }

// Appends a new entry for a tuple already placed at off.
int append_entry(uint8_t* page, uint32_t off, int len) {
    uint32_t n = blk_slot_count(page);
    blk_set_slot(page, n, entry(off, len));
    set_slot_count(page, n + 1);
    set_free_bytes(page, blk_free_bytes(page) - static_cast<uint32_t>(len) - 4);
    return static_cast<int>(n);
}

// The live tuple of entry n, checked to lie within the tuple area.
void live_tuple(const uint8_t* page, uint32_t e, uint32_t* off, uint32_t* len) {
    *off = e & SLOT_OFF_MASK;
    *len = entry_len(e);
    uint32_t end = blk_tup_end(page);
    if (*off + *len > end) rk_throw(LV_SYSTEM, ERR_RECORD_OFF, *off, end);
}

// After the bytes that followed [off, off + old_len) moved by -d: moves the
// offsets of the live entries other than skip that point there.
void shift_offsets(uint8_t* page, uint32_t skip, uint32_t off, int d) {
    uint32_t count = blk_slot_count(page);
    for (uint32_t m = 0; m < count; ++m) {
        uint32_t e = blk_slot(page, m);
        if (m == skip || (e & SLOT_FREE)) continue;
        uint32_t o = e & SLOT_OFF_MASK;
        if (o > off || (o == off && entry_len(e) > 0))
            blk_set_slot(page, m, (e & ~SLOT_OFF_MASK) | ((o - static_cast<uint32_t>(d)) & SLOT_OFF_MASK));
    }
}

// Removes len bytes at off from the tuple area, zeroing the bytes vacated
// at its end.
void cut_bytes(uint8_t* page, uint32_t off, uint32_t len) {
    uint32_t end = blk_tup_end(page);
    std::memmove(page + off, page + off + len, end - off - len);
    std::memset(page + end - len, 0, len);
}

}  // namespace

void blk_init(uint8_t* page, uint16_t kind) {
    std::memset(page, 0, blk_size());
    blk_init_zeroed(page, kind);
}

void blk_init_zeroed(uint8_t* page, uint16_t kind) {
    blk_put16(page, BLK_KIND, kind);
    set_free_bytes(page, blk_size() - BLK_HDR_SIZE);
    blk_put16(page, BLK_LINK, BLK_NO_LINK);
}

const uint8_t* blk_tup(const uint8_t* page, uint32_t n, uint32_t* len) {
    if (n >= blk_slot_count(page)) return nullptr;
    uint32_t e = blk_slot(page, n);
    if (e & SLOT_FREE) return nullptr;
    *len = entry_len(e);
    return page + (e & SLOT_OFF_MASK);
}

int blk_insert_tup(uint8_t* page, const void* data, int len) {
    check_room(LV_ERROR, page, len);
    uint32_t head = blk_get16(page, BLK_FREE_HEAD);
    if (head == 0) return append_entry(page, place(page, data, len), len);
    int n = static_cast<int>(head) - 1;
    if (n >= static_cast<int>(blk_slot_count(page)))
        rk_throw(LV_SYSTEM, ERR_ROW_NO, n, static_cast<int>(blk_slot_count(page)) - 1);
    check_free_entry(page, n);
    blk_put16(page, BLK_FREE_HEAD, static_cast<uint16_t>(blk_slot(page, static_cast<uint32_t>(n)) & SLOT_OFF_MASK));
    blk_set_slot(page, static_cast<uint32_t>(n), entry(place(page, data, len), len));
    set_free_bytes(page, blk_free_bytes(page) - static_cast<uint32_t>(len));
    return n;
}

int blk_insert_nth_tup(uint8_t* page, int n, const void* data, int len) {
    check_room(LV_ERROR, page, len);
    if (n < 0 || n >= static_cast<int>(blk_slot_count(page))) return append_entry(page, place(page, data, len), len);
    check_free_entry(page, n);
    blk_set_slot(page, static_cast<uint32_t>(n), entry(place(page, data, len), len));
    set_free_bytes(page, blk_free_bytes(page) - static_cast<uint32_t>(len));
    blk_put16(page, BLK_FREE_HEAD, 0);
    return n;
}

int blk_insert_nth_tup_i(uint8_t* page, int n, const void* data, int len) {
    check_room(LV_SYSTEM, page, len);
    int count = static_cast<int>(blk_slot_count(page));
    if (n < 0 || n > count) rk_throw(LV_SYSTEM, ERR_ROW_NO, n, count);
    uint32_t off = place(page, data, len);
    for (int i = count - 1; i >= n; --i)
        blk_set_slot(page, static_cast<uint32_t>(i + 1), blk_slot(page, static_cast<uint32_t>(i)));
    blk_set_slot(page, static_cast<uint32_t>(n), entry(off, len));
    set_slot_count(page, static_cast<uint32_t>(count + 1));
    set_free_bytes(page, blk_free_bytes(page) - static_cast<uint32_t>(len) - 4);
    return count;
}

int blk_insert_ov_tup(uint8_t* page, int n, const void* data, int len) {
    int count = static_cast<int>(blk_slot_count(page));
    if (n < 0 || n > count) rk_throw(LV_SYSTEM, ERR_ROW_NO, n, count);
    check_room(LV_ERROR, page, len);
    if (n < count) check_free_entry(page, n);
    uint32_t e = entry(place(page, data, len), len) | SLOT_OV;
    if (n == count) {
        append_entry(page, e & SLOT_OFF_MASK, len);
    } else {
        set_free_bytes(page, blk_free_bytes(page) - static_cast<uint32_t>(len));
    }
    blk_set_slot(page, static_cast<uint32_t>(n), e);
    return n;
}

int blk_replace_nth_tup(uint8_t* page, int n, const void* data, int len) {
    int count = static_cast<int>(blk_slot_count(page));
    if (n < 0 || n >= count) rk_throw(LV_SYSTEM, ERR_ROW_NO, n, count - 1);
    uint32_t e = blk_slot(page, static_cast<uint32_t>(n));
    if (e & SLOT_FREE) rk_throw(LV_SYSTEM, ERR_ROW_NO, n, count - 1);
    uint32_t o, old_len;
    live_tuple(page, e, &o, &old_len);
    int free_bytes = static_cast<int>(blk_free_bytes(page));
    int d = static_cast<int>(old_len) - len;
    if (len < 0 || d + free_bytes < 0) rk_throw(LV_SYSTEM, ERR_REP_TUP_SIZE, -d, free_bytes);
    if (d != 0) {
        uint32_t end = blk_tup_end(page);
        std::memmove(page + o + len, page + o + old_len, end - o - old_len);
        if (d > 0) std::memset(page + end - d, 0, static_cast<size_t>(d));
        shift_offsets(page, static_cast<uint32_t>(n), o, d);
        set_free_bytes(page, static_cast<uint32_t>(free_bytes + d));
    }
    if (len > 0) std::memcpy(page + o, data, static_cast<size_t>(len));
    blk_set_slot(page, static_cast<uint32_t>(n), (e & 0xFFFFu) | static_cast<uint32_t>(len) << 16);
    return 1;
}

void blk_delete_nth_tup(uint8_t* page, int n) {
    int count = static_cast<int>(blk_slot_count(page));
    if (n < 0 || n >= count) rk_throw(LV_ERROR, ERR_ROW_NO, n, count - 1);
    uint32_t e = blk_slot(page, static_cast<uint32_t>(n));
    if (e & SLOT_FREE) return;
    uint32_t o, len;
    live_tuple(page, e, &o, &len);
    cut_bytes(page, o, len);
    blk_set_slot(page, static_cast<uint32_t>(n), o | SLOT_FREE);
    shift_offsets(page, static_cast<uint32_t>(n), o, static_cast<int>(len));
    set_free_bytes(page, blk_free_bytes(page) + len);
}

void blk_delete_nth_tup_i(uint8_t* page, int n) {
    int count = static_cast<int>(blk_slot_count(page));
    if (n < 0 || n >= count) rk_throw(LV_ERROR, ERR_ROW_NO, n, count - 1);
    uint32_t e = blk_slot(page, static_cast<uint32_t>(n));
    uint32_t o = 0, len = 0;
    if (!(e & SLOT_FREE)) {
        live_tuple(page, e, &o, &len);
        cut_bytes(page, o, len);
        shift_offsets(page, static_cast<uint32_t>(n), o, static_cast<int>(len));
    }
    for (int i = n + 1; i < count; ++i)
        blk_set_slot(page, static_cast<uint32_t>(i - 1), blk_slot(page, static_cast<uint32_t>(i)));
    blk_set_slot(page, static_cast<uint32_t>(count - 1), 0);
    set_slot_count(page, static_cast<uint32_t>(count - 1));
    set_free_bytes(page, blk_free_bytes(page) + len + 4);
}

}  // namespace zv::storage
