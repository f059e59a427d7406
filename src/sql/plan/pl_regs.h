// The planner registers of the planning thread: the ROWNUM source (the
// operator whose row count ROWNUM reads), the hierarchy source (the
// operator whose first column is LEVEL), the ROWNUM nodes compiled since
// the current path began, the table-scan list of the planned statement
// being built (its table scans are appended to it) and the step counter of
// parallel plans. The state-size counter is the executor's
// (start_plan_state).
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::exec { class Scan; }
namespace zv::runtime { struct List; }
namespace zv::exec { struct RowNumNode; }

namespace zv::sql {

struct PlanRegs {
    Scan* rownum_src;
    Scan* hier_src;
    RowNumNode* rownum_chain;
    List** scans;
    uint16_t step;
};

PlanRegs& plan_regs();

// Sets op as the row source of every ROWNUM node of the chain.
void bind_rownums(RowNumNode* chain, Scan* op);

// Saves the planner registers and the state-size counter and clears them
// while one statement is planned (its table scans go to *scans); gives
// them back when its planning ends, however it ends, so planning may nest.
class PlanRegsScope {
public:
    explicit PlanRegsScope(List** scans);
    ~PlanRegsScope();
    PlanRegsScope(const PlanRegsScope&) = delete;
    PlanRegsScope& operator=(const PlanRegsScope&) = delete;
    // The run-time state the statement's operators reserved so far.
    uint32_t state_size() const;

private:
    PlanRegs saved_;
    uint32_t state_;
};

}  // namespace zv::sql
