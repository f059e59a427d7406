// Reserving blocks of sequence values in the sequence's stored row.
#include "access/seq/seq_cache.h"

#include <cstring>

#include "access/row/row_fmt.h"
#include "runtime/error.h"
#include "runtime/upcall.h"

namespace zv::access {

namespace {

// Field fno of the row's SRow, which must hold at least n bytes.
uint8_t* field_at(uint8_t* row, uint32_t fno, uint32_t n) {
    uint32_t len;
    const uint8_t* p = srow_field(row_srow(row), fno, &len);
    if (len < n) rk_raise(LV_ERROR, ERR_TUP_DATA);
    return const_cast<uint8_t*>(p);
}

template <class T>
T read_field(uint8_t* row, uint32_t fno) {
    T v;
    std::memcpy(&v, field_at(row, fno, sizeof(T)), sizeof(T));
    return v;
}

int64_t change_row(uint8_t* row, void* arg) { return seq_advance_row(row, static_cast<int64_t*>(arg)); }

}  // namespace

int64_t seq_cycle_into(__int128 v, int64_t min, int64_t max) {
    if (v >= min && v <= max) return static_cast<int64_t>(v);
    // Wrapping one period at a time, done in one step.
    const __int128 period = static_cast<__int128>(max) - min + 1;
    __int128 off = (v - min) % period;
    if (off < 0) off += period;
    return static_cast<int64_t>(min + off);
}

int64_t seq_advance_row(uint8_t* row, int64_t* first) {
    const bool cycle = *field_at(row, IS_CYCLE_FNO, 1) == 1;
    const auto cache = read_field<int32_t>(row, CACHE_VAL_FNO);
    const auto curr = read_field<int64_t>(row, CURR_VAL_FNO);
    const auto max = read_field<int64_t>(row, MAX_VAL_FNO);
    const auto min = read_field<int64_t>(row, MIN_VAL_FNO);
    const auto step = read_field<int64_t>(row, STEP_VAL_FNO);
    if (cache < 1) rk_raise(LV_ERROR, ERR_SEQ_VALUE);
    // 128 bits hold any cache x step and the sum without overflow.
    __int128 next = static_cast<__int128>(curr) + static_cast<__int128>(cache) * step;
    if (cycle) {
        if (max < min) rk_raise(LV_ERROR, ERR_SEQ_VALUE);
        next = seq_cycle_into(next, min, max);
    } else if (next > INT64_MAX) {
        next = INT64_MAX;
    } else if (next < INT64_MIN) {
        next = INT64_MIN;
    }
    *first = curr;
    seq_set_curr_val(row, static_cast<int64_t>(next));
    return static_cast<int64_t>(next);
}

void seq_set_curr_val(uint8_t* row, int64_t value) {
    std::memcpy(field_at(row, CURR_VAL_FNO, sizeof value), &value, sizeof value);
}

int alloc_seq_cache(Store* store, uint32_t blk, uint16_t slot, int64_t* out) {
    if (!store) rk_raise(LV_ERROR, ERR_STORE_CREATE);
    return g_access_up.update_seq_row(store, blk, slot, change_row, out);
}

}  // namespace zv::access
