// The catalog's rule for comparing the names of objects, columns and the
// like: ASCII letters are folded while the catalog folds names
// (g_cata_fold_case), bytes are compared otherwise. Kept apart from the
// table record so that code whose own names clash with the catalog's
// headers can use it.
#pragma once

#include "catalog/ns.h"

namespace zv::catalog {

// Whether two names are equal under the catalog case rule; null equals
// nothing.
bool cata_name_eq(const char* a, const char* b);

}  // namespace zv::catalog
