// Value checks (CHECK) of a cached table. The catalog keeps a CHECK as its
// stored text; compiling it needs SQL analysis, above this layer, so the
// composition root registers the compiler here. The loader then gives the
// table one kind-3 record per CHECK row. A catalog without a compiler (the
// catalog's own tests) keeps the texts as rows only.
#pragma once

#include "access/table/table.h"

struct CataTable;

struct CheckValOps {
    // The kind-3 record of text over t (condition in t's memory); false
    // when the text does not compile.
    bool (*make_check_val)(CataTable* t, const char* text, Constraint* out);
};
extern CheckValOps g_check_val_ops;

// Adds the value checks of t's CHECK rows (t being loaded) to its list,
// each enabled as its row says. A text that does not compile raises
// ERR_CHECK_EXPR with the text.
void load_table_checks(CataTable* t);
