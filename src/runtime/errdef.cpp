// The error table itself, built from errdef.def.
#include "runtime/errdef.h"

#include <strings.h>

const ErrDef err_info_tab[ERR_ROW_COUNT] = {
#define ERR_ROW(n, name, code, msg) {n, #name, code, msg},
#include "runtime/errdef.def"
#undef ERR_ROW
};

const ErrDef* get_sys_err_info(const char* name) {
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
