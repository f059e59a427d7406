// Helpers of the executor tests: the types layer started as the server
// starts it, expression makers over the built-in operator and function
// rows, and evaluation into a cell that the helper releases.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "exec/eval/expr.h"
#include "exec/eval/regs.h"
#include "runtime/error.h"
#include "test_thd.h"
#include "types_once.h"
#include "types/charset/cs_sets.h"
#include "types/str_func.h"
#include "types/type_conver.h"
#include "types/type_int.h"
#include "types/type_nchar.h"
#include "types/type_table.h"

using namespace zv::exec;


// The operator row of a symbol over operands of type left (and right).
inline const Operator* find_oper(const char* sym, const char* left, const char* right) {
    for (TypeRows rows : {get_integer_rows(), get_bigint_rows(), get_nchar_rows()})
        for (int i = 0; i < rows.op_count; ++i) {
            const Operator& o = rows.ops[i];
            if (!std::strcmp(o.symbol, sym) && !std::strcmp(o.left, left) && !std::strcmp(o.right, right)) return &o;
        }
    ADD_FAILURE() << "no operator " << left << " " << sym << " " << right;
    return nullptr;
}

inline const Method* find_func(const char* name, const char* param) {
    for (TypeRows rows : {get_integer_rows(), get_bigint_rows(), get_str_func_rows()})
        for (int i = 0; i < rows.mthd_count; ++i) {
            const Method& m = rows.mthds[i];
            if (!std::strcmp(m.name, name) && m.params && !std::strcmp(m.params->type, param)) return &m;
        }
    ADD_FAILURE() << "no function " << name << "(" << param << ")";
    return nullptr;
}

// Builds expressions in the thread's current context.
struct Ev {
    static MemCtx* ctx() { return curr_mem(); }
    static Eval* i32(int32_t v) {
        ZVVar c{};
        var_set<int32_t>(&c, v);
        return typed(make_const_node(ctx(), &c), TypeID::Integer);
    }
    static Eval* i64(int64_t v) {
        ZVVar c{};
        var_set<int64_t>(&c, v);
        return typed(make_const_node(ctx(), &c), TypeID::BigInt);
    }
    static Eval* text(const std::string& s) {
        ZVVar c{};
        SetStrVar(&c, s.data(), static_cast<uint32_t>(s.size()));
        Eval* e = typed(make_const_node(ctx(), &c), TypeID::Char);
        var_release(&c);
        return e;
    }
    static Eval* null(TypeID t = TypeID::Null) { return typed(make_const_node(ctx(), nullptr), t); }
    static Eval* truth(Truth t) {
        ZVVar c{};
        set_truth(&c, t);
        return typed(make_const_node(ctx(), &c), TypeID::Bool);
    }
    static Eval* op(const char* sym, const char* type, Eval* a, Eval* b) {
        return make_oper_node(ctx(), find_oper(sym, type, type), a, b, nullptr);
    }
    static Eval* typed(Eval* e, TypeID t) {
        e->result_type = static_cast<uint32_t>(type_num(t));
        return e;
    }
};

// An evaluated value, released with the holder.
struct Cell {
    ZVVar c{};
    Cell() = default;
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;
    ~Cell() { var_release(&c); }
    bool null() const { return var_is_null(&c); }
    int64_t i64() const { return var_get<int64_t>(&c); }
    int32_t i32() const { return var_get<int32_t>(&c); }
    std::string text() const { return std::string(var_data(&c), var_len(&c)); }
    Truth truth() const { return truth_of(&c); }
};

class ExprTest : public ::testing::Test {
protected:
    TestThd t;
    ExprTest() {
        start_types_once();
        eval_regs() = EvalRegs{};
    }
    ~ExprTest() override { eval_regs() = EvalRegs{}; }

    // Evaluates e without a state buffer into v; the row raised, or -1.
    int eval(const Eval* e, Cell& v) {
        return raised_row([&] { compute_expr_st(e, &v.c); });
    }
};
