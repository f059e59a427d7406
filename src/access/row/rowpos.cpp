// Row-position lists: sorting, the set operations as single passes over
// sorted inputs, and the mapping to local positions.
#include "access/row/rowpos.h"

#include "access/row/quick_sort.h"
#include "runtime/upcall.h"

namespace zv::access {

namespace {

template <class T, class Cmp>
void sort_list(XVector<T>* list, Cmp cmp) {
    int turn = 2;
    // Both bounds are inclusive, so lists of fewer than two entries are skipped.
    if (list->count > 1)
        quick_sort<T>([list](int64_t i) -> T& { return (*list)[static_cast<uint32_t>(i)]; }, 0,
                      int64_t{list->count} - 1, cmp, &turn);
}

// Compares instead of subtracting, since a 64-bit difference can overflow or lose its sign when
// cut to int.
int cmp_signed(int64_t a, int64_t b) { return a < b ? -1 : a > b; }

MajorInfo major_of(int64_t pos) {
    MajorInfo m{};
    g_access_up.get_major_info(static_cast<uint32_t>(static_cast<uint64_t>(pos) >> 32), &m);
    return m;
}

// Releases both inputs and hands back the result.
RowPosList take_over(RowPosList* a, RowPosList* b, RowPosList out) {
    // The result must not share pages with either input, as both are gone before it is returned.
    a->release();
    b->release();
    return out;
}

}  // namespace

void sort_rowpos_tab(RowPosList* list) { sort_list(list, cmp_signed); }

void sort_rowpos_tab2(RowPosList* list) { sort_list(list, cmp_rpos); }

// Looks up both stores on every call, so a sort by it repeats the lookups for each comparison.
// Nodes are 16 bits wide and can be subtracted as int; stores are 32 bits and must be compared.
int cmp_rpos(int64_t p, int64_t q) {
    const MajorInfo a = major_of(p), b = major_of(q);
    if (a.node != b.node) return a.node - b.node;
    if (a.store != b.store) return a.store < b.store ? -1 : 1;
    // Block, then slot, as the unsigned 16-bit numbers they are.
    const auto low = [](int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); };
    // The unsigned halves widen to 64 bits without a sign, so block 0x8000 sorts after 0x7FFF.
    return cmp_signed(low(p), low(q));
}

// Works in place: kept never passes i, so only entries already read are overwritten. 5 5 7 7 9
// becomes 5 7 9 with count 3.
void distinct_rowpos_tab(RowPosList* list) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < list->count; ++i)
        if (kept == 0 || (*list)[i] != (*list)[kept - 1]) (*list)[kept++] = (*list)[i];
    list->count = kept;
}

RowPosList merge_rowpos_tab(RowPosList* a, RowPosList* b) {
    RowPosList out{};
    uint32_t j = 0;
    for (uint32_t i = 0; i < a->count; ++i) {
        const int64_t v = (*a)[i];
        for (; j < b->count && (*b)[j] < v; ++j) out.push_back((*b)[j]);
        out.push_back(v);
        // Skips just one equal entry of b per entry of a, so a position comes as often as in the
        // list with more copies: {3} and {3, 3, 5} give {3, 3, 5}.
        if (j < b->count && (*b)[j] == v) ++j;
    }
    for (; j < b->count; ++j) out.push_back((*b)[j]);
    return take_over(a, b, out);
}

RowPosList intersect_rowpos_tab(RowPosList* a, RowPosList* b) {
    RowPosList out{};
    uint32_t j = 0;
    for (uint32_t i = 0; i < a->count && j < b->count; ++i) {
        const int64_t v = (*a)[i];
        while (j < b->count && (*b)[j] < v) ++j;
        if (j < b->count && (*b)[j] == v) {
            out.push_back(v);
            // Each match uses up one entry of b: {4, 4, 4} and {4, 4, 6} give {4, 4}.
            ++j;
        }
    }
    return take_over(a, b, out);
}

RowPosList minus_rowpos_tab(RowPosList* a, RowPosList* b) {
    RowPosList out{};
    uint32_t j = 0;
    for (uint32_t i = 0; i < a->count; ++i) {
        const int64_t v = (*a)[i];
        while (j < b->count && (*b)[j] < v) ++j;
        // j stays on a match, so one entry of b removes all equal ones of a: {4, 4, 7} minus {4}
        // gives {7}.
        if (j >= b->count || (*b)[j] != v) out.push_back(v);
    }
    return take_over(a, b, out);
}

LPosList GPos2LPos(const RowPosList* list) {
    LPosList out{};
    MajorInfo m{};
    uint32_t gstore = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        const int64_t pos = (*list)[i];
        const auto g = static_cast<uint32_t>(static_cast<uint64_t>(pos) >> 32);
        // One lookup serves a run of positions in the same store; an unsorted list only costs more
        // lookups. The test of i is needed because store 0 would match the initial gstore.
        if (i == 0 || g != gstore) {
            m = major_of(pos);
            gstore = g;
        }
        // Only the upper half changes: store 9, block 2, slot 3 with its primary at node 1, store
        // 4 becomes node 1 and 4 << 32 | 2 << 16 | 3.
        out.push_back(LPos{m.node, static_cast<int64_t>(uint64_t{m.store} << 32 | (static_cast<uint64_t>(pos) & 0xFFFFFFFFu))});
    }
    // Global store order says nothing about node or local store order, so even a sorted input is
    // sorted again.
    sort_list(&out, [](const LPos& a, const LPos& b) { return a.node != b.node ? a.node - b.node : cmp_signed(a.pos, b.pos); });
    return out;
}

}  // namespace zv::access
