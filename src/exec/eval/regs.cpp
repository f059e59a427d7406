// The evaluation registers, one set per thread.
#include "exec/eval/regs.h"

constinit thread_local EvalRegs g_eval_regs{};
