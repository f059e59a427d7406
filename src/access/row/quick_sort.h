// The quicksort of sorts and row-position lists: in place over [lo, hi] of
// a sequence reached through at(i), which returns a reference (the
// sequences are paged, not contiguous). The pivot is taken at 2/4, 3/4,
// 1/4, 2/4, ... of successive ranges, counted by *turn across the whole
// sort (start it at 2), so that inputs sorted either way or in blocks
// split evenly. The scans stop on keys equal to the pivot, so that a run of
// equal keys splits in the middle too. Not stable.
#pragma once

#include <cstdint>
#include <utility>

#include "access/ns.h"

namespace zv::access {

// cmp(a, b) < 0 when a sorts before b.
template <class T, class At, class Cmp>
void quick_sort(At at, int64_t lo, int64_t hi, Cmp cmp, int* turn) {
    while (lo < hi) {
        const T pivot = at(lo + ((hi - lo) * *turn) / 4);
        *turn = *turn < 3 ? *turn + 1 : 1;
        int64_t i = lo, j = hi;
        for (;;) {
            while (i < hi && cmp(at(i), pivot) < 0) ++i;
            while (j > lo && cmp(at(j), pivot) > 0) --j;
            if (j < i) break;
            std::swap(at(i), at(j));
            ++i;
            --j;
            if (j < i) break;
        }
        // Recursing into the shorter side bounds the stack by log2(n).
        if (j - lo < hi - i) {
            quick_sort<T>(at, lo, j, cmp, turn);
            lo = i;
        } else {
            quick_sort<T>(at, i, hi, cmp, turn);
            hi = j;
        }
    }
}

}  // namespace zv::access
