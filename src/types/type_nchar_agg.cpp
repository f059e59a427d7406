// The aggregates on CHAR.
#include "types/type_nchar_agg.h"

#include <cstring>

#include "runtime/error.h"
#include "types/str_func.h"
#include "types/type_buf.h"
#include "types/type_lob.h"
#include "types/type_nchar.h"

namespace {

ZVVar* cell(void* state) { return static_cast<ZVVar*>(state); }

// Notice 964: the aggregate skipped a NULL value.
void note_null() { SetErr(LV_NOTICE, ERR_NULL_IGNORED); }

// Frees what the state owns and makes it NULL without a buffer.
void clear_state(ZVVar* s) {
    var_release_obj(s);
    if (s->buf) mc_free_owned(s->buf);
    s->buf = nullptr;
    s->cap &= ~CAP_SIZE_MASK;
    var_set_null(s);
}

int compare(const ZVVar* a, const ZVVar* b) {
    return str_cmp(var_data(a), static_cast<int>(var_len(a)), var_data(b), static_cast<int>(var_len(b)));
}

// MIN keeps the state when it is lower or equal (keep_if < 0), MAX when it
// is higher or equal (keep_if > 0): of equal values the first one stays.
bool keeps(int r, int keep_if) { return r == 0 || (r < 0) == (keep_if < 0); }

void extreme_step(ZVVar* s, ZVVar* in, int keep_if) {
    if (var_is_null(in)) {
        note_null();
        return;
    }
    if (var_is_null(s) || !keeps(compare(s, in), keep_if)) SetStrVar(s, var_data(in), var_len(in));
}

void extreme_merge(ZVVar* s, ZVVar* o, int keep_if) {
    if (var_is_null(o)) return;
    if (var_is_null(s)) {
        SetStrVar(s, var_data(o), var_len(o));
        return;
    }
    if (keeps(compare(s, o), keep_if)) {
        clear_state(o);
        return;
    }
    clear_state(s);
    var_move(s, o);
}

// Appends a comma and n bytes to the text of the state, keeping 20 bytes of
// room beyond what it needs.
void append_with_comma(ZVVar* s, const char* bytes, uint32_t n) {
    uint32_t a = var_len(s);
    check_text_len(uint64_t(a) + n + 20);
    char* p;
    if ((s->len & VAR_PTR) && s->v.ptr == s->buf) {
        p = var_room_keep(s, a + n + 20, a);
    } else {
        // The text is inline (or elsewhere): keep a copy while the buffer
        // is made.
        char small[8];
        char* keep = a <= sizeof small ? small : static_cast<char*>(mc_alloc(curr_mem(), a));
        std::memcpy(keep, var_data(s), a);
        p = var_room(s, a + n + 20);
        std::memcpy(p, keep, a);
        if (keep != small) mc_free(curr_mem(), keep);
    }
    p[a] = ',';
    std::memcpy(p + a + 1, bytes, n);
    var_set_in_buf(s, a + 1 + n);
}

void result_of(ZVVar* s, ZVVar* out) {
    if (var_is_null(s)) {
        var_set_null(out);
        return;
    }
    var_head_copy(out, s);
}

Aggre nchar_aggrs[3] = {
    {"MIN", "CHAR", "CHAR", str_min_ini, str_min, str_min_final, str_min_merge, str_min_result, 24, 0},
    {"MAX", "CHAR", "CHAR", str_max_ini, str_max, str_max_final, str_max_merge, str_max_result, 24, 0},
    {"WM_CONCAT", "CHAR", "CHAR", wm_concat_ini, wm_concat, wm_concat_final, wm_concat_merge, wm_concat_result, 24, 0},
};

}  // namespace

void str_min_ini(void* state) { clear_state(cell(state)); }
void str_min(void* state, ZVVar* in) { extreme_step(cell(state), in, -1); }
void str_min_final(void*) {}
void str_min_merge(void* state, const void* other) {
    extreme_merge(cell(state), static_cast<ZVVar*>(const_cast<void*>(other)), -1);
}
void str_min_result(void* state, ZVVar* out) { result_of(cell(state), out); }

void str_max_ini(void* state) { clear_state(cell(state)); }
void str_max(void* state, ZVVar* in) { extreme_step(cell(state), in, 1); }
void str_max_final(void*) {}
void str_max_merge(void* state, const void* other) {
    extreme_merge(cell(state), static_cast<ZVVar*>(const_cast<void*>(other)), 1);
}
void str_max_result(void* state, ZVVar* out) { result_of(cell(state), out); }

void wm_concat_ini(void* state) { clear_state(cell(state)); }

void wm_concat(void* state, ZVVar* in) {
    ZVVar* s = cell(state);
    if (var_is_null(in)) {
        note_null();
        return;
    }
    uint32_t n = var_len(in);
    if (var_is_null(s)) {
        // The first value always goes to the buffer, which has room for 32
        // bytes at least.
        char* p = var_room(s, n > 32 ? n : 32);
        std::memcpy(p, var_data(in), n);
        var_set_in_buf(s, n);
        return;
    }
    append_with_comma(s, var_data(in), n);
}

void wm_concat_final(void*) {}

void wm_concat_merge(void* state, const void* other) {
    ZVVar* s = cell(state);
    const auto* o = static_cast<const ZVVar*>(other);
    if (var_is_null(o)) return;
    if (var_is_null(s)) {
        SetStrVar(s, var_data(o), var_len(o));
        return;
    }
    append_with_comma(s, var_data(o), var_len(o));
}

void wm_concat_result(void* state, ZVVar* out) { result_of(cell(state), out); }

TypeRows get_nchar_agg_rows() { return TypeRows{nullptr, 0, nullptr, 0, nchar_aggrs, 3}; }
