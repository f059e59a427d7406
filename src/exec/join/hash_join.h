// The hash join: reads its inner child into a hash table (hash_tab.h) and
// looks every outer row up in it. Inner, left, full and right joins (JType).
// Two rows join when their key hashes are equal and the join condition,
// which holds the key equalities, is true: a NULL key never joins. When the
// inner side outgrows max_hash_mem both sides go to partition files and
// the partitions are joined one at a time, with the same result.
//
// An outer join's filter applies to joined rows; an outer row that had a
// joined row the filter rejected is not extended with NULLs. Full and right
// joins mark the inner rows that matched and emit the others after the
// outer side is exhausted (per partition when partitioned), with the outer
// columns NULL.
#pragma once

#include "exec/join/bin.h"

namespace zv::exec {

class HashJoin : public JoinScan {
public:
    Eval** outer_keys;
    Eval** inner_keys;

    HashJoin(Eval** targets, int32_t target_count, Scan* outer, Scan* inner, int32_t key_count, Eval** outer_keys,
             Eval** inner_keys, Eval* join_cond, Eval* filter, JType kind, uint16_t step, uint8_t side);
    void init(char* state) override;
    bool begin(char* state) override;
    void pause(char* state) override;
    void stop(char* state) override;

protected:
    bool step_rows(char* state) override;

private:
    struct State;
    State* st(char* state) const;
    void prepare(char* state);
    bool take_outer(char* state);
    bool step_pass(char* state);
    void restart_pass(char* state);
};

}  // namespace zv::exec
