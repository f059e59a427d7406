// The fixture of the index join and link tests: the join fixture over the
// B-tree one, with a heap table T (A BIGINT, B BIGINT) whose index is on
// (A, B), and the plain index scan of T that an index join or link drives
// with its keys.
#pragma once

#include <random>

#include "access/btree_util.h"
#include "exec/scan/bt_idx_scan.h"
#include "join_util.h"

using namespace zv::exec;

// n rows (A, B): A one of keys values, B one of 6; now and then NULL.
inline NRows ab_rows(std::mt19937& rnd, int n, uint32_t keys) {
    NRows r;
    for (int i = 0; i < n; ++i)
        r.push_back({rnd() % 20 == 0 ? Num{} : Num{static_cast<int64_t>(rnd() % keys)},
                     rnd() % 30 == 0 ? Num{} : Num{static_cast<int64_t>(rnd() % 6)}});
    return r;
}

class IndexTabTest : public JoinTestOn<BtreeTest> {
protected:
    TestTable tt;
    Table* tab = nullptr;
    const IKey open_lo{1, &NO_LOW}, open_hi{1, &NO_HIGH};
    static constexpr intptr_t NO_LOW = IKEY_NO_LOW, NO_HIGH = IKEY_NO_HIGH;

    IndexTabTest() {
        types[0] = types[1] = static_cast<uint8_t>(TypeID::BigInt);
        tt = table("T", 2);
        tt.indexes = {idx};
        tab = tt.table();
        bi.table = tab;
    }

    // The index scan the join drives: its ranges are never used.
    BtIdxScan* index_scan() {
        auto** t = static_cast<Eval**>(mc_alloc0(curr_mem(), 2 * sizeof(Eval*)));
        for (int i = 0; i < 2; ++i) t[i] = make_field_val(curr_mem(), tab, i, 0, 0);
        return new_scan<BtIdxScan>(curr_mem(), curr_mem(), &tab->indexes[0], t, 2, &open_lo, &open_hi, 1, nullptr,
                                   nullptr, false, false);
    }
    RowsScan* rows(const NRows& r, bool empty_false = false) {
        auto* s = new_scan<RowsScan>(curr_mem(), r, 2);
        s->empty_false = empty_false;
        return s;
    }
};
