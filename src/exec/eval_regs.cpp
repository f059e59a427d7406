// The evaluation registers, one set per thread.
#include "exec/eval_regs.h"

thread_local EvalRegs g_eval_regs{};
