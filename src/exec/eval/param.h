// One bound parameter of a request, as statement execution installs the
// list in the thread record (Thd::params and Thd::param_count): its type
// id, direction flags, name (null when bound by position) and value.
#pragma once

#include <cstdint>

#include "exec/ns.h"
#include "types/type_var.h"

namespace zv::exec {

constexpr uint32_t PARAM_IN = 1;
constexpr uint32_t PARAM_OUT = 2;
// Bound by place (dynamic SQL's USING binds, which carry no names): a
// named marker of the statement takes the parameter at its place, the
// distinct names counted in the order they first appear.
constexpr uint32_t PARAM_BY_PLACE = 4;

struct ZVParam {
    int32_t type_id;
    uint32_t flags;
    const char* name;
    ZVVar value;
};

}  // namespace zv::exec
