// The planner registers of the planning thread: the ROWNUM source (the
// operator whose row count ROWNUM reads), the hierarchy source (the
// operator whose first column is LEVEL), the ROWNUM nodes compiled since
// the current path began, the planned statement being built (its table
// scans are appended to it) and the step counter of parallel plans. The
// state-size counter is the executor's (start_plan_state).
#pragma once

#include <cstdint>

class Scan;
struct RowNumNode;
struct SelectNode;

struct PlanRegs {
    Scan* rownum_src;
    Scan* hier_src;
    RowNumNode* rownum_chain;
    SelectNode* stmt;
    uint16_t step;
};

PlanRegs& plan_regs();
