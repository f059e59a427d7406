// The nested-loop join: the inner child is begun again for every outer row
// and every pair is tested with the join condition. Inner, left and full
// joins; a right join is built as the left join of the exchanged children.
// An outer row is extended with NULLs when none of its pairs passed the join
// condition (a pair the filter then rejected still counts as a match). A
// full join marks matched inner rows through the inner child's mark, so
// that child must keep marks across passes (a materialised result), and
// after the outer side emits the unmarked inner rows with the outer
// columns NULL.
#pragma once

#include "exec/join/bin.h"

namespace zv::exec {

class NestJoin : public JoinScan {
public:
    NestJoin(Eval** targets, int32_t target_count, Scan* outer, Scan* inner, Eval* join_cond, Eval* filter,
             JType kind, uint16_t step, uint8_t side);
    bool begin(char* state) override;
    void pause(char* state) override;
    void stop(char* state) override;

protected:
    bool step_rows(char* state) override;

private:
    struct State;
    State* st(char* state) const;
    // Begins the inner pass (of an outer row, or a full join's last one).
    void begin_pass(char* state);
};

}  // namespace zv::exec
