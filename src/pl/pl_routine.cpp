// The stored side's entries, null until it fills them.
#include "pl/pl_routine.h"

#include <cstring>

#include "types/type_conver.h"
#include "types/type_udt.h"

namespace zv::pl {

PlRoutineEntries g_pl_routines{};

int32_t arg_match_score(const TType* formal, bool out, const TType* actual) {
    if (!formal || !actual) return 1;
    const int formal_id = type_num(formal->type_id);
    if (formal_id == TABLE_ROW_TYPE || formal_id == STORED_TYPE_REF) {
        // A header's row or stored type, named: SQL's value of that stored
        // type, or a row of that table, fits it.
        if (actual->type_id == TypeID::Null) return out ? 0 : 50;
        const bool kind = actual->type_id == formal->type_id || (formal_id == STORED_TYPE_REF && zv::types::as_stored_udt(actual));
        return kind && actual->name && formal->name && std::strcmp(actual->name, formal->name) == 0 ? 100 : 0;
    }
    if (actual->type_id == formal->type_id) return 100;
    if (out) return 0;
    if (actual->type_id == TypeID::Null) return 50;
    const int32_t score = zv::types::get_conver_core(actual, formal);
    return score >= 1 ? score : 0;
}

}  // namespace zv::pl
