// The registries started once per test process, as the server starts them,
// for the tests of every layer that resolves operators, functions or
// aggregates.
#pragma once

#include <mutex>

#include "catalog/registry/ag_registry.h"
#include "catalog/registry/mt_registry.h"
#include "catalog/registry/op_registry.h"
#include "types/type_table.h"
#include "types_once.h"

using namespace zv::catalog;

// Descriptors of the types whose values are not built yet (intervals and
// spatial types), standing in for them when the type table lacks them, so
// that every registry row resolves its names here as it will in the server.
inline void add_stand_in_types() {
    static const struct {
        int id;
        const char* name;
    } types[] = {
        {15, "INTERVAL YEAR"},        {16, "INTERVAL YEAR TO MONTH"},    {17, "INTERVAL MONTH"},
        {18, "INTERVAL DAY"},         {19, "INTERVAL DAY TO HOUR"},      {20, "INTERVAL HOUR"},
        {21, "INTERVAL DAY TO MINUTE"}, {22, "INTERVAL HOUR TO MINUTE"}, {23, "INTERVAL MINUTE"},
        {24, "INTERVAL DAY TO SECOND"}, {25, "INTERVAL HOUR TO SECOND"}, {26, "INTERVAL MINUTE TO SECOND"},
        {27, "INTERVAL SECOND"},      {35, "GEOMETRY"},                  {36, "POINT"},
        {37, "BOX"},                  {38, "POLYLINE"},                  {39, "POLYGON"},
    };
    for (const auto& t : types)
        if (!sys_dtypes[t.id]) sys_dtypes[t.id] = new_type(t.name, static_cast<TypeID>(t.id), -1, nullptr, nullptr);
}

inline void start_registry_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        start_types_once();
        add_stand_in_types();
        init_buildin_ops();
        init_buildin_mthds();
        init_buildin_aggrs();
    });
}

