// Registry rows of the string functions.
#include "types/str_func.h"

namespace zv::types {

namespace {

// Parameter lists are linked chains: an element's second value points to the next parameter, and
// null ends the list. The letters after p_ give the order, c for CHAR and i for INTEGER, so
// methods with the same signature can share one chain.
const MethodParam p_c[] = {{"CHAR", nullptr}};
// An array may take the address of its own element here because its name is already in scope
// inside its initializer.
const MethodParam p_cc[] = {{"CHAR", &p_cc[1]}, {"CHAR", nullptr}};
const MethodParam p_ci[] = {{"CHAR", &p_ci[1]}, {"INTEGER", nullptr}};
const MethodParam p_cci[] = {{"CHAR", &p_cci[1]}, {"CHAR", &p_cci[2]}, {"INTEGER", nullptr}};
// For the four-argument INSTR: str_str_p4 reads elements 2 and 3 with arg_i4, so both must be
// INTEGER here.
const MethodParam p_ccii[] = {{"CHAR", &p_ccii[1]}, {"CHAR", &p_ccii[2]}, {"INTEGER", &p_ccii[3]}, {"INTEGER", nullptr}};
const MethodParam p_cii[] = {{"CHAR", &p_cii[1]}, {"INTEGER", &p_cii[2]}, {"INTEGER", nullptr}};
const MethodParam p_ciic[] = {{"CHAR", &p_ciic[1]}, {"INTEGER", &p_ciic[2]}, {"INTEGER", &p_ciic[3]}, {"CHAR", nullptr}};
const MethodParam p_ccc[] = {{"CHAR", &p_ccc[1]}, {"CHAR", &p_ccc[2]}, {"CHAR", nullptr}};
const MethodParam p_cic[] = {{"CHAR", &p_cic[1]}, {"INTEGER", &p_cic[2]}, {"CHAR", nullptr}};

// The functions get no argument count and read args by position, so a row's count, its chain and
// its function must agree. Rows sharing a name differ in count: INSTR with 2, 3 or 4 arguments
// reaches str_str_p2, str_str_p3 or str_str_p4.
Method str_methods[38] = {
    {"LEN", "INTEGER", 1, p_c, str_len, 0},
    {"LENGTH", "INTEGER", 1, p_c, str_len, 0},
    {"CHAR_LENGTH", "INTEGER", 1, p_c, str_len, 0},
    {"CHARACTER_LENGTH", "INTEGER", 1, p_c, str_len, 0},
    {"BLEN", "INTEGER", 1, p_c, str_blen, 0},
    {"BLENGTH", "INTEGER", 1, p_c, str_blen, 0},
    {"LENGTHB", "INTEGER", 1, p_c, str_blen, 0},
    {"INSTR", "INTEGER", 2, p_cc, str_str_p2, 0},
    {"POSITION", "INTEGER", 2, p_cc, str_str_p2, 0},
    {"INSTR", "INTEGER", 3, p_cci, str_str_p3, 0},
    {"INSTR", "INTEGER", 4, p_ccii, str_str_p4, 0},
    {"CONCAT", "CHAR", 2, p_cc, str_link, 0},
    {"LTRIM", "CHAR", 1, p_c, str_ltrim, 0},
    {"RTRIM", "CHAR", 1, p_c, str_rtrim, 0},
    {"BTRIM", "CHAR", 1, p_c, str_trim, 0},
    {"LTRIM", "CHAR", 2, p_cc, str_ltrim2, 0},
    {"RTRIM", "CHAR", 2, p_cc, str_rtrim2, 0},
    {"BTRIM", "CHAR", 2, p_cc, str_trim2, 0},
    {"SUBSTR", "CHAR", 2, p_ci, str_substr2, 0},
    {"SUBSTR", "CHAR", 3, p_cii, str_substr3, 0},
    {"HEADING", "CHAR", 2, p_ci, str_left, 0},
    {"TAILING", "CHAR", 2, p_ci, str_right, 0},
    {"LEFTB", "CHAR", 2, p_ci, str_leftb, 0},
    {"RIGHTB", "CHAR", 2, p_ci, str_rightb, 0},
    {"REVERSE", "CHAR", 1, p_c, str_reverse, 0},
    {"REVERSE_STR", "CHAR", 1, p_c, str_reverse, 0},
    {"LOWER", "CHAR", 1, p_c, str_lower, 0},
    {"UPPER", "CHAR", 1, p_c, str_upper, 0},
    {"REPLICATE", "CHAR", 2, p_ci, str_replicate, 0},
    {"STUFF", "CHAR", 4, p_ciic, str_stuff, 0},
    {"REPLACE", "CHAR", 2, p_cc, str_replace2, 0},
    {"REPLACE", "CHAR", 3, p_ccc, str_replace, 0},
    {"HEX", "CHAR", 1, p_c, vc2hex, 0},
    {"TRANSLATE", "CHAR", 3, p_ccc, str_translate, 0},
    {"LPAD", "CHAR", 2, p_ci, str_lpad2, 0},
    {"RPAD", "CHAR", 2, p_ci, str_rpad2, 0},
    {"LPAD", "CHAR", 3, p_cic, str_lpad3, 0},
    {"RPAD", "CHAR", 3, p_cic, str_rpad3, 0},
};

}  // namespace

// Hands out a pointer to the static array, not a copy. The 38 must match the array bound: a larger
// number would run past the end, a smaller one would drop the last rows.
TypeRows get_str_func_rows() { return TypeRows{nullptr, 0, str_methods, 38, nullptr, 0}; }

}  // namespace zv::types
