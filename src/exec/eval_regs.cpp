// The evaluation registers, one set per thread.
#include "exec/eval_regs.h"

EvalRegs& eval_regs() {
    thread_local EvalRegs regs{};
    return regs;
}
