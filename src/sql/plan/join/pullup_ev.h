// The planner's door to the hash link operator (exec/link/hlink.h), kept
// apart from the SQL records as pl_ev.h is. kind and op are numbered as
// the analysed link kinds and comparisons.
#pragma once

#include <cstdint>

#include "sql/ns.h"
#include "types/type_var.h"

namespace zv::exec { class Scan; }
namespace zv::exec { struct Eval; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

namespace ev {

struct HashLinkSpec {
    uint32_t kind;
    uint32_t op;
    Scan* outer;
    Scan* sub;
    int32_t cmp_count;
    Eval** lefts;
    int32_t* col_map;
    RawCmpFn* cmps;
    int32_t key_count;
    Eval** keys;
    RawCmpFn* key_cmps;
    Eval* key_filter;
    uint32_t match_word;
    bool null_aware;
};
Scan* hash_link(MemCtx* ctx, const HashLinkSpec& spec);

}  // namespace ev

}  // namespace zv::sql
