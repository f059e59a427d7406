// The debugger's answers: the one-row reports of a stop and of a new
// breakpoint (lines and columns counted from 1), and the rows of TRACE GET.
#include <vector>

#include "catalog/obj/cata_obj.h"
#include "pl/debug/pl_debug_int.h"
#include "runtime/mem.h"
#include "sql/stmt/stmt_show_out.h"
#include "types/type_table.h"

namespace zv::pl {

using zv::sql::ReportCol;
using zv::sql::RT_BIGINT;
using zv::sql::RT_CHAR;
using zv::sql::RT_INT;

namespace {

constexpr ReportCol STOP_COLS[] = {
    {"OBJTYPE", RT_INT, -1}, {"OBJID", RT_BIGINT, -1}, {"L1", RT_INT, -1}, {"C1", RT_INT, -1},
    {"L2", RT_INT, -1},      {"C2", RT_INT, -1},       {"STATUS", RT_INT, -1},
};

int32_t line_of(uint32_t word) { return static_cast<int16_t>(word >> 16) + 1; }
int32_t column_of(uint32_t word) { return static_cast<int32_t>(word & 0xFFFF) + 1; }

// A row of the stop columns; a null routine gives zeros but the status.
void stop_row(DBC* s, const Procedure* p, uint32_t start, uint32_t end, int32_t status) {
    zv::sql::report_head(s, STOP_COLS, 7);
    zv::sql::report_row(s);
    // A package's or a trigger's routine reports its holder; any other one
    // itself, as a procedure.
    zv::sql::report_i4(s, p ? (p->obj_type ? p->obj_type : zv::catalog::OBJ_PROC) : 0);
    zv::sql::report_i8(s, p ? p->obj_id : 0);
    zv::sql::report_i4(s, p ? line_of(start) : 0);
    zv::sql::report_i4(s, p ? column_of(start) : 0);
    zv::sql::report_i4(s, p ? line_of(end) : 0);
    zv::sql::report_i4(s, p ? column_of(end) : 0);
    zv::sql::report_i4(s, status);
}

}  // namespace

void send_stop_report(DBC* s, const Tracer* t) {
    stop_row(s, t->stop_routine, t->stop_start, t->stop_end, t->status);
}

void send_brk_report(DBC* s, const BrkInfo& b, int32_t status) { stop_row(s, b.routine, b.start, b.end, status); }

void send_watch(DBC* s, const StopView& at, Node* const* exprs, int32_t n) {
    static constexpr ReportCol WATCH_COLS[] = {{"TYPE", RT_CHAR, 8}, {"VALUE", RT_CHAR, 256}};
    // Each value is made before its row starts: an error while evaluating
    // leaves no half row behind.
    std::vector<ZVVar> values(static_cast<size_t>(n));
    std::vector<const char*> types(static_cast<size_t>(n), nullptr);
    std::vector<bool> ok(static_cast<size_t>(n));
    struct Release {
        std::vector<ZVVar>& v;
        ~Release() {
            for (ZVVar& c : v) var_release(&c);
        }
    } release{values};
    for (int32_t i = 0; i < n; ++i)
        ok[static_cast<size_t>(i)] = eval_watch(at, exprs[i], &types[static_cast<size_t>(i)], &values[static_cast<size_t>(i)]);
    zv::sql::report_head(s, WATCH_COLS, 2);
    const TType* text = type_by_id(TypeID::Char);
    for (int32_t i = 0; i < n; ++i) {
        const auto k = static_cast<size_t>(i);
        zv::sql::report_row(s);
        if (!ok[k]) {
            zv::sql::report_text(s, "");
            zv::sql::report_text(s, "");
            continue;
        }
        zv::sql::report_text(s, types[k]);
        if (var_is_null(&values[k])) zv::sql::report_text(s, "");
        else text->out(&values[k], s);
    }
}

}  // namespace zv::pl
