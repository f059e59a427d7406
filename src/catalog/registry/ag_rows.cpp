// The built-in aggregates. Unlike the operator and function tables these
// lines are not sorted: their order is the search order, and a row's number
// is its place here. Grouping operators of other nodes find a row by that
// number, so a line must never be moved, inserted or removed.
#include "catalog/registry/ag_rows.h"

namespace zv::catalog {

namespace {

// Type ids by short name.
constexpr uint8_t I1 = 3, I2 = 4, I4 = 5, I8 = 6, NUM = 7, R4 = 8, R8 = 9, DATE = 10, TIME = 11, TIMEZ = 12, DT = 13,
                  DTZ = 14, CHR = 30;
// Intervals: year, year to month, month, day, day to hour, hour, day to
// minute, hour to minute, minute, day to second, hour to second, minute to
// second, second.
constexpr uint8_t Y = 15, Y2M = 16, MON = 17, D = 18, D2H = 19, H = 20, D2M = 21, H2M = 22, MI = 23, D2S = 24,
                  H2S = 25, M2S = 26, S = 27;

}  // namespace

// COUNT is one row over TINYINT that serves every argument type.
const AgLine ag_lines[BUILDIN_AGGR_COUNT] = {
    {"COUNT", I1, I8, 8}, {"AVG", NUM, NUM, 32}, {"SUM", NUM, NUM, 18}, {"AVG", R4, R4, 16}, {"SUM", R4, R4, 9},
    {"AVG", R8, R8, 16}, {"SUM", R8, R8, 9}, {"MIN", I1, I1, 2}, {"MIN", I2, I2, 3}, {"MIN", I8, I8, 9},
    {"MIN", I4, I4, 5}, {"MIN", NUM, NUM, 18}, {"MIN", R4, R4, 5}, {"MIN", R8, R8, 9}, {"MAX", I1, I1, 2},
    {"MAX", I2, I2, 3}, {"MAX", I4, I4, 5}, {"MAX", I8, I8, 9}, {"MAX", NUM, NUM, 18}, {"MAX", R4, R4, 5},
    {"MAX", R8, R8, 9}, {"VAR", R8, R8, 24}, {"VARP", R8, R8, 24}, {"VAR", R4, R4, 24}, {"VARP", R4, R4, 24},
    {"MIN", TIME, TIME, 5}, {"MAX", TIME, TIME, 5}, {"MAX", TIMEZ, TIMEZ, 7}, {"MIN", TIMEZ, TIMEZ, 7},
    {"MAX", DATE, DATE, 5}, {"MIN", DATE, DATE, 5}, {"MAX", DT, DT, 9}, {"MIN", DT, DT, 9}, {"MAX", DTZ, DTZ, 11},
    {"MIN", DTZ, DTZ, 11}, {"MAX", Y, Y, 5}, {"MIN", Y, Y, 5}, {"SUM", Y, Y, 5}, {"AVG", Y, Y, 16},
    {"MAX", MON, MON, 5}, {"MIN", MON, MON, 5}, {"SUM", MON, MON, 5}, {"AVG", MON, MON, 16}, {"MAX", Y2M, Y2M, 5},
    {"MIN", Y2M, Y2M, 5}, {"SUM", Y2M, Y2M, 5}, {"AVG", Y2M, Y2M, 16}, {"MAX", D, D, 5}, {"MIN", D, D, 5},
    {"SUM", D, D, 5}, {"AVG", D, D, 16}, {"MAX", H, H, 5}, {"MIN", H, H, 5}, {"SUM", H, H, 5}, {"AVG", H, H, 16},
    {"MAX", MI, MI, 5}, {"MIN", MI, MI, 5}, {"SUM", MI, MI, 5}, {"AVG", MI, MI, 16}, {"MAX", S, S, 9},
    {"MIN", S, S, 9}, {"SUM", S, S, 16}, {"AVG", S, S, 16}, {"MAX", D2H, D2H, 5}, {"MIN", D2H, D2H, 5},
    {"SUM", D2H, D2H, 5}, {"AVG", D2H, D2H, 16}, {"MAX", D2M, D2M, 5}, {"MIN", D2M, D2M, 5}, {"SUM", D2M, D2M, 5},
    {"AVG", D2M, D2M, 16}, {"MAX", D2S, D2S, 9}, {"MIN", D2S, D2S, 9}, {"SUM", D2S, D2S, 16}, {"AVG", D2S, D2S, 16},
    {"MAX", H2M, H2M, 5}, {"MIN", H2M, H2M, 5}, {"SUM", H2M, H2M, 5}, {"AVG", H2M, H2M, 16}, {"MAX", H2S, H2S, 9},
    {"MIN", H2S, H2S, 9}, {"SUM", H2S, H2S, 16}, {"AVG", H2S, H2S, 16}, {"MAX", M2S, M2S, 9}, {"MIN", M2S, M2S, 9},
    {"SUM", M2S, M2S, 16}, {"AVG", M2S, M2S, 16}, {"MIN", CHR, CHR, 24}, {"MAX", CHR, CHR, 24},
    {"WM_CONCAT", CHR, CHR, 24},
};

}  // namespace zv::catalog
