// The code of the dynamic forms of EXECUTE as the compiler writes it: the
// text, the USING pairs, the INTO triples and the instruction, in both
// dialects, and the errors of their operands. (After the other files of
// its batch: the parse records it reads name a Procedure of their own.)
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "pl/compile/pl_compile.h"
#include "pl/disasm/pl_disasm.h"
#include "pl_fixture.h"
#include "runtime/node_list.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_base.h"
#include "sql/nodes/sql_nodes.h"
#include "types/charset/cs_sets.h"


namespace {

// The routine of text (a block, or a TSQL CREATE PROCEDURE) compiled: its
// code lines ("<index> <line>"), or its compile errors ("E<code> <text>").
std::string dyn_listing(const std::string& text, int dialect = zv::sql::DIALECT_DEFAULT) {
    Thd* thd = curr_thd();
    clear_parse_errors(thd);
    zv::pl::Procedure* p = nullptr;
    if (raised_level([&] {
            List* stmts = parse_str(text, false, dialect);
            Node* first = static_cast<Node*>(lfirst(stmts));
            zv::sql::ProcDef* def = is_a<zv::sql::CreProcedureStmt>(first) ? as_a<zv::sql::CreProcedureStmt>(first)->routine
                                                                   : as_a<zv::sql::ProcDef>(first);
            p = compile_routine(def, nullptr, 0);
        }))
        return std::string("raised ") + std::to_string(thd->err.code) + " " + thd->err.text;
    std::string out;
    if (thd->err.parse_errors) {
        for (const ParseErr* e = thd->err.parse_errors; e; e = e->next)
            out += (out.empty() ? "" : " | ") + ("E" + std::to_string(e->code)) + " " + e->text;
        clear_parse_errors(thd);
        return out;
    }
    std::istringstream listing(disassemble_proc(p, nullptr));
    bool codes = false;
    for (std::string line; std::getline(listing, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "Codes:") {
            codes = true;
            continue;
        }
        if (!codes || line.size() < 2) continue;
        const size_t tab = line.find('\t', 1);
        out += line.substr(1, tab - 1) + " " + line.substr(tab + 1) + "\n";
    }
    return out;
}

struct PlDynCompile : ::testing::Test {
    PlThd t;
    PlDynCompile() { init_charsets(); }
};

TEST_F(PlDynCompile, TextUsingAndInto) {
    struct Case {
        const char* text;
        const char* listing;
    } cases[] = {
        {"BEGIN EXECUTE IMMEDIATE 'CREATE TABLE t(a INTEGER)'; END;",
         "1 ADJ_SP LVAR_NUM(0) ARG_NUM(0)\n4 CONST_STR 'CREATE TABLE t(a INTEGER)'\n6 DYNA_SQL PN(0)\n8 RET_NULL(1)\n"},
        // The pairs (value, type id), then the triples (reference, type id,
        // modifier) of the targets.
        {"DECLARE n INTEGER; s CHAR(10); BEGIN EXECUTE IMMEDIATE 'SELECT a, b FROM t WHERE a = ?' INTO n, s USING 5; END;",
         "1 ADJ_SP LVAR_NUM(2) ARG_NUM(0)\n4 CONST_STR 'SELECT a, b FROM t WHERE a = ?'\n6 CONST_I 5\n8 CONST_I 5\n"
         "10 L_REF 0\n12 CONST_I 5\n14 CONST_I -1\n16 L_REF 1\n18 CONST_I 30\n20 CONST_I 10\n22 DYNSQL_INTO FN(2) PN(1)\n"
         "25 RET_NULL(1)\n"},
        // OUT binds: a reference, the type id marked (OUT: 0x60000000 | 5;
        // IN OUT: 0x40000000 | 6).
        {"DECLARE n INTEGER; m BIGINT; BEGIN EXECUTE IMMEDIATE 'BEGIN :1 := :2; END;' USING OUT n, IN OUT m; END;",
         "1 ADJ_SP LVAR_NUM(2) ARG_NUM(0)\n4 CONST_STR 'BEGIN :1 := :2; END;'\n6 L_REF 0\n8 CONST_I 1610612741\n"
         "10 L_REF 1\n12 CONST_I 1073741830\n14 DYNA_SQL PN(2)\n16 RET_NULL(1)\n"},
        {"DECLARE n INTEGER; BEGIN EXECUTE IMMEDIATE 5; END;", "E10064 statement text must be a string"},
        {"BEGIN EXECUTE IMMEDIATE 'x' USING 1, nope; END;", "E17021 expression (\"NOPE\") is wrong"},
        {"DECLARE n INTEGER; BEGIN EXECUTE IMMEDIATE 'x' INTO n, nope; END;", "E19156 variable (NOPE) is not defined"},
        {"DECLARE n CONSTANT INTEGER := 1; BEGIN EXECUTE IMMEDIATE 'x' USING OUT n; END;",
         "E19174 variable (N) cannot be assigned"},
        {"DECLARE n INTEGER; BEGIN EXECUTE IMMEDIATE 'x' BULK COLLECT INTO n; END;",
         "E17058 target variable (\"N\") of FETCH BULK is not a collection"},
        // Per collection (reference, kind, element type id, modifier), then
        // the count, the LIMIT and the pairs; one collection of records
        // gives its fields' (type id, modifier).
        {"DECLARE TYPE t IS TABLE OF INTEGER; a t; b t; BEGIN "
         "EXECUTE IMMEDIATE 'SELECT a, b FROM t' BULK COLLECT INTO a, b LIMIT 3; END;",
         "1 ADJ_SP LVAR_NUM(2) ARG_NUM(0)\n4 INIT_TAB ADDR(0) TYPE_ID(5)\n7 INIT_TAB ADDR(1) TYPE_ID(5)\n"
         "10 CONST_STR 'SELECT a, b FROM t'\n12 L_REF 0\n14 CONST_I 1005\n16 CONST_I 5\n18 CONST_I -1\n"
         "20 L_REF 1\n22 CONST_I 1005\n24 CONST_I 5\n26 CONST_I -1\n28 DYNSQL_BULK FN(2) LIMIT 3 PN(0)\n"
         "32 RET_NULL(1)\n"},
        {"DECLARE TYPE r IS RECORD (x INTEGER, y VARCHAR(5)); TYPE t IS TABLE OF r; a t; BEGIN "
         "EXECUTE IMMEDIATE 'SELECT a, b FROM t WHERE a > ?' BULK COLLECT INTO a USING 1; END;",
         "1 ADJ_SP LVAR_NUM(1) ARG_NUM(0)\n4 INIT_TAB ADDR(0) TYPE_ID(1003)\n"
         "7 CONST_STR 'SELECT a, b FROM t WHERE a > ?'\n9 CONST_I 1\n11 CONST_I 5\n13 L_REF 0\n15 CONST_I 1005\n"
         "17 CONST_I 5\n19 CONST_I -1\n21 CONST_I 30\n23 CONST_I 5\n25 DYNSQL_BULK_REC FN(2) LIMIT 0 PN(1)\n"
         "29 RET_NULL(1)\n"},
        // A cursor opened on a text: the old one closed, the text, the
        // USING pairs, the cursor made and stored.
        {"DECLARE c SYS_REFCURSOR; BEGIN OPEN c FOR 'SELECT a FROM t WHERE a > ?' USING 2; END;",
         "1 ADJ_SP LVAR_NUM(1) ARG_NUM(0)\n4 CLOSE_CURSOR 0\n6 CONST_STR 'SELECT a FROM t WHERE a > ?'\n"
         "8 CONST_I 2\n10 CONST_I 5\n12 DYNA_CURSOR (C) PN(1)\n15 STO_OBJ 0\n17 RET_NULL(1)\n"},
        {"DECLARE c SYS_REFCURSOR; BEGIN OPEN c FOR 'x' USING OUT c; END;",
         "E17021 expression (OUT \"C\") is wrong"},
    };
    for (const Case& c : cases) EXPECT_EQ(dyn_listing(c.text), c.listing) << c.text;
}

}  // namespace
