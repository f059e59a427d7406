// The link planner's door to the executor's sub-query links (exec/link/link.h),
// kept apart from the SQL records as pl_ev.h is. Everything is allocated
// in the given context; operators and links reserve their state slices
// from the thread's counter as they are made.
#pragma once

#include <cstdint>

#include "sql/ns.h"
#include "types/type_var.h"

namespace zv::exec { class Scan; }
namespace zv::exec { struct Eval; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

namespace lkev {

// The operator holding a re-evaluated link's outer values, n of them.
Scan* link_params(MemCtx* ctx, Eval** outer_values, int32_t n);

struct LinkSpec {
    uint32_t kind;  // the analysed kind, numbered as the link kinds
    uint32_t op;    // the analysed comparison, numbered as the link comparisons
    Eval** lefts;
    int32_t cmp_count;
    Eval** targets;
    int32_t target_count;
    RawCmpFn* cmps;
    Scan* plan;
    bool correlated;
    uint32_t match_word;
    uint32_t sub_lo;  // the state counter before the sub-plan was built
    Scan* params;
    int64_t offset;
    int64_t limit;  // -1: none
};
// The link: prepared when uncorrelated (keeping what its kind needs),
// else run again for every evaluation.
Eval* make_link(MemCtx* ctx, const LinkSpec& spec);

// A correlated link whose sub-query is read once into a hash table on its
// first key_count columns and probed with the outer keys; the compared
// columns follow the keys in the stored rows. The key filter is set after
// the link exists (it reads the candidate through link_column).
Eval* make_hashed_link(MemCtx* ctx, const LinkSpec& spec, int32_t key_count, Eval** keys, RawCmpFn* key_cmps);
void set_key_filter(Eval* link, Eval* filter);
// Column col of the link's current (candidate) row.
Eval* link_column(MemCtx* ctx, Eval* link, int32_t col, TypeID type);

// How a link is evaluated: read once, hashed on its keys, or run again.
enum class LinkMode { Prepared, Hashed, Again };
LinkMode link_mode(const Eval* link);

}  // namespace lkev

}  // namespace zv::sql
