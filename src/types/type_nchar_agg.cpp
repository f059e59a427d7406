// The aggregates on CHAR.
#include "types/type_nchar_agg.h"

#include <cstring>

#include "runtime/error.h"
#include "types/str_func.h"
#include "types/type_buf.h"
#include "types/type_nchar.h"

namespace zv::types {

namespace {

// A state is laid out as a value cell, but a text that is not inline lies
// in the owned buffer at the offset held in the value word, so that the
// state holds no pointer besides its owned buffer. In a state, the
// by-pointer flag means "in the buffer at that offset"; a state without a
// buffer whose flag is set has arrived from elsewhere with its text right
// after its AGG_STATE_SIZE bytes.
constexpr uint32_t IN_BUF = VAR_PTR;

ZVVar* cell(void* state) { return static_cast<ZVVar*>(state); }

const char* state_text(const ZVVar* s) {
    if (!(s->len & IN_BUF)) return s->v.bytes;
    const char* base = s->buf ? s->buf : reinterpret_cast<const char*>(s) + AGG_STATE_SIZE;
    return base + s->v.u64;
}

void set_in_buf(ZVVar* s, uint32_t len) {
    s->v.u64 = 0;
    s->len = IN_BUF | VAR_NOTNULL | len;
}

// Notice 964: the aggregate skipped a NULL value.
void note_null() { SetErr(LV_NOTICE, ERR_NULL_IGNORED); }

// Frees the owned buffer and makes the state NULL without one.
void clear_state(ZVVar* s) {
    if (s->buf) mc_free_owned(s->buf);
    *s = ZVVar{};
}

// Copies n bytes into the state: inline up to 8, else into the owned buffer
// (exactly n bytes when there is none, twice n when it is too small).
void copy_in(ZVVar* s, const char* bytes, uint32_t n) {
    SetStrVar(s, bytes, n);
    // SetStrVar puts a long text at the start of the buffer.
    if (s->len & IN_BUF) s->v.u64 = 0;
}

int compare(const ZVVar* a, const ZVVar* b) {
    return str_cmp(state_text(a), static_cast<int>(var_len(a)), state_text(b), static_cast<int>(var_len(b)));
}

// MIN keeps the state when it is lower or equal (keep_if < 0), MAX when it
// is higher or equal (keep_if > 0): of equal values the first one stays.
bool keeps(int r, int keep_if) { return r == 0 || (r < 0) == (keep_if < 0); }

void extreme_step(ZVVar* s, ZVVar* in, int keep_if) {
    if (var_is_null(in)) {
        note_null();
        return;
    }
    if (!var_is_null(s)) {
        int r = str_cmp(state_text(s), static_cast<int>(var_len(s)), var_data(in), static_cast<int>(var_len(in)));
        if (keeps(r, keep_if)) return;
    }
    copy_in(s, var_data(in), var_len(in));
}

// A local partial state gives up its buffer to the state it merges into;
// one that arrived from elsewhere owns nothing and is copied.
void extreme_merge(ZVVar* s, ZVVar* o, int keep_if) {
    if (var_is_null(o)) return;
    bool local = o->buf != nullptr;
    if (var_is_null(s) || !keeps(compare(s, o), keep_if)) {
        if (local) {
            clear_state(s);
            var_move(s, o);
            *o = ZVVar{};
        } else {
            copy_in(s, state_text(o), var_len(o));
        }
        return;
    }
    if (local) clear_state(o);
}

// Appends a comma and n bytes to the text of the state, keeping 20 bytes of
// room beyond what it needs.
void append_with_comma(ZVVar* s, const char* bytes, uint32_t n) {
    uint32_t a = var_len(s);
    check_text_len(uint64_t(a) + n + 20);
    char* p;
    if (s->len & IN_BUF) {
        // The text starts the buffer, and growing it keeps it.
        p = var_room_keep(s, a + n + 20, a);
    } else {
        char small[8];
        std::memcpy(small, s->v.bytes, a);
        p = var_room(s, a + n + 20);
        std::memcpy(p, small, a);
    }
    p[a] = ',';
    std::memcpy(p + a + 1, bytes, n);
    set_in_buf(s, a + 1 + n);
}

// The result refers to the state's text: it takes no copy and owns nothing.
void result_of(ZVVar* s, ZVVar* out) {
    var_release_obj(out);
    if (var_is_null(s)) {
        var_set_null(out);
        return;
    }
    uint32_t n = var_len(s);
    uint32_t kept = out->len & VAR_PL_MARK;
    if (s->len & IN_BUF) {
        out->v.ptr = const_cast<char*>(state_text(s));
        out->len = kept | VAR_PTR | VAR_NOTNULL | n;
    } else {
        out->v = s->v;
        out->len = kept | VAR_NOTNULL | n;
    }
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
        set_in_buf(s, n);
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
        copy_in(s, state_text(o), var_len(o));
        return;
    }
    append_with_comma(s, state_text(o), var_len(o));
}

void wm_concat_result(void* state, ZVVar* out) { result_of(cell(state), out); }

uint32_t str_agg_travel_len(const void* state) {
    const ZVVar* s = static_cast<const ZVVar*>(state);
    return AGG_STATE_SIZE + ((s->len & IN_BUF) ? var_len(s) : 0);
}

void str_agg_travel_form(const void* state, char* out) {
    const ZVVar* s = static_cast<const ZVVar*>(state);
    std::memcpy(out, state, AGG_STATE_SIZE);
    ZVVar head = *s;
    head.buf = nullptr;
    head.cap = 0;
    if (s->len & IN_BUF) {
        head.v.u64 = 0;
        std::memcpy(out + AGG_STATE_SIZE, state_text(s), var_len(s));
    }
    std::memcpy(out, &head, sizeof head);
}

TypeRows get_nchar_agg_rows() { return TypeRows{nullptr, 0, nullptr, 0, nchar_aggrs, 3}; }

}  // namespace zv::types
