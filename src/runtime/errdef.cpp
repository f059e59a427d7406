// Look-up of the error table by name.
#include "runtime/errdef.h"

#include <strings.h>

namespace zv::runtime {

namespace {
constexpr bool rows_in_place() {
    for (int i = 0; i < ERR_ROW_COUNT; ++i)
        if (err_info_tab[i].row != static_cast<uint64_t>(i)) return false;
    return true;
}
// Row numbers index err_info_tab directly, so gaps and swaps must stop the build; a short list
// fails too, its zero-filled tail carrying row 0.
static_assert(rows_in_place(), "errdef.def lists every row once, in order");
}  // namespace

const ErrDef* get_sys_err_info(const char* name) {
    // Unnamed rows store an empty name, so an empty argument would otherwise match the first of
    // them.
    if (!name || !*name) return nullptr;
    for (const ErrDef& d : err_info_tab) {
        if (strcasecmp(d.name, name) == 0) return &d;
    }
    return nullptr;
}

int get_sys_err_code(const char* name) {
    const ErrDef* d = get_sys_err_info(name);
    return d ? static_cast<int>(d->code) : 0;
}

void list_err_defs(void (*fn)(const ErrDef* def, void* arg), void* arg) {
    for (const ErrDef& d : err_info_tab) fn(&d, arg);
}

}  // namespace zv::runtime
