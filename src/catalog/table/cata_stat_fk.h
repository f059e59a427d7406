// The foreign keys of a table as column numbers of both tables, read from
// its constraint rows; shared by the derived rates and the analysis.
#pragma once

#include <cstdint>
#include <functional>

#include "catalog/ns.h"

namespace zv::catalog {

struct CataTable;

constexpr int FK_MAX_COLS = 64;

struct StatFk {
    int n;
    int32_t local[FK_MAX_COLS];
    int32_t ref[FK_MAX_COLS];
};

// Calls f(ref, fk) for each foreign key of t whose referenced table is t
// itself or cached (pinned in the cache for the call) and whose columns
// resolve in both tables.
void each_stat_fk(CataTable* t, const std::function<void(CataTable*, const StatFk&)>& f);

}  // namespace zv::catalog
