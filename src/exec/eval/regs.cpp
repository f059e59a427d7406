// The evaluation registers, one set per thread.
#include "exec/eval/regs.h"

namespace zv::exec {

constinit thread_local EvalRegs g_eval_regs{};

}  // namespace zv::exec
