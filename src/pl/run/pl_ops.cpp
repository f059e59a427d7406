// The out-of-line instructions of the interpreter (pl_ops.h): NUMERIC
// arithmetic through the decimal kit, concatenation, MIN and MAX of NUMERIC
// and text, the comparisons that call a collation or read large objects,
// conversions through the conversion matrix and the IN test.
#include "pl/run/pl_ops.h"

#include <cstring>

#include "pl/run/pl_cell.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "types/numeric.h"
#include "types/type_blob.h"
#include "types/type_conver.h"
#include "types/type_guid.h"
#include "types/type_nchar.h"
#include "types/type_numeric.h"
#include "types/type_table.h"

namespace zv::pl {

namespace {

// A status other than DEC_DIV_ZERO, whatever its cause, ends as ERR_DATA_LEN, so call this only
// once st is known not to be DEC_OK.
[[noreturn]] void raise_dec_status(int st) {
    if (st == DEC_DIV_ZERO) rk_throw(LV_ERROR, ERR_DIV_ZERO);
    rk_throw(LV_ERROR, ERR_DATA_LEN);
}

// Replaces l by r (moved) and empties r's old place.
void take_right(ZVVar* l) {
    // The order matters: l's old value is released before its cell is overwritten, and r is reset
    // to an empty cell after the move so that a later clear of it cannot release the moved value
    // again.
    ZVVar* r = l + 1;
    cell_clear(l);
    cell_move(l, r);
    *r = ZVVar{};
}

void drop_right(ZVVar* l) { cell_clear(l + 1); }

// A result of the decimal kit into l, whose operands are released first.
void set_num_result(ZVVar* l, const Decimal* d) {
    // The result is built in a local cell first, since l is both an operand and the destination.
    ZVVar out{};
    set_numeric(&out, d);
    cell_clear(l);
    cell_clear(l + 1);
    *l = out;
}

}  // namespace

void num_arith(uint32_t op, ZVVar* l) {
    ZVVar* r = l + 1;
    if (var_is_null(l) || var_is_null(r)) {
        cell_clear(l);
        cell_clear(r);
        return;
    }
    const auto* a = var_decimal(l);
    const auto* b = var_decimal(r);
    const int32_t alen = var_decimal_len(l), blen = var_decimal_len(r);
    Decimal d{};
    int st = DEC_OK;
    switch (op) {
    case OP_ADD_N: st = numeric_add(a, alen, b, blen, &d); break;
    case OP_SUB_N: st = numeric_sub(a, alen, b, blen, &d); break;
    case OP_MUL_N: st = numeric_mul(a, alen, b, blen, &d); break;
    default: st = numeric_div(a, alen, b, blen, &d); break;
    }
    // Raised before either operand is cleared, so both cells still hold their values when the
    // error leaves and remain for the activation to release.
    if (st != DEC_OK) raise_dec_status(st);
    set_num_result(l, &d);
}

void num_negate(ZVVar* c) {
    if (var_is_null(c)) return cell_clear(c);
    Decimal d{};
    std::memcpy(&d, var_data(c), var_len(c));
    // The bytes after the head are the magnitude: for a 3-byte value the loop tests mag[0] and
    // mag[1]. If all are zero the sign bit is left alone, so negating zero does not produce a
    // negative zero.
    bool zero = true;
    for (uint32_t i = 1; i < var_len(c); ++i) zero = zero && d.mag[i - 1] == 0;
    if (!zero) d.head ^= DEC_SIGN;
    ZVVar out{};
    SetStrVar(&out, &d, var_len(c));
    cell_clear(c);
    *c = out;
}

void str_concat(ZVVar* l) {
    ZVVar* r = l + 1;
    // With r NULL, l already holds the answer, which is NULL if l is NULL too. With only l NULL,
    // r's value moves over without a copy.
    if (var_is_null(r)) return cell_clear(r);
    if (var_is_null(l)) return take_right(l);
    const uint32_t a = var_len(l), b = var_len(r);
    // The sum is taken in 64 bits because two 32-bit lengths could wrap and slip under the limit.
    if (static_cast<uint64_t>(a) + b > VAR_MAX_LEN) rk_throw(LV_ERROR, ERR_STR_TRUNC);
    char* buf = static_cast<char*>(mc_alloc(curr_mem(), a + b + 1));
    std::memcpy(buf, var_data(l), a);
    std::memcpy(buf + a, var_data(r), b);
    // The operands can go only now that both texts are in the new buffer. Joining "ab" and "cde"
    // gives length 5 and capacity 6.
    cell_clear(l);
    cell_clear(r);
    l->len = VAR_NOTNULL | VAR_PTR | (a + b);
    l->cap = a + b + 1;
    l->v.ptr = buf;
    l->buf = buf;
}

void num_min_max(ZVVar* l, bool max) {
    ZVVar* r = l + 1;
    if (var_is_null(l) || var_is_null(r)) {
        cell_clear(l);
        return cell_clear(r);
    }
    // r is compared against l, so a positive c means r is larger: with l = 3 and r = 5, MAX takes
    // r and MIN drops it. Both tests are strict, which is why equal values leave l in place.
    const int c = num_compare(r, l);
    if (max ? c > 0 : c < 0) return take_right(l);
    drop_right(l);
}

void str_min_max(ZVVar* l, bool max) {
    ZVVar* r = l + 1;
    if (var_is_null(l) || var_is_null(r)) {
        cell_clear(l);
        return cell_clear(r);
    }
    const int c = str_compare(r, l);
    if (max ? c > 0 : c < 0) return take_right(l);
    drop_right(l);
}

int num_compare(const ZVVar* l, const ZVVar* r) {
    return numeric_cmp(var_data(l), static_cast<int>(var_len(l)), var_data(r), static_cast<int>(var_len(r)));
}

int str_compare(const ZVVar* l, const ZVVar* r) {
    const CharSet* cs = thd_charset();
    return cs->coll->strnncoll(cs, var_data(l), var_len(l), var_data(r), var_len(r), false);
}

// Only the local lengths shrink, the cells keep their bytes: "ab" followed by two zero bytes
// compares as "ab". Zero bytes inside a text still count.
int str_compare_trimmed(const ZVVar* l, const ZVVar* r) {
    const char* a = var_data(l);
    const char* b = var_data(r);
    size_t alen = var_len(l), blen = var_len(r);
    while (alen > 0 && a[alen - 1] == 0) --alen;
    while (blen > 0 && b[blen - 1] == 0) --blen;
    const CharSet* cs = thd_charset();
    return cs->coll->strnncoll(cs, a, alen, b, blen, false);
}

int lob_compare_cells(const ZVVar* l, const ZVVar* r) { return lob_cmp(lob_handle(l), lob_handle(r)); }

int guid_compare_cells(const ZVVar* l, const ZVVar* r) {
    return guid_cmp(var_data(l), static_cast<int>(var_len(l)), var_data(r), static_cast<int>(var_len(r)));
}

void convert_cell(ZVVar* c, int32_t from, int32_t to, int32_t to_mod) {
    if (var_is_null(c)) return cell_clear(c);
    // The converters may move the source's bytes: they get a head copy,
    // and the cell itself is released after.
    ZVVar src{};
    var_head_copy(&src, c);
    ZVVar out{};
    const int done = convert_data(&src, static_cast<TypeID>(from), &out, static_cast<TypeID>(to), to_mod);
    // Has to come before c is cleared, as out may still share the buffer that c holds.
    cell_adopt_shared(&out, c, 1);
    cell_clear(c);
    // Without a conversion, c stays as cleared, which is the NULL result, and whatever out holds
    // is released.
    if (done) *c = out;
    else var_release(&out);
}

void test_in(ZVVar* x, int32_t n, int32_t tid) {
    const TType* t = tid == type_num(TypeID::RefCur) ? SysTypeRefCur : type_by_id(static_cast<TypeID>(tid));
    uint8_t truth = BOOL_FALSE;
    // Needs n > 0, so a NULL x against an empty list stays FALSE. The loop below is then skipped,
    // as no value can match a NULL x.
    if (n > 0 && var_is_null(x)) truth = BOOL_UNKNOWN;
    for (int32_t i = 1; i <= n && truth != BOOL_TRUE && !var_is_null(x); ++i) {
        const ZVVar* v = &x[i];
        if (var_is_null(v)) {
            // Unknown does not end the search: 2 IN (NULL, 2) goes on to TRUE, while 3 IN (NULL,
            // 2) stays unknown because a mismatch leaves truth as it is.
            truth = BOOL_UNKNOWN;
        } else if (t && t->cmp) {
            if (t->cmp(var_data(x), static_cast<int>(var_len(x)), var_data(v), static_cast<int>(var_len(v))) == 0)
                truth = BOOL_TRUE;
        } else if (var_len(x) == var_len(v) && std::memcmp(var_data(x), var_data(v), var_len(x)) == 0) {
            truth = BOOL_TRUE;
        }
    }
    for (int32_t i = 0; i <= n; ++i) cell_clear(&x[i]);
    cell_set_bool(x, truth);
}

}  // namespace zv::pl
