// The merge join: both children deliver rows ascending on their keys (by
// the compare functions given, NULL keys anywhere); the join walks them
// side by side. Inner, left and full joins. The inner child must support
// label and rewind (making the labelled row current again, with its
// values in its cells), so that a run of equal inner keys is replayed for
// every outer row with the same keys; a full join also needs its mark and
// marked. A NULL key joins nothing; an outer row none of whose pairs passed
// the join condition is extended with NULLs in the outer joins, and a full
// join then emits the unmarked inner rows with the outer columns NULL.
#pragma once

#include "exec/join/bin.h"

namespace zv::exec {

class MergeJoin : public JoinScan {
public:
    Eval** outer_keys;
    Eval** inner_keys;
    RawCmpFn* cmps;

    MergeJoin(Eval** targets, int32_t target_count, Scan* outer, Scan* inner, int32_t key_count, Eval** outer_keys,
              Eval** inner_keys, RawCmpFn* cmps, Eval* join_cond, Eval* filter, JType kind);
    void init(char* state) override;
    bool begin(char* state) override;
    void pause(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

protected:
    bool step_rows(char* state) override;

private:
    struct State;
    State* st(char* state) const;
    int join_key_cmp(const ZVVar* inner_cells, const ZVVar* outer_cells) const;
    void iscan_next(char* state);
    bool oscan_next(char* state);
    void save_okeys(char* state);
};

}  // namespace zv::exec
