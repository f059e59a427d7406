// The column-history format: writing, bounded reading, and clearing.
#include "catalog/table/cata_stat.h"

#include <cstring>

#include "catalog/dict/cata_sys_open.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_table.h"
#include "runtime/mem.h"

namespace zv::catalog {

namespace {

// Goes through memcpy because an offset after a value of odd length is not aligned; the caller has
// checked the room.
template <class T>
void put(uint8_t* out, int32_t& at, T v) {
    std::memcpy(out + at, &v, sizeof v);
    at += static_cast<int32_t>(sizeof v);
}
template <class T>
T take(const uint8_t* in, int32_t at) {
    T v;
    std::memcpy(&v, in + at, sizeof v);
    return v;
}

// The fixed part of an entry: 8 bytes of transaction id, 4 of type id, 4 of value length.
constexpr int32_t ENTRY_HEAD = 16;

}  // namespace

int32_t col_his2bin(const ColHis* his, uint8_t* out, int32_t cap) {
    const int32_t n = his && his->count > 0 ? his->count : 0;
    if (cap < 4) return -1;
    int32_t at = 0;
    put<int32_t>(out, at, n);
    for (int32_t i = 0; i < n; ++i) {
        const ColHisEntry& e = his->entries[i];
        const uint32_t len = var_is_null(&e.def) ? 0 : var_len(&e.def);
        // Summed in 64 bits so that a huge length cannot wrap past the check. A 3-byte default in
        // the first entry needs 4 + 16 + 3 = 23 bytes.
        if (static_cast<int64_t>(at) + ENTRY_HEAD + len > cap) return -1;
        put<int64_t>(out, at, e.trans_id);
        put<int32_t>(out, at, e.type_id);
        put<int32_t>(out, at, static_cast<int32_t>(len));
        if (len) std::memcpy(out + at, var_data(&e.def), len);
        at += static_cast<int32_t>(len);
    }
    return at;
}

ColHis* bin2col_his(MemCtx* ctx, const uint8_t* bin, int32_t len) {
    auto* his = static_cast<ColHis*>(mc_alloc0(ctx, sizeof(ColHis)));
    if (!bin || len < 4) return his;
    int32_t n = take<int32_t>(bin, 0);
    // No more entries than the bytes can hold, whatever the count says.
    const int32_t fit = (len - 4) / ENTRY_HEAD;
    if (n < 0) n = 0;
    if (n > fit) n = fit;
    his->entries = static_cast<ColHisEntry*>(
        mc_alloc0(ctx, static_cast<uint32_t>(n ? n : 1) * static_cast<uint32_t>(sizeof(ColHisEntry))));
    int32_t at = 4;
    int32_t k = 0;
    // The cap on n counts bare heads, but values take room too: of 40 bytes (fit 2), a first entry
    // with an 8-byte value ends at 28, and the 12 left hold no second head.
    for (; k < n && len - at >= ENTRY_HEAD; ++k) {
        ColHisEntry& e = his->entries[k];
        e.trans_id = take<int64_t>(bin, at);
        e.type_id = take<int32_t>(bin, at + 8);
        int32_t vlen = take<int32_t>(bin, at + 12);
        at += ENTRY_HEAD;
        if (vlen < 0) vlen = 0;
        if (vlen > COL_HIS_MAX) vlen = COL_HIS_MAX;
        // A value cut off by the end of the bytes is kept shortened, and its entry still counts.
        if (vlen > len - at) vlen = len - at;
        // Short values live in the cell and longer ones are copied into ctx, so the history never
        // points into bin. Length 0 leaves the zeroed cell, which is NULL.
        if (vlen > 0 && vlen <= 8) {
            var_set_fixed(&e.def, bin + at, static_cast<uint32_t>(vlen));
        } else if (vlen > 8) {
            void* p = mc_alloc(ctx, static_cast<uint32_t>(vlen));
            std::memcpy(p, bin + at, static_cast<size_t>(vlen));
            e.def.v.ptr = p;
            e.def.len = VAR_NOTNULL | VAR_PTR | static_cast<uint32_t>(vlen);
        }
        at += vlen;
    }
    // The entries really read, which may be fewer than the stored count.
    his->count = k;
    return his;
}

void clr_col_hiss(int32_t db, CataTable* t) {
    const CataTable* cols = cata_table(get_sys_table(0, "SYS_COLUMNS"));
    ZVVar key{};
    var_set<int32_t>(&key, static_cast<int32_t>(t->tab.id));
    CScanPtr c(new CScan(db, cols, "TABLE_ID", &key, true));
    if (c->begin())
        while (c->next()) {
            Record* row = new_cata_row(cols);
            set_field_data(row, cols, "COL_HISTORY", nullptr, 0);
            c->update(row);
        }
    // Comes after the row updates, so an error raised there leaves the cached histories as they
    // were. Both the column and its field hold the pointer, so both are cleared.
    for (int i = 0; i < t->tab.field_num; ++i) {
        t->cols[i].history = nullptr;
        const_cast<Field*>(t->tab.fields)[i].has_history = false;
        const_cast<Field*>(t->tab.fields)[i].history = nullptr;
    }
}

}  // namespace zv::catalog
