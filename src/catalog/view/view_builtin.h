// The built-in views every database gets: their names and the CREATE VIEW
// texts that make them, written against this dictionary's tables and
// columns. They live in the system schema (1), belong to the system
// database's administrator and are system objects: nobody drops,
// replaces or writes through them, and everyone may read them, each view's
// WHERE clause showing a reader only the rows it may see.
//
// Of the built-in view names listed by SYS_SYSTEM_VIEWS these are made
// only where the tables they read exist; the others (SV_TABLESPACES,
// SV_DATAFILES, SV_FULLTEXT_INDEXES, SV_CLU_COLUMNS, SV_CLU_PARTITIONS,
// SV_CLU_MEMBERS, SV_PARAMETERS) read tables this catalog does not have,
// SYS_COLUMNS names the system table itself, and SV_DEPENDS asks a right on
// objects of no kind, which no one holds.
#pragma once

#include <cstddef>

#include "catalog/ns.h"

namespace zv::catalog {

struct BuiltinView {
    const char* name;
    const char* text;
};

extern const BuiltinView builtin_views[];
extern const size_t builtin_view_count;

}  // namespace zv::catalog
