// Tuples and pages of B-tree lets as bytes: field access, key comparison,
// index rows, and the page changes that run time and replay share.
#include <iterator>
#include <string>

#include "access/btree/bt_int.h"
#include "access/store/store_blk.h"
#include "runtime/error.h"
#include "types/type_int.h"
#include "types/type_table.h"

namespace zv::access {

namespace {

int16_t off_at(const uint8_t* t, uint32_t hdr, int i) {
    int16_t v;
    std::memcpy(&v, t + hdr + 2 * i, 2);
    return v;
}

int abs16(int16_t v) { return v < 0 ? -v : v; }

RawCmpFn cmp_of(uint32_t type) {
    const TType* tt = type_by_id(static_cast<TypeID>(type));
    if (!tt || !tt->cmp) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    return tt->cmp;
}

}  // namespace

const uint8_t* bt_field(const uint8_t* t, uint32_t hdr, int n, int i, uint32_t* len) {
    const int16_t o = off_at(t, hdr, i);
    if (o <= 0) {
        *len = 0;
        return nullptr;
    }
    const int end = i + 1 < n ? abs16(off_at(t, hdr, i + 1)) : bt_tup_len(t, hdr);
    *len = static_cast<uint32_t>(end - o);
    return t + o;
}

const uint8_t* bt_lrow_field(const uint8_t* tup, int key_count, int i, uint32_t* len) {
    return bt_field(tup, BT_LROW_HDR, key_count, i, len);
}

KeyCmp::KeyCmp(const uint8_t* key_types, int key_count) : n(key_count) {
    for (int i = 0; i < key_count; ++i) {
        fn[i] = cmp_of(key_types[i]);
        fixed[i] = fixed_int(fn[i]);
    }
}

namespace {

// The end of field i of a tuple (the next field's start, or the tuple's).
inline uint32_t field_end(const uint8_t* t, uint32_t hdr, int n, int i) {
    return static_cast<uint32_t>(i + 1 < n ? abs16(off_at(t, hdr, i + 1)) : bt_tup_len(t, hdr));
}

template <class T>
inline int cmp_native(const uint8_t* a, const uint8_t* b) {
    T x, y;
    std::memcpy(&x, a, sizeof(T));
    std::memcpy(&y, b, sizeof(T));
    return (x > y) - (x < y);
}

// Field values a (at offset ao of tuple ta) and b: a native integer in
// line, anything else through the type's raw compare. Both are present.
inline int cmp_present(RawCmpFn f, uint8_t fixed, const uint8_t* a, uint32_t al, const uint8_t* b, uint32_t bl) {
    if (fixed == 8) return cmp_native<int64_t>(a, b);
    if (fixed == 4) return cmp_native<int32_t>(a, b);
    const int r = f(a, static_cast<int>(al), b, static_cast<int>(bl));
    return (r > 0) - (r < 0);
}

}  // namespace

uint8_t fixed_int(RawCmpFn f) { return f == long_cmp ? 8 : f == int_cmp ? 4 : 0; }

// The descents' inner loop: offsets are read once per field and native
// integers compared in line.
int bt_cmp_row(const KeyCmp& kc, const uint8_t* row, const uint8_t* t, uint32_t hdr) {
    if (bt_keyless(t, hdr)) return 1;
    for (int i = 0; i < kc.n; ++i) {
        const int16_t ao = off_at(row, BT_LROW_HDR, i), bo = off_at(t, hdr, i);
        if (ao <= 0 || bo <= 0) {
            // NULL above every value, equal to NULL.
            if (ao <= 0 && bo <= 0) continue;
            return ao <= 0 ? 1 : -1;
        }
        const uint8_t fx = kc.fixed[i];
        const uint32_t al = fx ? fx : field_end(row, BT_LROW_HDR, kc.n, i) - static_cast<uint32_t>(ao);
        const uint32_t bl = fx ? fx : field_end(t, hdr, kc.n, i) - static_cast<uint32_t>(bo);
        if (const int r = cmp_present(kc.fn[i], fx, row + ao, al, t + bo, bl)) return r;
    }
    return 0;
}

int bt_cmp_key(const Key* k, int n, const uint8_t* t, uint32_t hdr) {
    if (bt_keyless(t, hdr)) return 1;
    const int m = k->count < n ? k->count : n;
    for (int i = 0; i < m; ++i) {
        const KeyField& f = k->fields[i];
        if (f.bound) return f.bound > 0 ? 1 : -1;
        const int16_t bo = off_at(t, hdr, i);
        const bool null = var_is_null(&f.value);
        if (null || bo <= 0) {
            if (null && bo <= 0) continue;
            return null ? 1 : -1;
        }
        const uint8_t* a = reinterpret_cast<const uint8_t*>(var_data(&f.value));
        const uint32_t al = var_len(&f.value);
        const uint32_t bl = field_end(t, hdr, n, i) - static_cast<uint32_t>(bo);
        // Native integers of the key's width are compared in line; the
        // type table is asked only for other types.
        const uint8_t fx = f.type == static_cast<uint32_t>(TypeID::BigInt) && al == 8 && bl == 8   ? 8
                           : f.type == static_cast<uint32_t>(TypeID::Integer) && al == 4 && bl == 4 ? 4
                                                                                                    : 0;
        if (const int r = cmp_present(fx ? nullptr : cmp_of(f.type), fx, a, al, t + bo, bl)) return r;
    }
    return 0;
}

BtKeyPrep::BtKeyPrep(const Key* k, int n) : m(k->count < n ? k->count : n), f(inl_) {
    if (m > 16) {
        more_.resize(static_cast<size_t>(m));
        f = more_.data();
    }
    // One pass: ints holds while every field so far is a native integer
    // value, whose value is read as the field is.
    ints = m > 0 && m <= static_cast<int>(std::size(iv));
    for (int i = 0; i < m; ++i) {
        const KeyField& kf = k->fields[i];
        F& x = f[i];
        x = F{kf.bound, var_is_null(&kf.value), 0, nullptr, 0, nullptr};
        if (x.bound || x.null) {
            ints = false;
            continue;
        }
        x.p = reinterpret_cast<const uint8_t*>(var_data(&kf.value));
        x.len = var_len(&kf.value);
        // The integer types compare natively (as in bt_cmp_key): only
        // other types ask the type table. A value of another width than
        // its type's is left to the type.
        x.fixed = kf.type == static_cast<uint32_t>(TypeID::BigInt) && x.len == 8   ? 8
                  : kf.type == static_cast<uint32_t>(TypeID::Integer) && x.len == 4 ? 4
                                                                                      : 0;
        if (!x.fixed) {
            x.fn = cmp_of(kf.type);
            x.fixed = fixed_int(x.fn);
            if (x.fixed && x.len != x.fixed) x.fixed = 0;
        }
        if (!x.fixed) {
            ints = false;
        } else if (ints && x.fixed == 8) {
            std::memcpy(&iv[i], x.p, 8);
        } else if (ints) {
            int32_t w;
            std::memcpy(&w, x.p, 4);
            iv[i] = w;
        }
    }
}

int bt_cmp_prep_any(const BtKeyPrep& k, int n, const uint8_t* t, uint32_t hdr) {
    if (bt_keyless(t, hdr)) return 1;
    for (int i = 0; i < k.m; ++i) {
        const BtKeyPrep::F& x = k.f[i];
        if (x.bound) return x.bound > 0 ? 1 : -1;
        const int16_t bo = off_at(t, hdr, i);
        if (x.null || bo <= 0) {
            if (x.null && bo <= 0) continue;
            return x.null ? 1 : -1;
        }
        const uint32_t bl = x.fixed ? x.fixed : field_end(t, hdr, n, i) - static_cast<uint32_t>(bo);
        if (const int r = cmp_present(x.fn, x.fixed, x.p, x.len, t + bo, bl)) return r;
    }
    return 0;
}

void make_bt_lrow(const ZVVar* const* cells, int key_count, uint64_t pos, std::vector<uint8_t>& out) {
    uint32_t size = BT_LROW_HDR + 2 * key_count;
    for (int i = 0; i < key_count; ++i)
        if (!var_is_null(cells[i])) size += var_len(cells[i]);
    if (size > BT_IROW_MAX) rk_throw(LV_ERROR, ERR_IDX_DATA);
    out.assign(size, 0);
    std::memcpy(out.data(), &pos, 8);
    const uint16_t len = static_cast<uint16_t>(size);
    std::memcpy(out.data() + 8, &len, 2);
    int16_t at = static_cast<int16_t>(BT_LROW_HDR + 2 * key_count);
    for (int i = 0; i < key_count; ++i) {
        const bool null = var_is_null(cells[i]);
        const int16_t o = null ? static_cast<int16_t>(-at) : at;
        std::memcpy(out.data() + BT_LROW_HDR + 2 * i, &o, 2);
        if (null) continue;
        std::memcpy(out.data() + at, var_data(cells[i]), var_len(cells[i]));
        at = static_cast<int16_t>(at + var_len(cells[i]));
    }
}

void bt_format_page(uint8_t* page, uint16_t kind, uint16_t next) {
    blk_init(page, kind);
    blk_put16(page, BLK_LINK, next);
}

void bt_put_sentinel(uint8_t* page) {
    uint8_t t[16] = {};
    std::memset(t, 0xFF, 8);
    t[8] = 16;
    bt_insert_at(page, 0, t, sizeof t);
}

void bt_keep_first(uint8_t* page, uint32_t kept, uint16_t next) {
    std::vector<uint8_t> old(page, page + blk_size());
    const uint32_t stamp = blk_get32(page, BLK_STAMP);
    bt_format_page(page, blk_get16(old.data(), BLK_KIND), next);
    blk_put32(page, BLK_STAMP, stamp);
    // Lengths from the slots: the split records of the B-tree let serve
    // the pages of other index kinds, whose tuples are laid out otherwise.
    for (uint32_t i = 0; i < kept && i < blk_slot_count(old.data()); ++i) {
        uint32_t len;
        const uint8_t* t = blk_tup(old.data(), i, &len);
        bt_insert_at(page, i, t, len);
    }
}

bool bt_insert_at(uint8_t* page, uint32_t slot, const void* tup, uint32_t len) {
    if (len + 4 > blk_free_bytes(page) || slot > blk_slot_count(page)) return false;
    blk_insert_nth_tup_i(page, static_cast<int>(slot), tup, static_cast<int>(len));
    return true;
}

void bt_remove_at(uint8_t* page, uint32_t slot) {
    if (slot == 0 && blk_get16(page, BLK_KIND) == BT_LEAF) {
        std::memset(page + (blk_slot(page, 0) & SLOT_OFF_MASK), 0xFF, 8);
        return;
    }
    blk_delete_nth_tup_i(page, static_cast<int>(slot));
}

void bt_damaged(const Store* s, uint32_t blk) {
    const std::string what = "store " + std::to_string(s->store_no) + " block " + std::to_string(blk);
    rk_throw(LV_ERROR, ERR_IDX_DAMAGE, what.c_str());
}

namespace {
constexpr uint32_t SLOTS_EARLY = 1024;
}  // namespace

void bt_lock_page(BuffGuard& g, const Store* s, uint32_t blk, int mode) {
    // The size, not the append block: searches read pages while an insert
    // moves the append block on.
    if (blk >= s->blk_num) bt_damaged(s, blk);
    lock_store_page(g, s, blk, mode);
    if (!g.b) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    // The slot array, which a search reads next, starts loading with the
    // header: otherwise a binary search waits on a cache miss for the slot
    // and then one for the tuple at each step. Its last kilobyte (the
    // whole array of most pages; every block holds one) goes before the
    // header is read, in sixteen loads in line.
    static_assert(BLK_MIN_SIZE >= SLOTS_EARLY);
    const uint8_t* page = g.page();
    const uint32_t end = blk_size();
    const uint32_t early = end - SLOTS_EARLY;
#pragma GCC unroll 16
    for (uint32_t at = 0; at < SLOTS_EARLY; at += 64) __builtin_prefetch(page + early + at);
    if (!bt_page_kind_ok(blk_get16(page, BLK_KIND))) {
        g.release();
        bt_damaged(s, blk);
    }
    const uint32_t slots = 4 * blk_slot_count(page);
    if (slots < end)
        for (uint32_t at = (end - slots) & ~63u; at < early; at += 64) __builtin_prefetch(page + at);
}

}  // namespace zv::access
