// The packed argument block of a job and the argument cells of its run.
#include "services/job/job_args.h"

#include <vector>

#include "exec/eval/expr.h"
#include "pl/pl_routine.h"
#include "pl/stored/pl_stored.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/analyze/an_const.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_tree.h"
#include "sql/plan/expr/expr.h"
#include "types/type_conver.h"

namespace zv::services {

namespace {

// Entry header: position, type id, length.
constexpr size_t ENTRY_HEAD = 3;

// The default of a formal, evaluated and converted to its type.
void eval_default(const zv::pl::RoutineParam& a, ZVVar* cell) {
    Query* q = make_query(QUERY_SELECT, nullptr, ANALYSE_STATEMENT, nullptr, -1, 0);
    Expr* x = parse_expr(q, a.def);
    if (x->ttype && x->ttype != a.type) {
        if (!can_convert(x->ttype, a.type)) rk_throw(LV_ERROR, ERR_TYPE_CONVER, x->ttype->name, a.type->name);
        x = cast_expr(x, a.type, a.mod);
    }
    compute_expr_st(plan_expr(curr_mem(), x), cell);
}

// A stored value as a cell of the formal's type; proc names the procedure
// in the error of a value that no longer converts.
void load_value(const zv::pl::RoutineParam& a, const JobParam& slot, const char* proc, ZVVar* cell) {
    if (slot.bytes.empty()) return;
    ZVVar v{};
    SetStrVar(&v, slot.bytes.data(), static_cast<uint32_t>(slot.bytes.size()));
    const TypeID want = a.type->type_id;
    // Stored under the low byte of the formal's type id: a formal whose
    // type changed since (the procedure was replaced) converts it.
    if ((type_num(want) & 0xFF) == slot.type_id) {
        var_move(cell, &v);
        return;
    }
    int done = 0;
    const int failed = ex_run([&] { done = convert_data(&v, static_cast<TypeID>(slot.type_id), cell, want, a.mod); });
    var_release(&v);
    if (failed || !done) rk_throw(LV_ERROR, ERR_JOB_ARG_TYPE, proc);
}

// Reads the entries of block into slots: true when every entry was read.
// Stops at an entry whose position is not below limit or whose value runs
// past the block or past its 127 bytes.
bool read_entries(const std::string& block, int32_t limit, JobParam* slots) {
    const auto* b = reinterpret_cast<const uint8_t*>(block.data());
    size_t at = 1;
    for (uint32_t e = 0; e < b[0]; ++e) {
        if (at + ENTRY_HEAD > block.size()) return false;
        const uint8_t pos = b[at], type = b[at + 1], len = b[at + 2];
        if (pos >= limit || len > JOB_ARG_VALUE_MAX || at + ENTRY_HEAD + len > block.size()) return false;
        // A set slot has a type id: an entry without one counts as NULL.
        slots[pos].type_id = type ? type : type_num(TypeID::Null);
        slots[pos].bytes.assign(block, at + ENTRY_HEAD, len);
        at += ENTRY_HEAD + len;
    }
    return true;
}

}  // namespace

bool pack_job_params(int32_t count, const JobParam* slots, std::string* out) {
    std::string block(1, '\0');
    uint8_t n = 0;
    for (int32_t i = 0; i < count && i < JOB_ARG_SLOTS; ++i) {
        const JobParam& s = slots[i];
        if (!s.type_id) continue;
        if (s.bytes.size() > JOB_ARG_VALUE_MAX) return false;
        block.push_back(static_cast<char>(i));
        block.push_back(static_cast<char>(s.type_id & 0xFF));
        block.push_back(static_cast<char>(s.bytes.size()));
        block += s.bytes;
        ++n;
    }
    if (block.size() > JOB_PARAM_MAX) return false;
    block[0] = static_cast<char>(n);
    *out = std::move(block);
    return true;
}

bool unpack_job_params0(JobParam* slots, const std::string& block) {
    for (int32_t i = 0; i < JOB_ARG_SLOTS; ++i) slots[i] = JobParam{};
    if (!block.empty() && read_entries(block, JOB_ARG_SLOTS, slots)) return true;
    for (int32_t i = 0; i < JOB_ARG_SLOTS; ++i) slots[i] = JobParam{};
    return false;
}

bool unpack_job_params(const zv::pl::StoredProc* p, const std::string& block, ZVVar* args) {
    std::vector<JobParam> slots(static_cast<size_t>(p->arg_count));
    if (!block.empty()) read_entries(block, p->arg_count, slots.data());
    for (int32_t i = 0; i < p->arg_count; ++i) {
        const zv::pl::RoutineParam& a = p->args[i];
        const JobParam& slot = slots[static_cast<size_t>(i)];
        if (slot.type_id)
            load_value(a, slot, p->obj.name, &args[i]);
        else if (a.def)
            eval_default(a, &args[i]);
        else
            return false;
    }
    return true;
}

}  // namespace zv::services
