// The types layer started once per test process, as the server starts it:
// character sets, the type table, the conversion matrix and its upcalls.
// Every fixture that needs types starts them here, so that a test program
// running many tests in one process never builds the type table twice:
// what was made from the first table (the registries keep its descriptors)
// would no longer match the values later tests make.
#pragma once

#include <mutex>

#include "types/charset/cs_sets.h"
#include "types/type_conver.h"
#include "types/type_table.h"

using namespace zv::types;

inline void start_types_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        init_charsets();
        init_dtype_tab();
        init_converts_map();
        g_types_up = types_upcalls();
    });
}

// A member placed before the ones that start service threads: the types'
// upcalls are in place before those threads read them.
struct TypesStarted {
    TypesStarted() { start_types_once(); }
};
