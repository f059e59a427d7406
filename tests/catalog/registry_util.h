// Helpers of the operator-registry tests: the types layer started as the
// server starts it, the registry prepared once, and rows named by symbol
// and type ids.
#pragma once

#include <gtest/gtest.h>

#include <mutex>

#include "catalog/registry/ag_registry.h"
#include "catalog/registry/mt_registry.h"
#include "catalog/registry/op_registry.h"
#include "exec/exec_util.h"
#include "types/type_table.h"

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

inline const TType* tt(int id) { return id ? type_by_id(static_cast<TypeID>(id)) : nullptr; }
inline int type_id_of(const TType* t) { return t ? type_num(t->type_id) : 0; }

// The registry row of symbol over type ids (0: no left operand), searched
// by id, not by resolution.
inline const Operator* row_named(const char* symbol, int left, int right) {
    for (int32_t id = 1; id <= buildin_op_count(); ++id) {
        const Operator* op = get_operator(id);
        if (!std::strcmp(op->symbol, symbol) && type_id_of(op->types[0]) == left && type_id_of(op->types[1]) == right)
            return op;
    }
    return nullptr;
}

class RegistryTest : public ExprTest {
protected:
    RegistryTest() { start_registry_once(); }
};
