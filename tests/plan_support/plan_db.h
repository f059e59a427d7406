// The planner tests' database: the system catalog of a first start, a
// database with a schema, and heap tables of INTEGER columns filled with
// rows and opened as a statement opens them. Its own thread record is the
// test's. Kept apart from the test files: the catalog's headers and the
// SQL records name different things alike.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "access/ns.h"

namespace zv::access { struct Table; }

using namespace zv::access;

using IntRow = std::vector<std::optional<int32_t>>;

class PlanDb {
public:
    PlanDb();
    ~PlanDb();
    PlanDb(const PlanDb&) = delete;
    PlanDb& operator=(const PlanDb&) = delete;

    // A committed heap table of INTEGER columns (names upper case) holding
    // rows (nullopt: NULL), opened.
    const Table* int_table(const char* name, const std::vector<const char*>& cols, const std::vector<IntRow>& rows);
    // Adds a committed B-tree index over the named columns of t and
    // answers the table as it is opened now (the earlier copy is closed).
    const Table* add_index(const Table* t, const char* name, const std::vector<const char*>& cols);
    // The statistics the planner estimates from, until a commit changes
    // some store's row count.
    static void set_stats(const Table* t, int64_t rows, int32_t col = -1, double repet_rate = 0);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
