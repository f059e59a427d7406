// The catalog's rule for comparing the names of objects, columns and the
// like: ASCII letters are folded while the catalog folds names
// (g_cata_fold_case), bytes are compared otherwise.
#pragma once

#include "catalog/ns.h"

namespace zv::catalog {

// Whether two names are equal under the catalog case rule; null equals
// nothing.
bool cata_name_eq(const char* a, const char* b);

}  // namespace zv::catalog
