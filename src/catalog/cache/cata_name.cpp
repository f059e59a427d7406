/*
 * Tests two names for equality, reading the case rule at each call; a null never matches.
 */
#include "catalog/cache/cata_name.h"

#include <strings.h>

#include <cstring>

#include "runtime/setup.h"

namespace zv::catalog {

bool cata_name_eq(const char* a, const char* b) {
    if (!a || !b) return false;
    return g_cata_fold_case ? strcasecmp(a, b) == 0 : std::strcmp(a, b) == 0;
}

}  // namespace zv::catalog
