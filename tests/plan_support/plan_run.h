// A test driver of planned SELECTs (statement execution's driver comes
// later): runs the plan with a fresh state buffer, skips OFFSET rows,
// stops after LIMIT rows, and gives every row's result columns as text
// (NULL as "NULL"). Kept apart from the test files: the executor's headers
// and the SQL records name different things alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sql/ns.h"

namespace zv::exec { class Scan; }
namespace zv::sql { struct SelectNode; }

using namespace zv::sql;

// Plans sql on a session of user_id (planning tests the session's rights;
// the default is the internal user, who passes them), in the thread's
// memory.
SelectNode* plan_as(const std::string& sql, uint32_t user_id = ~uint32_t{0});

using TextRows = std::vector<std::vector<std::string>>;

TextRows run_select(const SelectNode* s);

// Whether the plan's root is an aggregation that may take its table's
// stored row count.
bool counts_from_store(const SelectNode* s);

// How many of the statement's table scans (those of its sub-queries
// included) read a B-tree index.
int index_scans(const SelectNode* s);

// depth sub-query operators stacked over one another over a virtual-table
// scan (which EXPLAIN does not show), each with cost 1 and its depth as
// its placement step.
Scan* nested_subqueries(int depth);
