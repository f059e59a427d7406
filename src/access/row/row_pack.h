// Internal to the row builders: the two passes every builder makes over its
// fields. A field source tells, for field i, whether it is NULL and how many
// data bytes it takes (take), and writes exactly those bytes (value and zero
// padding) as take found them (put). The size pass asks take once a field
// and keeps the answers, the layout pass puts by them.
#pragma once

#include <cstring>

#include "access/row/row_fmt.h"
#include "runtime/error.h"
#include "runtime/zv_assert.h"
#include "types/type_obj.h"
#include "types/type_udt.h"

namespace zv::access {

// A cell is NULL when its not-null flag is clear or its pointer is null.
inline bool cell_is_null(const ZVVar* c) {
    return var_is_null(c) || ((c->len & (VAR_PTR | VAR_OBJ)) && c->v.ptr == nullptr);
}

// A record or varray object, which rows hold in its packed form.
inline const PlsObj* cell_udt(const ZVVar* c) {
    if (!(c->len & VAR_OBJ) || c->v.ptr == nullptr) return nullptr;
    const auto* o = static_cast<const PlsObj*>(c->v.ptr);
    return o->tag == OBJ_RECORD || o->tag == OBJ_VARRAY ? o : nullptr;
}

// The bytes a non-NULL cell's value takes in a row.
inline uint32_t cell_value_len(const ZVVar* c) {
    const PlsObj* o = cell_udt(c);
    return o ? get_udt_len(o) : var_len(c);
}

// Copies a value of n bytes. Most are numbers of 4 to 8 bytes: two
// overlapping word copies instead of a call.
inline void copy_value(uint8_t* dst, const char* src, uint32_t n) {
    if (n >= 4 && n <= 8) {
        uint32_t head, tail;
        std::memcpy(&head, src, 4);
        std::memcpy(&tail, src + n - 4, 4);
        std::memcpy(dst, &head, 4);
        std::memcpy(dst + n - 4, &tail, 4);
        return;
    }
    std::memcpy(dst, src, n);
}

// Writes a non-NULL cell's value and zeros up to take bytes; returns take.
inline uint32_t put_cell_value(const ZVVar* c, uint8_t* dst, uint32_t take) {
    uint32_t n;
    if (const PlsObj* o = cell_udt(c)) {
        n = static_cast<uint32_t>(pack_udt_data(o, reinterpret_cast<char*>(dst)));
    } else {
        n = var_len(c) < take ? var_len(c) : take;
        copy_value(dst, var_data(c), n);
    }
    if (n < take) std::memset(dst + n, 0, take - n);
    return take;
}

// Writes a field of take bytes: zeros for a NULL, else the cell's value.
inline uint32_t put_field(bool null, const ZVVar* c, uint8_t* dst, uint32_t take) {
    if (null) {
        std::memset(dst, 0, take);
        return take;
    }
    return put_cell_value(c, dst, take);
}

// A field as a source sees it: NULL or not, and the data bytes it takes.
struct FieldTake {
    uint32_t size;
    bool null;
};

// The plain rule: every cell takes its value's bytes, a NULL cell as many
// zero bytes as its length word says.
struct CellSource {
    const ZVVar* cells;

    FieldTake take(int i) const {
        const ZVVar* c = &cells[i];
        const bool null = cell_is_null(c);
        return {null ? var_len(c) : cell_value_len(c), null};
    }
    uint32_t put(int i, uint8_t* dst, FieldTake t) const { return put_field(t.null, &cells[i], dst, t.size); }
};

// Each field's take as the size pass kept it: its bytes, FIELD_NULL set
// for a NULL.
constexpr uint32_t FIELD_NULL = 1u << 31;
using FieldTakes = uint32_t[SROW_MAX_FIELDS];

// Sizes of an SRow about to be laid out.
struct SRowShape {
    uint32_t n;
    uint32_t bitmap;
    uint32_t width;
    uint64_t data;

    uint64_t size() const { return 2 + bitmap + uint64_t{n} * width + data; }
};

// The two passes are inlined into each builder: a call of each costs a
// short row as much as a field.
//
// The size pass: the data length, and the offset width (two bytes when
// wide is forced or the data does not fit one); each field's take goes to
// takes. Raises before anything is allocated.
template <class Src>
[[gnu::always_inline]] inline SRowShape shape_srow(const Src& src, int n, bool wide, FieldTakes takes) {
    if (n > SROW_MAX_FIELDS) rk_raise(LV_ERROR, ERR_TOO_MANY_COLS);
    ZV_ASSERT(n >= 0);
    SRowShape sh{static_cast<uint32_t>(n), srow_bitmap_len(static_cast<uint32_t>(n)), 1, 0};
    for (int i = 0; i < n; ++i) {
        const FieldTake t = src.take(i);
        sh.data += t.size;
        // A size that reaches the flag bit is far above the limit below.
        takes[i] = (t.size & ~FIELD_NULL) | (t.null ? FIELD_NULL : 0);
    }
    // Offsets are at most two bytes: longer data cannot be addressed.
    if (sh.data > 0xFFFF) rk_raise(LV_ERROR, ERR_REC_LEN);
    if (wide || sh.data > 255) sh.width = 2;
    return sh;
}

// The layout pass at s by the size pass's takes: header (with flags), then
// field by field its bitmap bit (each bitmap byte cleared at its first
// field), offset entry and data; every byte of the SRow is written,
// whatever s held before.
template <class Src>
[[gnu::always_inline]] inline void lay_srow(uint8_t* s, const Src& src, const SRowShape& sh, const FieldTakes takes,
                                             uint16_t flags) {
    srow_set_head(s, static_cast<uint16_t>((flags & SROW_FLAGS) | sh.n | (sh.width == 2 ? SROW_WIDE : 0)));
    uint8_t* bitmap = s + 2;
    uint8_t* offs = bitmap + sh.bitmap;
    uint8_t* data = offs + sh.n * sh.width;
    auto put_entry = [&](uint32_t i, uint32_t v) {
        if (sh.width == 2) {
            offs[2 * i] = static_cast<uint8_t>(v >> 8);
            offs[2 * i + 1] = static_cast<uint8_t>(v);
        } else {
            offs[i] = static_cast<uint8_t>(v);
        }
    };
    if (sh.n) put_entry(0, static_cast<uint32_t>(sh.data));
    uint32_t at = 0;
    for (uint32_t i = 0; i < sh.n; ++i) {
        if (i) put_entry(i, at);
        if (i % 8 == 0) bitmap[i / 8] = 0;
        const FieldTake t{takes[i] & ~FIELD_NULL, (takes[i] & FIELD_NULL) != 0};
        if (t.null) bitmap[i / 8] = static_cast<uint8_t>(bitmap[i / 8] | 1u << (i % 8));
        at += src.put(static_cast<int>(i), data + at, t);
    }
    ZV_ASSERT(at == sh.data);
}

// Rows of few fields whose data fits one-byte offsets, most rows: each
// field sized and laid out at s in one pass, no takes kept. False as soon
// as a field would take the data past one-byte offsets: s then holds
// nothing usable and the caller makes both passes. Errors are raised as
// and in the order shape_srow raises them for such a row. s has room for
// SHORT_SROW_MAX bytes.
constexpr int SHORT_SROW_FIELDS = 32;
constexpr uint32_t SHORT_SROW_MAX = 2 + (SHORT_SROW_FIELDS + 7) / 8 + SHORT_SROW_FIELDS + 255;
template <class Src>
[[gnu::always_inline]] inline bool lay_short_srow(uint8_t* s, const Src& src, int n, uint16_t flags, uint32_t* size) {
    ZV_ASSERT(n >= 0 && n <= SHORT_SROW_FIELDS);
    const auto cnt = static_cast<uint32_t>(n);
    const uint32_t bitmap_len = srow_bitmap_len(cnt);
    uint8_t* bitmap = s + 2;
    uint8_t* offs = bitmap + bitmap_len;
    uint8_t* data = offs + cnt;
    std::memset(bitmap, 0, bitmap_len);
    uint32_t at = 0;
    for (uint32_t i = 0; i < cnt; ++i) {
        const FieldTake t = src.take(static_cast<int>(i));
        if (t.size > 255 - at) return false;
        if (i) offs[i] = static_cast<uint8_t>(at);
        if (t.null) bitmap[i / 8] = static_cast<uint8_t>(bitmap[i / 8] | 1u << (i % 8));
        at += src.put(static_cast<int>(i), data + at, t);
    }
    srow_set_head(s, static_cast<uint16_t>((flags & SROW_FLAGS) | cnt));
    if (cnt) offs[0] = static_cast<uint8_t>(at);
    *size = 2 + bitmap_len + cnt + at;
    return true;
}

// A zeroed block of at least size bytes from ctx; raises ERR_REC_LEN
// first when size is above limit.
inline uint8_t* alloc_row(MemCtx* ctx, uint64_t size, uint64_t limit, uint32_t room) {
    if (size > limit) rk_raise(LV_ERROR, ERR_REC_LEN);
    return static_cast<uint8_t*>(mc_alloc0(ctx, static_cast<uint32_t>(size > room ? size : room)));
}

}  // namespace zv::access
