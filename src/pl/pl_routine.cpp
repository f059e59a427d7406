// The stored side's entries, null until it fills them.
#include "pl/pl_routine.h"

namespace zv::pl {

PlRoutineEntries g_pl_routines{};

}  // namespace zv::pl
