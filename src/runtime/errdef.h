// The error table: 1166 rows of name, code and printf-style message.
// Named rows are reachable by their names (errdef_names.h); the others by
// number.
#pragma once

#include <cstdint>

#include "runtime/errdef_names.h"

struct ErrDef {
    uint64_t row;
    const char* name;
    uint32_t code;
    const char* msg;
};

constexpr int ERR_ROW_COUNT = 1166;
extern const ErrDef err_info_tab[ERR_ROW_COUNT];

// Looks up a row by name ignoring ASCII case (the first match in row order);
// null, or 0 for the code, when there is none.
const ErrDef* get_sys_err_info(const char* name);
int get_sys_err_code(const char* name);

// Calls fn for every row in order (the rows of SYS_ERR_DEFS).
void list_err_defs(void (*fn)(const ErrDef* def, void* arg), void* arg);
