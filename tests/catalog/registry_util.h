// Helpers of the operator-registry tests: the types layer started as the
// server starts it, the registry prepared once, and rows named by symbol
// and type ids.
#pragma once

#include <gtest/gtest.h>

#include "catalog/registry_start.h"
#include "exec/exec_util.h"

using namespace zv::catalog;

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
