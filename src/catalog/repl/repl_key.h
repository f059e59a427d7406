// The index that matches a replicated table's rows with the other side's.
#pragma once

#include "catalog/ns.h"

namespace zv::catalog {

struct CataTable;
struct CataIndex;

// A one-column unique index on a serial label-policy column at once; else
// the best scored of the primary key (100 + (10 - k) * 10 for k key
// columns) and the unique indexes ((10 - k) * 10), the earlier on equal
// scores. Indexes of 10 or more key columns, of function keys, or not
// usable take no part. Null when none does.
const CataIndex* get_unique_index(const CataTable* t);

}  // namespace zv::catalog
