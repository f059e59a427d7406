/*
 * Fills a fixed-size name field, checking the length before writing because the terminating NUL
 * needs a byte too.
 */
#include "catalog/cache/cata_rec.h"

#include <cstring>

#include "runtime/error.h"

namespace zv::catalog {

void cata_set_name(char* field, size_t size, const char* name) {
    size_t n = std::strlen(name);
    if (n >= size) rk_throw(LV_ERROR, NAME_TOO_LONG, static_cast<int>(size - 1));
    std::memcpy(field, name, n + 1);
}

}  // namespace zv::catalog
