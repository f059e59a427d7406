// The assign rule of every store and the checked NUMERIC and character
// stores (pl_cell.h, pl_store.h).
#include "pl/run/pl_store.h"

#include "pl/run/pl_cell.h"
#include "pl/run/pl_coll.h"
#include "runtime/error.h"
#include "types/numeric.h"
#include "types/str_func.h"
#include "types/type_numeric.h"

namespace zv::pl {

namespace {

// Makes t NULL but leaves buf and cap alone, so a byte buffer it has stays with it.
void make_null_keep_buf(ZVVar* t) {
    var_release_obj(t);
    t->len = 0;
    t->v.u64 = 0;
}

}  // namespace

// Uses up s on every path: what s owns moves to t, and what it only borrows is copied.
void cell_assign(ZVVar* t, ZVVar* s) {
    if (var_is_null(s)) {
        make_null_keep_buf(t);
        return cell_clear(s);
    }
    if (s->len & VAR_OBJ) {
        // A borrowed record or collection is copied: variables never
        // share one.
        ZVVar v{};
        if (s->cap & CAP_OWNS_OBJ) {
            cell_move(&v, s);
            v.cap &= CAP_SIZE_MASK | CAP_OWNS_OBJ;
        } else {
            copy_pl_cell(curr_mem(), &v, s);
        }
        cell_clear(s);
        // s may borrow the very object t holds, so t is cleared only once v has its own copy.
        cell_clear(t);
        *t = v;
        return;
    }
    if (cell_owns_bytes(s)) {
        cell_clear(t);
        cell_move(t, s);
        *s = ZVVar{};
        return;
    }
    cell_assign_bytes(t, s, var_len(s));
}

// When out points into an argument's buffer and has none itself, that buffer passes to out, so
// clearing the arguments later does not free bytes out still reads.
void cell_adopt_shared(ZVVar* out, ZVVar* args, int32_t n) {
    if (!(out->len & VAR_PTR) || out->buf) return;
    const char* p = static_cast<const char*>(out->v.ptr);
    for (int32_t i = 0; i < n; ++i) {
        ZVVar* a = &args[i];
        if (!a->buf || p < a->buf || p > a->buf + (a->cap & CAP_SIZE_MASK)) continue;
        out->buf = a->buf;
        out->cap = a->cap & CAP_SIZE_MASK;
        a->buf = nullptr;
        a->cap &= ~CAP_SIZE_MASK;
        return;
    }
}

void cell_assign_bytes(ZVVar* t, ZVVar* s, uint32_t len) {
    var_release_obj(t);
    t->len &= ~(VAR_OBJ | VAR_REF);
    SetStrVar(t, var_data(s), len);
    // s goes last because its bytes are the source of the copy.
    cell_clear(s);
}

void store_numeric(ZVVar* t, ZVVar* s, int32_t mod) {
    if (var_is_null(s)) {
        make_null_keep_buf(t);
        return cell_clear(s);
    }
    const Decimal* v = var_decimal(s);
    int32_t len = var_decimal_len(s);
    Decimal scaled{};
    bool rescaled = false;
    // A value of scale 1 bound for scale 2 is rebuilt in scaled, so t stays untouched until the
    // checks pass.
    if (mod != -1 && num_mod_scale(mod) != NUM_NO_SCALE && dec_scale(v) != num_mod_scale(mod)) {
        if (numeric_adj_scale(v, len, mod, &scaled) != DEC_OK) {
            cell_clear(s);
            rk_throw(LV_ERROR, ERR_DATA_LEN);
        }
        v = &scaled;
        len = DEC_SIZE;
        rescaled = true;
    }
    // Precision is checked on the value as it will be stored, after any change of scale.
    if (mod > 0 && num_mod_prec(mod) > 0 && check_numeric(v, len, mod) != DEC_OK) {
        cell_clear(s);
        rk_throw(LV_ERROR, ERR_DATA_LEN);
    }
    if (!rescaled) return cell_assign(t, s);
    var_release_obj(t);
    set_numeric(t, &scaled);
    cell_clear(s);
}

void store_text(ZVVar* t, ZVVar* s, int32_t len) {
    if (var_is_null(s)) {
        make_null_keep_buf(t);
        return cell_clear(s);
    }
    const char* bytes = var_data(s);
    const uint32_t n = var_len(s);
    uint32_t keep = n;
    // n counts bytes and len characters, so n up to len always fits. With len 3, "ab" plus three
    // blanks keeps 3 bytes and drops two blanks, while "abcd" raises at the d.
    if (len > 0 && n > static_cast<uint32_t>(len)) {
        keep = str_nclen(bytes, n, static_cast<uint32_t>(len));
        for (uint32_t i = keep; i < n; ++i) {
            if (bytes[i] != ' ' && bytes[i] != 0) {
                cell_clear(s);
                rk_throw(LV_ERROR, ERR_STR_TRUNC);
            }
        }
    }
    if (keep == n) return cell_assign(t, s);
    cell_assign_bytes(t, s, keep);
}

}  // namespace zv::pl
