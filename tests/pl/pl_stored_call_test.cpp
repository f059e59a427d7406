// Stored routines called from blocks as the stored side lends them
// through the routine entries: the CALL of a resolved reference, the
// owner's ids for a definer's routine, and the refusals of a unit that is
// missing or not usable. (Alone at the end of its batch: the parse records
// it reads name a Procedure of their own.)
#include <gtest/gtest.h>
#include <strings.h>

#include <string>

#include "exec/eval/param.h"
#include "pl_fixture.h"
#include "pl/block/pl_block.h"
#include "pl/compile/pl_compile.h"
#include "pl/disasm/pl_disasm.h"
#include "pl/pl_routine.h"
#include "pl/run/pl_frame.h"
#include "runtime/node_list.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/sql_nodes.h"
#include "types/charset/cs_sets.h"
#include "types/type_table.h"

using zv::exec::ZVParam;

namespace {

struct PlStoredCall : ::testing::Test {
    PlThd t;
    ZVParam params[2]{};
    PlStoredCall() { init_charsets(); }

    // Runs text with :1 and :2 bound as INTEGER OUT parameters; the row it
    // raised, -1 when none.
    int run(const std::string& text) {
        params[0] = ZVParam{5, 1, nullptr, {}};
        params[1] = ZVParam{5, 1, nullptr, {}};
        t.thd.params = params;
        t.thd.param_count = 2;
        clear_parse_errors(&t.thd);
        const int level = raised_level([&] {
            List* stmts = parse_str(text, false, DIALECT_DEFAULT);
            run_anon_block(static_cast<Node*>(lfirst(stmts)));
        });
        EXPECT_EQ(pl_frame_level(&t.thd), 0) << text;
        EXPECT_EQ(pl_stack_top(&t.thd), 0) << text;
        return level ? t.thd.err.row : -1;
    }
    std::string out(int i) const {
        const ZVVar* v = &params[i].value;
        return var_is_null(v) ? "NULL" : std::to_string(var_get<int32_t>(v));
    }
};

// Stored routines as the stored side lends them: S.TWICE(n) and S.WHO(n)
// (the user id it runs as, plus n), compiled from their text; the units
// opened are counted.
struct StoredSide {
    zv::pl::Procedure* twice = nullptr;
    zv::pl::Procedure* who = nullptr;
    int opened = 0;
};
StoredSide* g_side = nullptr;
RoutineParam g_n_param[1];

int32_t resolve_side(const char* const* parts, int32_t n, RoutineCand* out, int32_t max) {
    if (n != 2 || strcasecmp(parts[0], "S") != 0 || max < 1) return 0;
    const bool twice = strcasecmp(parts[1], "TWICE") == 0;
    if (!twice && strcasecmp(parts[1], "WHO") != 0) return 0;
    g_n_param[0] = RoutineParam{"N", SysTypeI4, -1, 1, nullptr};
    out[0] = RoutineCand{RoutineRef{1, twice ? 70u : 71u, 0, twice ? "S.TWICE" : "S.WHO", nullptr}, g_n_param, 1,
                         SysTypeI4, -1};
    return 1;
}

const zv::pl::Procedure* open_side(RoutineRef* ref) {
    ++g_side->opened;
    ref->unit = ref->obj_id == 70 ? g_side->twice : g_side->who;
    return ref->unit;
}

zv::pl::Procedure* compile_text(const char* text) {
    List* stmts = parse_str(text, false, DIALECT_DEFAULT);
    auto* cre = static_cast<zv::sql::nodes::CreProcedureStmt*>(lfirst(stmts));
    zv::pl::Procedure* p = compile_routine(cre->routine, nullptr, 0);
    EXPECT_EQ(curr_thd()->err.parse_errors, nullptr) << text;
    return p;
}

TEST_F(PlStoredCall, ThroughTheirReference) {
    StoredSide side;
    g_side = &side;
    const PlRoutineEntries saved = g_pl_routines;
    g_pl_routines = PlRoutineEntries{resolve_side, open_side, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    side.twice = compile_text("FUNCTION twice(n INTEGER) RETURN INTEGER IS BEGIN RETURN n * 2; END;");
    side.who = compile_text("FUNCTION who(n INTEGER) RETURN INTEGER IS BEGIN RETURN CURRENT_USERID + n; END;");
    side.who->owner_id = 1000;
    t.thd.user_id = 7;
    EXPECT_EQ(run("BEGIN :1 := s.twice(21); s.twice(1); :2 := s.who(0); END;"), -1) << t.thd.err.text;
    EXPECT_EQ(out(0), "42");
    EXPECT_EQ(out(1), "1000") << "a definer's routine runs as its owner";
    EXPECT_EQ(side.opened, 3);
    EXPECT_EQ(t.thd.user_id, 7u) << "the caller's ids come back";
    side.who->current_user = 1;
    EXPECT_EQ(run("BEGIN :2 := s.who(1); END;"), -1) << t.thd.err.text;
    EXPECT_EQ(out(1), "8") << "a current-user routine keeps the caller's ids";
    // The listing names the routine a CALL reaches.
    List* stmts = parse_str("BEGIN :1 := s.twice(21); END;", false, DIALECT_DEFAULT);
    auto* block = static_cast<zv::sql::nodes::ProcDef*>(lfirst(stmts));
    const std::string listing = disassemble_proc(compile_routine(block, params, 2), nullptr);
    EXPECT_NE(listing.find("\tCONST_I 21\r\n\t6\tCALL  S.TWICE\r\n"), std::string::npos) << listing;
    // A unit the stored side cannot use passes every handler by.
    side.twice->valid = 0;
    EXPECT_EQ(run("BEGIN :1 := s.twice(1); EXCEPTION WHEN OTHERS THEN :2 := 1; END;"), ERR_PROC_UNUSABLE);
    EXPECT_EQ(out(1), "NULL");
    side.twice = nullptr;
    EXPECT_EQ(run("BEGIN :1 := s.twice(1); EXCEPTION WHEN OTHERS THEN :2 := 1; END;"), ERR_PROC_PTR);
    // Without the stored side a dotted name is no routine.
    g_pl_routines = PlRoutineEntries{};
    EXPECT_EQ(run("BEGIN s.twice(1); END;"), ERR_PL_COMPILE);
    ASSERT_NE(t.thd.err.parse_errors, nullptr);
    EXPECT_EQ(t.thd.err.parse_errors->code, 10012);
    g_pl_routines = saved;
    g_side = nullptr;
}

}  // namespace
