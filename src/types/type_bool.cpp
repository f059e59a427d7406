// BOOLEAN: the truth-value type.
#include "types/type_bool.h"

#include "types/type_numops.h"

namespace zv::types {

using namespace numops;

TType* make_type_bool() { return new_type("BOOLEAN", TypeID::Bool, 1, bool_cmp, bool_output); }

// The value bytes as signed numbers (unknown sorts below false), NULL last.
int bool_cmp(const void* a, int alen, const void* b, int blen) { return raw_cmp<int8_t>(a, alen, b, blen); }

void bool_output(ZVVar* v, DBC* s) {
    if (var_is_null(v)) return send_null(s);
    uint8_t t = var_truth(v);
    char c = t == BOOL_TRUE ? 'T' : t == BOOL_FALSE ? 'F' : 'U';
    send_with_len(s, &c, 1);
}

// = and <>: the bytes compared as they are, so unknown equals unknown.
void bool_equ_bool(ZVVar* a, ZVVar* r) {
    if (var_is_null(&a[0]) || var_is_null(&a[1])) return var_set_cmp(r, BOOL_UNKNOWN);
    var_set_cmp(r, var_truth(&a[0]) == var_truth(&a[1]) ? BOOL_TRUE : BOOL_FALSE);
}
void bool_ne_bool(ZVVar* a, ZVVar* r) {
    if (var_is_null(&a[0]) || var_is_null(&a[1])) return var_set_cmp(r, BOOL_UNKNOWN);
    var_set_cmp(r, var_truth(&a[0]) != var_truth(&a[1]) ? BOOL_TRUE : BOOL_FALSE);
}

// IS_TRUE holds for true only (unknown is not true); IS_FALSE for false only.
void bool_is_true(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_bool(r, BOOL_UNKNOWN);
    var_set_bool(r, var_truth(a) == BOOL_TRUE ? BOOL_TRUE : BOOL_FALSE);
}
void bool_is_false(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_bool(r, BOOL_UNKNOWN);
    var_set_bool(r, var_truth(a) == BOOL_FALSE ? BOOL_TRUE : BOOL_FALSE);
}

void bool2str(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_null(r);
    uint8_t t = var_truth(a);
    const char* s = t == BOOL_TRUE ? "TRUE" : t == BOOL_FALSE ? "FALSE" : "UNKNOW";
    SetStrVar(r, s, static_cast<uint32_t>(std::strlen(s)));
}

namespace {

// -1, 0 and 1 are unknown, false and true; anything else is malformed.
template <class T>
void int_to_bool(ZVVar* src, ZVVar* dst) {
    if (var_is_null(src) || var_len(src) == 0) return var_set_null(dst);
    T v = var_get<T>(src);
    if (v < -1 || v > 1) {
        var_set_null(dst);
        raise_format(0);
    }
    var_set<uint8_t>(dst, v == -1 ? BOOL_UNKNOWN : static_cast<uint8_t>(v));
}

}  // namespace

void i1_to_bool(ZVVar* s, int, ZVVar* d) { int_to_bool<int8_t>(s, d); }
void i2_to_bool(ZVVar* s, int, ZVVar* d) { int_to_bool<int16_t>(s, d); }
void i4_to_bool(ZVVar* s, int, ZVVar* d) { int_to_bool<int32_t>(s, d); }

// Only the first character counts: T or t true, F or f false.
void str_to_bool(ZVVar* s, int, ZVVar* d) {
    if (var_is_null(s) || var_len(s) == 0) return var_set_null(d);
    char c = var_data(s)[0];
    if (c == 'T' || c == 't') return var_set<uint8_t>(d, BOOL_TRUE);
    if (c == 'F' || c == 'f') return var_set<uint8_t>(d, BOOL_FALSE);
    var_set_null(d);
    raise_format(0);
}

// A one-byte BINARY: the byte as it is, without a test of its value.
void bin_to_bool(ZVVar* s, int, ZVVar* d) {
    if (var_is_null(s)) return var_set_null(d);
    if (var_len(s) != 1) {
        var_set_null(d);
        raise_format(0);
    }
    var_set<uint8_t>(d, static_cast<uint8_t>(var_data(s)[0]));
}

namespace {

const MethodParam p_b = {"BOOLEAN", nullptr};

Operator ops[] = {
    op_row("=", "BOOLEAN", "BOOLEAN", "BOOLEAN", bool_equ_bool),
    op_row("<>", "BOOLEAN", "BOOLEAN", "BOOLEAN", bool_ne_bool),
};

Method mthds[] = {
    {"IS_TRUE", "BOOLEAN", 1, &p_b, bool_is_true, 0},
    {"IS_FALSE", "BOOLEAN", 1, &p_b, bool_is_false, 0},
    {"TO_CHAR", "CHAR", 1, &p_b, bool2str, 0},
};

}  // namespace

TypeRows get_bool_rows() { return make_rows(ops, mthds); }

}  // namespace zv::types
