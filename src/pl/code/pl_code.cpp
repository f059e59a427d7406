// The opcode table and the position lookup.
#include "pl/code/pl_code.h"

#include <array>

namespace zv::pl {

namespace {

constexpr std::array<OpInfo, OP_LAST + 1> make_ops() {
    std::array<OpInfo, OP_LAST + 1> t{};
#define OP(code, name, mnem, words, form, fmt) t[code] = OpInfo{mnem, words, OpForm::form, fmt};
#include "pl/code/pl_op.def"
#undef OP
    return t;
}

constexpr auto OPS = make_ops();
constexpr OpInfo NO_OP{};

}  // namespace

const OpInfo& op_info(uint32_t op) { return op <= OP_LAST ? OPS[op] : NO_OP; }

const CodeSrcPos* find_src_pos(const Procedure* p, int32_t pc) {
    // The entries are sorted by first index: the innermost statement that
    // covers pc is the last one starting at or before it that still ends
    // at or after it.
    int32_t lo = 0, hi = p->pos_count;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (p->pos[mid].first <= pc) lo = mid + 1;
        else hi = mid;
    }
    for (int32_t i = lo - 1; i >= 0; --i) {
        if (p->pos[i].last >= pc) return &p->pos[i];
    }
    return nullptr;
}

}  // namespace zv::pl
