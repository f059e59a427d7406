// libFuzzer entry: random text through the parser of one dialect. Besides
// crashes it checks the round trip: every statement that parses is written
// back as SQL text, which must parse to one statement equal to it, and its
// copy must equal it too. A tree too deep for the tree routines may refuse
// (TANTO_NEST_LEVEL); a tree without a text form may not. A text holding a
// NUL byte never parses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sql/nodes/node_ops.h"
#include "sql/nodes/node_text.h"
#include "sql_fuzz_env.h"

using namespace zv::sql;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SqlFuzzEnv& env = fuzz_env();
    const std::string text(reinterpret_cast<const char*>(data), size);
    FuzzInputMem mem;
    List* stmts = nullptr;
    try {
        stmts = parse_str(text, false, env.dialect);
    } catch (const RkError&) {
        return 0;
    }
    if (text.find('\0') != std::string::npos) fuzz_fail("a NUL byte is refused", text, dump_node(reinterpret_cast<Node*>(stmts)));
    for (List* c = stmts; c; c = c->next) {
        const Node* stmt = static_cast<const Node*>(lfirst(c));
        std::string back;
        try {
            if (!equal(clone_node(curr_mem(), stmt), stmt)) fuzz_fail("a copy is equal", text, dump_node(stmt));
            back = stmt_text(stmt, env.dialect);
        } catch (const RkError&) {
            if (curr_thd()->err.row == TANTO_NEST_LEVEL) continue;
            fuzz_fail("every statement has a text", text, curr_thd()->err.text);
        }
        List* again = nullptr;
        try {
            again = parse_str(back, false, env.dialect);
        } catch (const RkError&) {
            fuzz_fail("the text parses", text, back + "\n" + curr_thd()->err.text);
        }
        try {
            if (length(again) != 1 || !equal(lfirst(again), stmt))
                fuzz_fail("the text parses to an equal statement", text,
                          back + "\n" + dump_node(stmt) + "\n" + dump_node(static_cast<Node*>(lfirst(again))));
        } catch (const RkError&) {
            if (curr_thd()->err.row != TANTO_NEST_LEVEL) throw;
        }
    }
    return 0;
}
