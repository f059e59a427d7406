// The ROWVERSION type.
#include "types/type_rowver.h"

namespace zv::types {

namespace {

// Compares the two stamps as unsigned numbers and stores test(cmp) as the
// truth value; a NULL operand gives unknown.
template <class Test>
void compare(ZVVar* args, ZVVar* result, Test test) {
    // Tested before the values are read, and for all six operators alike: even = and <> on two
    // NULLs give unknown, not true or false.
    if (var_is_null(&args[0]) || var_is_null(&args[1])) {
        var_set_cmp(result, BOOL_UNKNOWN);
        return;
    }
    // Read as unsigned, so a stamp with its top bit set ranks above the smaller ones; as int64_t
    // it would turn negative and sort first.
    uint64_t a = var_get<uint64_t>(&args[0]), b = var_get<uint64_t>(&args[1]);
    // Compared rather than subtracted, since an unsigned difference wraps and loses its sign.
    // Stamps 5 and 9 give -1, which makes <, <= and <> true and the other three false.
    int r = a < b ? -1 : a > b ? 1 : 0;
    var_set_cmp(result, test(r) ? BOOL_TRUE : BOOL_FALSE);
}

}  // namespace

TType* make_type_rowver() {
    return new_type("ROWVERSION", TypeID::RowVersion, 8, nullptr, rowver_output);
}

// A NULL goes out as length 0 with nothing after it; any other value is length 8 and then the
// eight bytes just as the cell holds them, with no reordering here.
void rowver_output(ZVVar* v, DBC* session) {
    if (var_is_null(v)) {
        dbc_send_u32(session, 0);
        return;
    }
    dbc_send_u32(session, 8);
    dbc_send(session, var_data(v), 8);
}

// Each of the six operators passes only a test on the sign -1, 0 or 1, so NULL handling and
// signedness stay in one place, compare.
void rowver_g_cmp(ZVVar* args, ZVVar* result) { compare(args, result, [](int r) { return r > 0; }); }
void rowver_l_cmp(ZVVar* args, ZVVar* result) { compare(args, result, [](int r) { return r < 0; }); }
void rowver_ge_cmp(ZVVar* args, ZVVar* result) { compare(args, result, [](int r) { return r >= 0; }); }
void rowver_le_cmp(ZVVar* args, ZVVar* result) { compare(args, result, [](int r) { return r <= 0; }); }
void rowver_e_cmp(ZVVar* args, ZVVar* result) { compare(args, result, [](int r) { return r == 0; }); }
void rowver_ne_cmp(ZVVar* args, ZVVar* result) { compare(args, result, [](int r) { return r != 0; }); }

namespace {

// Rows: >, <, >=, <=, =, <>; each names its commutator and negator.
Operator rowver_operators[6] = {
    {">", "ROWVERSION", "ROWVERSION", "BOOLEAN", {}, &rowver_operators[1], &rowver_operators[3], rowver_g_cmp, 0, 0},
    {"<", "ROWVERSION", "ROWVERSION", "BOOLEAN", {}, &rowver_operators[0], &rowver_operators[2], rowver_l_cmp, 0, 0},
    {">=", "ROWVERSION", "ROWVERSION", "BOOLEAN", {}, &rowver_operators[3], &rowver_operators[1], rowver_ge_cmp, 0, 0},
    {"<=", "ROWVERSION", "ROWVERSION", "BOOLEAN", {}, &rowver_operators[2], &rowver_operators[0], rowver_le_cmp, 0, 0},
    {"=", "ROWVERSION", "ROWVERSION", "BOOLEAN", {}, &rowver_operators[4], &rowver_operators[5], rowver_e_cmp, 0, 0},
    {"<>", "ROWVERSION", "ROWVERSION", "BOOLEAN", {}, &rowver_operators[5], &rowver_operators[4], rowver_ne_cmp, 0, 0},
};

}  // namespace

// The 6 is written by hand and must follow the size of rowver_operators.
TypeRows get_rowver_rows() { return TypeRows{rowver_operators, 6, nullptr, 0, nullptr, 0}; }

}  // namespace zv::types
