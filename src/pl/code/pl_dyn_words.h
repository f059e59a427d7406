// The operand layout of the dynamic-SQL instructions that the compiler
// (pl_comp_dyn.cpp) and the interpreter (pl_dyn_exec.cpp) share.
//
// A USING argument is a pair of cells: its value and an INTEGER holding its
// type id. An OUT or IN OUT argument is a reference to its variable in
// place of the value; its type-id word carries DYN_BIND_OUT, and for an
// OUT argument also DYN_BIND_NO_IN (the statement sees NULL, not the
// variable's value). After the statement the variable takes the value the
// statement left in the bound parameter.
#pragma once

#include <cstdint>

namespace zv::pl {

constexpr uint32_t DYN_BIND_OUT = 1u << 30;
constexpr uint32_t DYN_BIND_NO_IN = 1u << 29;
constexpr uint32_t DYN_BIND_TYPE = DYN_BIND_NO_IN - 1;

}  // namespace zv::pl
