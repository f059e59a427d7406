// Records and collections give their memory back: when the block that
// declares them ends, and when a declaration runs again in a loop. A block
// is run in a context of its own, once with a few members and once with
// thousands; the blocks left in the context must not depend on how many
// members were made, whether they are packed or in cells.
#include <gtest/gtest.h>

#include <string>

#include "pl_fixture.h"
#include "pl/block/pl_block.h"
#include "pl/run/pl_coll.h"
#include "runtime/node_list.h"
#include "runtime/upcall.h"
#include "sql/grammar/parse_entry.h"
#include "types/charset/cs_sets.h"

using namespace zv::pl;

namespace pl_coll_free_t {

struct PlCollFree : ::testing::Test {
    PlThd t;
    FreeObjFn saved = g_pl_up.free_obj;
    PlCollFree() {
        init_charsets();
        g_pl_up.free_obj = free_pl_obj;
    }
    ~PlCollFree() override { g_pl_up.free_obj = saved; }

    // The blocks left in a fresh context after text ran in it, with #
    // replaced by n; -1 when the block raised.
    int64_t blocks_after(std::string text, const std::string& n) {
        for (size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at)) text.replace(at, 1, n);
        LinkMem* ctx = create_link_mem(nullptr, false);
        int64_t blocks = -1;
        {
            MemSwitch in(as_ctx(ctx));
            t.thd.params = nullptr;
            t.thd.param_count = 0;
            clear_parse_errors(&t.thd);
            const int level = raised_level([&] {
                List* stmts = parse_str(text, false, DIALECT_DEFAULT);
                run_anon_block(static_cast<Node*>(lfirst(stmts)));
            });
            if (!level) blocks = static_cast<int64_t>(mem_stats(as_ctx(ctx)).blocks);
        }
        destroy_mem(as_ctx(ctx));
        return blocks;
    }
};

TEST_F(PlCollFree, FramesReleaseTheirCollections) {
    // Each kind, with members that own buffers and records; the literal
    // counts are written with the same number of digits so that both
    // texts compile to the same image.
    const char* texts[] = {
        "DECLARE TYPE nt IS TABLE OF VARCHAR(40); t nt := nt(); BEGIN FOR i IN 1..# LOOP t.EXTEND; "
        "t(i) := 'a member longer than eight bytes'; END LOOP; t.DELETE(2); t.TRIM; END;",
        "DECLARE TYPE it IS TABLE OF VARCHAR(40) INDEX BY INTEGER; t it; BEGIN FOR i IN 1..# LOOP "
        "t(i * 2) := 'a member longer than eight bytes'; END LOOP; t.DELETE(4, 8); END;",
        "DECLARE TYPE r IS RECORD(a INTEGER, b VARCHAR(40)); TYPE rt IS TABLE OF r INDEX BY VARCHAR(10); t rt; "
        "BEGIN FOR i IN 1..# LOOP t(TO_CHAR(i)).b := 'a member longer than eight bytes'; END LOOP; END;",
        "DECLARE TYPE va IS VARRAY(5000) OF VARCHAR(40); v va := va(); BEGIN FOR i IN 1..# LOOP v.EXTEND; "
        "v(i) := 'a member longer than eight bytes'; END LOOP; v.TRIM(2); END;",
        // Packed members: integers in pages, kept across a copy.
        "DECLARE TYPE nt IS TABLE OF INTEGER; t nt := nt(); c nt; BEGIN FOR i IN 1..# LOOP t.EXTEND; t(i) := i; "
        "END LOOP; c := t; t.DELETE(2); t.TRIM; END;",
        "DECLARE TYPE it IS TABLE OF BIGINT INDEX BY INTEGER; t it; c it; BEGIN FOR i IN 1..# LOOP t(i * 3) := i; "
        "END LOOP; c := t; t.DELETE(4, 8); END;",
        // A routine's frame releases its collections at each return.
        "DECLARE PROCEDURE p IS TYPE nt IS TABLE OF VARCHAR(40); t nt := nt('a member longer than eight bytes', "
        "'another member of some length'); c nt; BEGIN c := t; END; BEGIN FOR i IN 1..# LOOP p; END LOOP; END;",
    };
    for (const char* text : texts) {
        const int64_t few = blocks_after(text, "0003");
        const int64_t many = blocks_after(text, "3000");
        ASSERT_GE(few, 0) << text << ": " << t.thd.err.text;
        EXPECT_EQ(many, few) << text;
    }
}

}  // namespace pl_coll_free_t
