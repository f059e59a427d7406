// The disassembler's listing of routines assembled by hand: the walk over
// jumps and exception tables, and the line of each operand form.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "pl_fixture.h"
#include "pl/disasm/pl_disasm.h"
#include "types/numeric.h"

namespace {

// Also checks, for every listing made here, that the length handed back agrees with the text's
// terminator.
std::string listing(const Procedure* p) {
    int32_t len = 0;
    const char* text = disassemble_proc(p, &len);
    EXPECT_EQ(static_cast<size_t>(len), std::strlen(text));
    return text;
}

// The image is written word by word, with jump targets patched in once they are known. The
// division by zero is never carried out; it is just code to list.
TEST(PlDisasm, ListsABlockWithItsExceptionTable) {
    PlThd t;
    Asm m;
    emit(&m.b, OP_ADJ_SP, 1, 0);
    // The 0 is a placeholder for the address of the exception table, which is not known yet.
    const int32_t push = emit(&m.b, OP_PUSH_FRAME, 0);
    emit(&m.b, OP_CONST_I, 7);
    emit(&m.b, OP_CONST_I, 0);
    emit(&m.b, OP_DIV_I);
    emit(&m.b, OP_STO, 0);
    const int32_t skip = emit(&m.b, OP_GOTO, 0, 0);
    // The count is the index of the next word to be written, here 16, so this is where the table
    // starts.
    const int32_t xp = m.b.count;
    // The table is its entry count followed by a pair for each entry: the exception number, -1 for
    // any, and the handler's address. One entry takes three words with the count, so the handler
    // is at xp + 3, which is 19.
    emit_word(&m.b, 1);
    emit_word(&m.b, static_cast<uint32_t>(-1));
    emit_word(&m.b, static_cast<uint32_t>(xp + 3));
    // The listing puts quotes around the string but does not double the one inside it.
    emit(&m.b, OP_CONST_STR, pool_add_str(&m.b, "it's", -1));
    emit(&m.b, OP_POP);
    const int32_t end = emit(&m.b, OP_POP_FRAME);
    emit(&m.b, OP_LOAD_VAR, 0);
    emit(&m.b, OP_RET, 1);
    emit(&m.b, OP_CONST_I, 99);  // behind the return: not reached
    // emit returned the index of the instruction itself, so its first operand is one word further
    // on.
    m.b.words[push + 1] = static_cast<uint32_t>(xp);
    m.b.words[skip + 1] = static_cast<uint32_t>(end);
    image_add_var(&m.b, VarInfo{"X", 5, -1, 1, 26, 0});
    EXPECT_EQ(listing(m.done("P1")),
              "\r\nProcedure P1 \r\nVariables:\r\n\t0\tX\r\nCodes:\r\n"
              "\t1\tADJ_SP LVAR_NUM(1) ARG_NUM(0)\r\n"
              "\t4\tPUSH_FRAME XP(16)\r\n"
              "\t6\tCONST_I 7\r\n"
              "\t8\tCONST_I 0\r\n"
              "\t10\tDIV_I\r\n"
              "\t11\tSTO 0\r\n"
              "\t13\tGOTO 22 0\r\n"
              "\t16\tEXTAB: SIZE(1)\r\n"
              "\t17\tWHEN EX -1 THEN 19\r\n"
              "\t19\tCONST_STR 'it's'\r\n"
              "\t21\tPOP\r\n"
              "\t22\tPOP_FRAME\r\n"
              "\t23\tLOAD_VAR 0\r\n"
              "\t25\tRET(1)\r\n");
}

// The walk has to follow both targets of a conditional jump and stop at code it has already
// listed; otherwise the REP back to 4 would keep it going round.
TEST(PlDisasm, ALoopIsListedOnceAndJumpsReachCodeBehindAReturn) {
    PlThd t;
    Asm m;
    emit(&m.b, OP_ADJ_SP, 0, 0);
    const int32_t head = emit(&m.b, OP_CONST_I, 1);
    const int32_t j = emit(&m.b, OP_JTRUE, 0, 0);
    emit(&m.b, OP_RET_NULL, 1);
    const int32_t body = emit(&m.b, OP_REP, head);
    m.b.words[j + 1] = static_cast<uint32_t>(body);
    // The jump takes three words, so j + 3 is the instruction right behind it, the RET_NULL at 9.
    // The other target, 11, can be reached only through the jump, since the code before it
    // returns.
    m.b.words[j + 2] = static_cast<uint32_t>(j + 3);
    EXPECT_EQ(listing(m.done()),
              "\r\nProcedure T \r\nVariables:\r\nCodes:\r\n"
              "\t1\tADJ_SP LVAR_NUM(0) ARG_NUM(0)\r\n"
              "\t4\tCONST_I 1\r\n"
              "\t6\tJTRUE 11 ELSE 9\r\n"
              "\t9\tRET_NULL(1)\r\n"
              "\t11\tREP 4\r\n");
}

TEST(PlDisasm, InvalidAndEmptyRoutines) {
    PlThd t;
    Asm m;
    emit(&m.b, OP_RET_NULL, 1);
    // Built without the helper's done(), so the image has code but no position entry, and the
    // listing must say so instead of walking the words.
    Procedure* p = image_procedure(&m.b, "Q");
    EXPECT_EQ(listing(p), "\r\nProcedure Q: No code\r\n") << "no position entry";
    // The same routine still lacks its position entry, so this also shows that Invalid is reported
    // ahead of No code.
    p->valid = 0;
    EXPECT_EQ(listing(p), "\r\nProcedure Q: Invalid\r\n");
    p->name = nullptr;
    EXPECT_EQ(listing(p), "\r\nProcedure: Invalid\r\n");
}

// One instruction at index 1, then RET_NULL: the line of index 1.
std::string line_of(const std::function<void(ImageBuf*)>& write) {
    Asm m;
    write(&m.b);
    // Gives the walk an instruction to stop at after the one under test.
    emit(&m.b, OP_RET_NULL, 1);
    const std::string text = listing(m.done());
    const size_t at = text.find("\t1\t");
    // Without this check substr would throw on a missing line; the "?" makes the comparison fail
    // with a readable value.
    if (at == std::string::npos) return "?";
    // Skips the three characters "\t1\t" and stops before the CR LF, keeping any blanks at the end
    // of the line.
    return text.substr(at + 3, text.find("\r\n", at) - at - 3);
}

TEST(PlDisasm, OperandForms) {
    PlThd t;
    Decimal d{};
    ASSERT_EQ(str2numeric("-12.25", 6, &d, -1), DEC_OK);
    // One third has no exact binary form, so the two constants show how many digits are printed:
    // sixteen for the double, six for the float.
    const double third = 1.0 / 3;
    uint64_t third_bits;
    // Code words hold raw bits, so the value is copied bit by bit; a cast would turn it into the
    // integer 0.
    std::memcpy(&third_bits, &third, 8);
    const float third_f = 1.0f / 3;
    uint32_t third_f_bits;
    std::memcpy(&third_f_bits, &third_f, 4);
    const Method* upper = nullptr;
    // Built-in functions are numbered from 1. The number of UPPER is looked up by name so that the
    // test does not depend on its place in the table.
    for (int32_t i = 1; i <= buildin_mthd_count() && !upper; ++i) {
        if (std::strcmp(get_method(i)->name, "UPPER") == 0) upper = get_method(i);
    }
    ASSERT_NE(upper, nullptr);
    struct Case {
        // A case writes into the buffer it is given because constants go into that image's own
        // pool, and the instruction holds the index found there.
        std::function<void(ImageBuf*)> write;
        // Not every operand is printed: STO_N shows its variable but not the precision given with
        // it.
        const char* want;
    } cases[] = {
        {[](ImageBuf* b) { emit(b, OP_CONST_BOOL, -1); }, "CONST_BOOL UNKNOW"},
        {[](ImageBuf* b) { emit(b, OP_CONST_BOOL, 1); }, "CONST_BOOL TRUE"},
        {[](ImageBuf* b) { emit_wide(b, OP_CONST_L, static_cast<uint64_t>(-1)); }, "CONST_L -1"},
        {[&](ImageBuf* b) { emit_wide(b, OP_CONST_D, third_bits); }, "CONST_D 0.3333333333333333"},
        {[&](ImageBuf* b) { emit(b, OP_CONST_F, third_f_bits); }, "CONST_F 0.333333"},
        {[&](ImageBuf* b) { emit(b, OP_CONST_N, pool_add_num(b, &d, numeric_len(&d))); }, "CONST_N -12.25"},
        {[](ImageBuf* b) { emit(b, OP_STO_N, 3, make_num_mod(10, 2)); }, "STO_N 3"},
        {[](ImageBuf* b) { emit(b, OP_STO_STR, 3, 20); }, "STO_STR TO(3) PRECI(20)"},
        {[](ImageBuf* b) { emit(b, OP_TYPE_CONVERT, 5, -1, 9, -1); }, "TYPE_CONVERT FROM 5(-1) TO 9(-1)"},
        {[](ImageBuf* b) { emit(b, OP_TEST_IN, 5, 3); }, "TEST IN TID=5 VAL_NUM=3 "},
        {[](ImageBuf* b) { emit(b, OP_SET_PARAM, 0, 30); }, "SET_PARAM PNO(0) TID(30)"},
        {[](ImageBuf* b) { emit(b, OP_IF_NULL_KEEP, 1, 9); }, "IF NULL 1 ELSE 9(NO POP)"},
        {[&](ImageBuf* b) { emit(b, OP_SYS_CALL, SYS_CALL_FUNC, upper->number, 1, 30); }, "SYS_CALL UPPER PN(1) TYPE(30)"},
        {[](ImageBuf* b) { emit(b, OP_CONST_DML, pool_add_sql(b, "SELECT 1", 8), 4); }, "CONST_DML(SELECT 1,4)"},
        {[](ImageBuf* b) { emit(b, OP_DEL_DML, 4); }, "DEL_DML 4 "},
        {[](ImageBuf* b) { emit(b, OP_TRANS_SAVEPOINT, pool_add_str(b, "SP1", -1)); }, "TRANS_SAVEPOINT SP1"},
    };
    for (const Case& c : cases) EXPECT_EQ(line_of(c.write), c.want);
}

}  // namespace
