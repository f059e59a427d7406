// The stored side's entries, null until it fills them.
#include "pl/pl_routine.h"

#include "types/type_conver.h"

namespace zv::pl {

PlRoutineEntries g_pl_routines{};

int32_t arg_match_score(const TType* formal, bool out, const TType* actual) {
    if (!formal || !actual) return 1;
    if (actual->type_id == formal->type_id) return 100;
    if (out) return 0;
    if (actual->type_id == TypeID::Null) return 50;
    const int32_t score = zv::types::get_conver_core(actual, formal);
    return score >= 1 ? score : 0;
}

}  // namespace zv::pl
