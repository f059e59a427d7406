// The registry of built-in aggregates (COUNT, SUM, AVG, MIN, MAX, VAR,
// VARP, WM_CONCAT): one Aggre row per aggregate name and argument type,
// numbered 1 to BUILDIN_AGGR_COUNT in table order, which is also the order
// of search. The executor's grouping operators run a row's five functions
// on a state of the row's size; plans shipped to other nodes carry the row
// number.
//
// The bodies are the value types' own aggregate routines; a row without
// them gets the five routines of agg_not_supported_row, each raising
// ERR_NO_SUPPORT.
//
// Thread safety: init_buildin_aggrs runs once, before worker threads; the
// rows are read-only afterwards and lookups run on any thread without a
// lock.
#pragma once

#include <cstdint>

#include "catalog/ns.h"
#include "types/type_var.h"

namespace zv::catalog {

// Prepares the registry; called once at start-up after init_buildin_mthds.
void init_buildin_aggrs();

// The row for an aggregate name and argument type, or null (also for a
// null type). "COUNT" in any letter case is row 1 for every type. Otherwise
// the first row, in table order, whose name (catalog case rule) and
// argument type name equal the given ones; else the first row of the name
// whose argument type the given one converts to. Never raises.
const Aggre* get_aggregate(const char* name, const TType* type);
// The row numbered id (1 to BUILDIN_AGGR_COUNT); an id out of range is a
// caller's bug.
const Aggre* get_aggregate(int32_t id);
int32_t buildin_aggr_count();

// The argument and result descriptors of a row.
const TType* aggr_arg_type(const Aggre* a);
const TType* aggr_result_type(const Aggre* a);

// The routines a row without a body gets.
extern const Aggre agg_not_supported_row;

}  // namespace zv::catalog
