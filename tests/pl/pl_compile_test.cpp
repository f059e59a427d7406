// The compiler: small blocks, one per statement kind and operator family,
// compiled and checked against the listing a reader expects; the errors
// it records with their positions.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "exec/eval/param.h"
#include "pl_fixture.h"
#include "pl/compile/pl_compile.h"
#include "pl/disasm/pl_disasm.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_base.h"
#include "types/charset/cs_sets.h"

using namespace zv::pl;
using zv::exec::ZVParam;

namespace {

// The block of text compiled; its code lines ("<index> <line>", one a
// line), or its compile errors ("E<code> L<line> C<column> <text>").
std::string compiled(const std::string& text, ZVParam* params = nullptr, uint32_t n = 0) {
    // Works on the current thread's error state, so a call reads and clears the same list that the
    // parser and the compiler write to. The block is only compiled, never run.
    Thd* thd = curr_thd();
    // Errors left on the thread by an earlier case would otherwise be reported as this text's own.
    clear_parse_errors(thd);
    Procedure* p = nullptr;
    // An error raised out of the parser or the compiler gives a nonzero level and comes back as a
    // string starting with "raised", which none of the expected texts does, so the case fails with
    // the message shown. Errors that are merely recorded leave the level at zero and are read from
    // the list below.
    if (raised_level([&] {
            // Only the first statement of the text is compiled, so each case has to be a single
            // block.
            List* stmts = parse_str(text, false, DIALECT_DEFAULT);
            p = compile_routine(static_cast<zv::sql::ProcDef*>(lfirst(stmts)), params, n);
        }))
        return std::string("raised ") + std::to_string(thd->err.code) + " " + thd->err.text;
    std::string out;
    // Recorded errors take the place of the listing: p is not looked at when there are any.
    if (thd->err.parse_errors) {
        for (const ParseErr* e = thd->err.parse_errors; e; e = e->next)
            out += (out.empty() ? "" : " | ") + ("E" + std::to_string(e->code)) + " L" + std::to_string((e->pos >> 16) + 1) +
                   " C" + std::to_string((e->pos & 0xFFFF) + 1) + " " + e->text;
        clear_parse_errors(thd);
        return out;
    }
    // The disassembler ends its lines with CR LF. getline cuts at the LF, so the CR is taken off
    // below, and the expected texts can use a plain newline.
    std::istringstream listing(disassemble_proc(p, nullptr));
    bool codes = false;
    for (std::string line; std::getline(listing, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The routine's name and its variables come before this heading and are dropped, so a case
        // states nothing but its code.
        if (line == "Codes:") {
            codes = true;
            continue;
        }
        if (!codes || line.size() < 2) continue;
        // The search starts at 1 to pass the tab that opens the line. For "\t4\tCONST_I 1" it
        // finds the tab at 2, which gives the index "4" and the text "CONST_I 1".
        const size_t tab = line.find('\t', 1);
        out += line.substr(1, tab - 1) + " " + line.substr(tab + 1) + "\n";
    }
    return out;
}

// Shared by all tests of the compiler; the character sets are set up before a text is parsed.
struct PlCompile : ::testing::Test {
    PlThd t;
    PlCompile() { init_charsets(); }
};

// Compares whole listings, so a change in an instruction's size, order or operands shows up, and
// so does a shifted jump target.
TEST_F(PlCompile, ListingsOfSmallBlocks) {
    // Both parameters have type 5, and the second is bound to 7. That value ends up in the code:
    // :2 compiles to CONST_I 7, not to a read of the parameter at run time.
    ZVParam params[2]{};
    params[0].type_id = 5;
    params[1].type_id = 5;
    var_set<int32_t>(&params[1].value, 7);
    // The number before an instruction is its word index, counted from 1. ADJ_SP with two operands
    // fills words 1 to 3, so the next instruction is at 4; an operator such as ADD_I takes one
    // word. Adding an instruction to a case therefore moves every later index and the jump targets
    // behind it.
    struct Case {
        const char* text;
        // The text must match to the last character, including the blank that ends the TEST IN
        // line. In GOTO the second operand is the number of frames to close: GOTO 10 1 jumps past
        // the POP_FRAME at 9 and so closes that frame itself. In the CASE listing the five NULLOPs
        // at 20 to 24 fill the room of a TYPE_CONVERT, which the 1.5 branch does not need and the
        // ELSE branch uses at 27.
        const char* listing;
    } cases[] = {
        {"DECLARE x INTEGER := 1; y BIGINT; BEGIN y := x + 2; END;",
         "1 ADJ_SP LVAR_NUM(2) ARG_NUM(0)\n4 CONST_I 1\n6 STO 0\n8 LOAD_VAR 0\n10 CONST_I 2\n12 ADD_I\n"
         "13 TYPE_CONVERT FROM 5(-1) TO 6(-1)\n18 STO 1\n20 RET_NULL(1)\n"},
        {"DECLARE n INTEGER := 5; s CHAR(10); BEGIN IF n > 3 THEN s := 'big'; ELSIF n = 3 THEN s := 'three'; "
         "ELSE s := 'small'; END IF; END;",
         "1 ADJ_SP LVAR_NUM(2) ARG_NUM(0)\n4 CONST_I 5\n6 STO 0\n8 LOAD_VAR 0\n10 CONST_I 3\n12 CMPJGI 15 ELSE 23\n"
         "15 CONST_STR 'big'\n17 STO_STR TO(1) PRECI(10)\n20 GOTO 43 0\n23 LOAD_VAR 0\n25 CONST_I 3\n"
         "27 CMPJEI 30 ELSE 38\n30 CONST_STR 'three'\n32 STO_STR TO(1) PRECI(10)\n35 GOTO 43 0\n"
         "38 CONST_STR 'small'\n40 STO_STR TO(1) PRECI(10)\n43 RET_NULL(1)\n"},
        // The FOR steps only while below its limit; WHILE and EXIT WHEN.
        {"DECLARE s INTEGER := 0; BEGIN FOR i IN 1..3 LOOP s := s + i; END LOOP; "
         "WHILE s > 0 LOOP s := s - 1; EXIT WHEN s = 2; END LOOP; END;",
         "1 ADJ_SP LVAR_NUM(3) ARG_NUM(0)\n4 CONST_I 0\n6 STO 0\n8 CONST_I 1\n10 STO 1\n12 CONST_I 3\n14 STO 2\n"
         "16 LOAD_VAR 2\n18 LOAD_VAR 1\n20 CMPJGEI 23 ELSE 41\n23 LOAD_VAR 0\n25 LOAD_VAR 1\n27 ADD_I\n28 STO 0\n"
         "30 LOAD_VAR 1\n32 LOAD_VAR 2\n34 CMPJLI 37 ELSE 41\n37 INC_I 1\n39 REP 23\n41 LOAD_VAR 0\n43 CONST_I 0\n"
         "45 CMPJGI 48 ELSE 67\n48 LOAD_VAR 0\n50 CONST_I 1\n52 SUB_I\n53 STO 0\n55 LOAD_VAR 0\n57 CONST_I 2\n"
         "59 CMPJEI 62 ELSE 65\n62 GOTO 67 0\n65 REP 41\n67 RET_NULL(1)\n"},
        // A GOTO out of a block closes its frame.
        {"BEGIN <<first>> NULL; BEGIN GOTO last; END; <<last>> NULL; END;",
         "1 ADJ_SP LVAR_NUM(0) ARG_NUM(0)\n4 PUSH_FRAME XP(0)\n6 GOTO 10 1\n9 POP_FRAME\n10 RET_NULL(1)\n"},
        {"BEGIN <<l1>> LOOP LOOP EXIT l1; END LOOP; END LOOP; RETURN; END;",
         "1 ADJ_SP LVAR_NUM(0) ARG_NUM(0)\n4 GOTO 11 0\n7 REP 4\n9 REP 4\n11 RET_NULL(1)\n"},
        // NULL tests and IN as values.
        {"DECLARE b BOOLEAN; x INTEGER; BEGIN b := x IS NULL AND x NOT IN (1, 2); END;",
         "1 ADJ_SP LVAR_NUM(2) ARG_NUM(0)\n4 LOAD_VAR 1\n6 IF NULL 9 ELSE 14\n9 CONST_BOOL TRUE\n11 GOTO 16 0\n"
         "14 CONST_BOOL FALSE\n16 LOAD_VAR 1\n18 CONST_I 1\n20 CONST_I 2\n22 TEST IN TID=5 VAL_NUM=2 \n25 NOT\n26 AND\n"
         "27 STO 0\n29 RET_NULL(1)\n"},
        // CASE: each branch's room holds its conversion and the jump to the end.
        {"DECLARE i INTEGER := 2; d DOUBLE; BEGIN d := CASE i WHEN 1 THEN 1.5 ELSE i END; END;",
         "1 ADJ_SP LVAR_NUM(2) ARG_NUM(0)\n4 CONST_I 2\n6 STO 0\n8 LOAD_VAR 0\n10 CONST_I 1\n12 CMPJEI 15 ELSE 25\n"
         "15 CONST_N 1.5\n17 GOTO 32 0\n20 NULLOP\n21 NULLOP\n22 NULLOP\n23 NULLOP\n24 NULLOP\n25 LOAD_VAR 0\n"
         "27 TYPE_CONVERT FROM 5(-1) TO 7(-1)\n32 TYPE_CONVERT FROM 7(-1) TO 9(-1)\n37 STO 1\n39 RET_NULL(1)\n"},
        // NVL, a built-in function and concatenation.
        {"DECLARE s CHAR(20); BEGIN s := UPPER(NVL(s, 'x')) || 'y'; END;",
         "1 ADJ_SP LVAR_NUM(1) ARG_NUM(0)\n4 LOAD_VAR 0\n6 IF NULL 9 ELSE 12(NO POP)\n9 POP\n10 CONST_STR 'x'\n"
         "12 SYS_CALL UPPER PN(1) TYPE(30)\n17 CONST_STR 'y'\n19 ADD_STR\n20 STO_STR TO(0) PRECI(20)\n23 RET_NULL(1)\n"},
        // A registered operator as a condition.
        {"DECLARE s CHAR(5) := 'abc'; BEGIN IF s LIKE 'a%' THEN NULL; END IF; END;",
         "1 ADJ_SP LVAR_NUM(1) ARG_NUM(0)\n4 CONST_STR 'abc'\n6 STO_STR TO(0) PRECI(5)\n9 LOAD_VAR 0\n"
         "11 CONST_STR 'a%'\n13 CONST_NULL\n14 SYS_CALL OPER(LIKE) PN(3) TYPE(2)\n19 JTRUE 22 ELSE 25\n22 GOTO 25 0\n"
         "25 RET_NULL(1)\n"},
        // Request parameters: a constant of the value bound, SET_PARAM for
        // an assignment.
        {"BEGIN :1 := -:2; END;",
         "1 ADJ_SP LVAR_NUM(0) ARG_NUM(0)\n4 CONST_I 7\n6 NEG_I\n7 SET_PARAM PNO(0) TID(5)\n10 RET_NULL(1)\n"},
    };
    // All cases get the same two parameters, though only the last one names them. Flags set while
    // compiling stay in the array and are checked after the loop.
    for (const Case& c : cases) EXPECT_EQ(compiled(c.text, params, 2), c.listing) << c.text;
    EXPECT_TRUE(params[0].flags & PARAM_OUT) << "an assigned parameter goes back to the client";
    // The second parameter is read but not assigned, so it must not be marked for return.
    EXPECT_FALSE(params[1].flags & PARAM_OUT);
}

// Each text parses but breaks a rule of the compiler. Code, line, column and wording are all
// compared.
TEST_F(PlCompile, ErrorsAreRecordedAtTheirPositions) {
    struct Case {
        const char* text;
        // Names appear in upper case in the messages even where the text has them in lower case: y
        // is reported as (Y). The last case shows that compiling goes on after a bad statement,
        // with the errors in source order.
        const char* errors;
    } cases[] = {
        {"BEGIN\n  NULL;\n  y := 1;\nEND;", "E19156 L3 C3 variable (Y) is not defined"},
        {"DECLARE c CONSTANT INTEGER := 1; BEGIN c := 2; END;", "E19174 L1 C40 variable (C) cannot be assigned"},
        {"DECLARE x INTEGER; x BIGINT; BEGIN NULL; END;", "E19173 L1 C20 variable (X) is already defined"},
        {"BEGIN EXIT; END;", "E3053 L1 C7 no loop labelled () is open"},
        {"BEGIN LOOP CONTINUE nope; END LOOP; END;", "E19179 L1 C12 the statement labelled (NOPE) is not a loop"},
        {"BEGIN GOTO nowhere; END;", "E5241 L1 C7 label (NOWHERE) does not exist"},
        {"DECLARE x INTEGER; BEGIN IF x THEN NULL; END IF; END;", "E17074 L1 C29 the condition is not a BOOLEAN expression"},
        {"DECLARE b BOOLEAN; BEGIN b := 'a' > 'b' AND 1; END;", "E17073 L1 C31 expression (1) is not BOOLEAN"},
        {"DECLARE x INTEGER; BEGIN SELECT 1, 2 INTO x; END;",
         "E19181 L1 C26 the number of result columns differs from the number of INTO targets"},
        // Two errors, each at its statement.
        {"DECLARE x INTEGER; BEGIN x := y; z := 1; END;",
         "E17021 L1 C31 expression (\"Y\") is wrong | E19156 L1 C34 variable (Z) is not defined"},
    };
    // No parameters are passed here. A text that compiled after all would return its listing and
    // fail the comparison.
    for (const Case& c : cases) EXPECT_EQ(compiled(c.text), c.errors) << c.text;
}

}  // namespace

namespace {

// Calls push their arguments (a reference for IN OUT, the default left
// out) and jump to the nested routine, whose code follows the block's;
// handler tables stand behind the jump over them; an autonomous function
// commits and pops its transaction on every return.
TEST_F(PlCompile, CallsAndHandlersList) {
    // LCALL names the word before the routine's first instruction: LCALL 13 enters the code listed
    // from 14, just as the block's own code starts at 1 and not at 0. Arguments take the first
    // variable slots, so a and b are slots 0 and 1. A procedure call is followed by POP, while the
    // function's result stays for SET_PARAM.
    struct Case {
        const char* text;
        // In a handler table each entry takes two words, the exception number and the handler's
        // address, with -1 for OTHERS. The table at 13 with two entries thus ends at 17, and the
        // first handler starts at 18. Words 29 to 32 of the last case are missing from the listing
        // because no jump or fall-through reaches them.
        const char* listing;
    } cases[] = {
        {"DECLARE x INTEGER; PROCEDURE p(a IN OUT INTEGER, b INTEGER DEFAULT 2) IS BEGIN a := a + b; END; "
         "BEGIN p(x); END;",
         "1 ADJ_SP LVAR_NUM(1) ARG_NUM(0)\n4 L_REF 0\n6 CONST_I 2\n8 LCALL  13\n10 POP\n11 RET_NULL(1)\n"
         "14 ADJ_SP LVAR_NUM(0) ARG_NUM(2)\n17 LOAD_VAR 0\n19 LOAD_VAR 1\n21 ADD_I\n22 STO 0\n24 RET_NULL(1)\n"},
        {"DECLARE e EXCEPTION; BEGIN BEGIN RAISE e 'm'; EXCEPTION WHEN e THEN NULL; WHEN OTHERS THEN RAISE; END; END;",
         "1 ADJ_SP LVAR_NUM(0) ARG_NUM(0)\n4 PUSH_FRAME XP(13)\n6 CONST_STR 'm'\n8 THROW 50001 \n10 GOTO 28 0\n"
         "13 EXTAB: SIZE(2)\n14 WHEN EX 50001 THEN 18\n16 WHEN EX -1 THEN 21\n18 GOTO 27 0\n21 CONST_NULL\n"
         "22 THROW 0 \n24 GOTO 27 0\n27 CLR_EX\n28 POP_FRAME\n29 RET_NULL(1)\n"},
        {"DECLARE FUNCTION f(n INTEGER) RETURN INTEGER IS PRAGMA AUTONOMOUS_TRANSACTION; BEGIN COMMIT; RETURN n; "
         "EXCEPTION WHEN OTHERS THEN ROLLBACK; RETURN 0; END; BEGIN SAVEPOINT s; ROLLBACK TO s; :1 := f(1); END;",
         "1 ADJ_SP LVAR_NUM(0) ARG_NUM(0)\n4 TRANS_SAVEPOINT S\n6 TRANS_RB_TO S\n8 CONST_I 1\n10 LCALL  17\n"
         "12 SET_PARAM PNO(0) TID(5)\n15 RET_NULL(1)\n18 ADJ_SP LVAR_NUM(0) ARG_NUM(1)\n21 ATRANS_BEGIN\n"
         "22 TRANS_COMMIT\n23 LOAD_VAR 0\n25 TRANS_COMMIT\n26 ATRANS_POP\n27 RET(1)\n33 EXTAB: SIZE(1)\n"
         "34 WHEN EX -1 THEN 36\n36 TRANS_ABORT\n37 CONST_I 0\n39 TRANS_COMMIT\n40 ATRANS_POP\n41 RET(1)\n"},
    };
    ZVParam params[1]{};
    // The 5 is the type that SET_PARAM lists as TID(5).
    params[0] = ZVParam{5, 1, nullptr, {}};
    for (const Case& c : cases) EXPECT_EQ(compiled(c.text, params, 1), c.listing) << c.text;
}

}  // namespace
