// The interpreter on routines assembled by hand: arithmetic and its
// overflow checks, errors taken by a block's exception table, the checked
// stores, three-valued logic, the value-stack and frame limits and the
// loop guard.
#include <gtest/gtest.h>

#include <climits>

#include "pl_fixture.h"
#include "pl/run/pl_frame.h"
#include "types/type_numeric.h"

namespace {

// A routine computing one value from two constants and an operator.
Procedure* binary(Op load, int64_t a, int64_t b, Op op) {
    // The operands are pushed in the order a, b, so a is the left side: 7 and 0 under OP_DIV_I ask
    // for 7 / 0.
    Asm m;
    emit(&m.b, OP_ADJ_SP, 0, 0);
    for (int64_t v : {a, b}) {
        // OP_CONST_L carries a 64-bit operand and needs emit_wide; the other loads take an
        // int32_t, so a and b must fit in 32 bits for them or the cast changes the value.
        if (load == OP_CONST_L) emit_wide(&m.b, OP_CONST_L, static_cast<uint64_t>(v));
        else emit(&m.b, load, static_cast<int32_t>(v));
    }
    emit(&m.b, op);
    emit(&m.b, OP_RET, 1);
    return m.done();
}

// The routine computes (7 + 5) * 3 = 36, passes it through slot 0, then divides by -6 to give -6.
// A lost store or swapped division operands would change the result.
TEST(PlRun, ArithmeticReturnsItsValue) {
    PlThd t;
    Asm m;
    // The first operand reserves one local, the slot 0 that OP_STO and OP_LOAD_VAR use below.
    emit(&m.b, OP_ADJ_SP, 1, 0);
    emit(&m.b, OP_CONST_I, 7);
    emit(&m.b, OP_CONST_I, 5);
    emit(&m.b, OP_ADD_I);
    emit(&m.b, OP_CONST_I, 3);
    emit(&m.b, OP_MUL_I);
    emit(&m.b, OP_STO, 0);
    emit(&m.b, OP_LOAD_VAR, 0);
    emit(&m.b, OP_CONST_I, -6);
    emit(&m.b, OP_DIV_I);
    emit(&m.b, OP_RET, 1);
    Ran r = run_proc(m.done());
    ASSERT_EQ(r.level, 0) << curr_thd()->err.text;
    EXPECT_EQ(var_get<int32_t>(&r.value), -6);
    // A finished routine must leave neither cells nor frames behind, since later calls on the same
    // thread record start from these levels.
    EXPECT_EQ(pl_stack_top(&t.thd), 0);
    EXPECT_EQ(pl_frame_level(&t.thd), 0);
}

TEST(PlRun, IntegerOverflowAndDivisionRaise) {
    PlThd t;
    // Each overflow row lies just past a limit or well over it: 65536 * 65536 is 2^32, INT_MIN /
    // -1 would be 2^31, and LLONG_MIN / 2 * 3 is -3 * 2^62, below -2^63. A row of -1 means the
    // routine must return normally. INT_MIN % -1 is among those, although the plain C++ expression
    // is undefined.
    struct Case {
        Op load;
        int64_t a, b;
        Op op;
        int row;
    } cases[] = {
        {OP_CONST_I, INT_MAX, 1, OP_ADD_I, ERR_DATA_LEN},
        {OP_CONST_I, INT_MIN, 1, OP_SUB_I, ERR_DATA_LEN},
        {OP_CONST_I, 65536, 65536, OP_MUL_I, ERR_DATA_LEN},
        {OP_CONST_I, INT_MIN, -1, OP_DIV_I, ERR_DATA_LEN},
        {OP_CONST_I, 7, 0, OP_DIV_I, ERR_DIV_ZERO},
        {OP_CONST_I, 7, 0, OP_MOD_I, ERR_DIV_ZERO},
        {OP_CONST_L, LLONG_MAX, 1, OP_ADD_L, ERR_DATA_LEN},
        {OP_CONST_L, LLONG_MIN, -1, OP_DIV_L, ERR_DATA_LEN},
        {OP_CONST_L, LLONG_MIN / 2, 3, OP_MUL_L, ERR_DATA_LEN},
        // The neighbours of the limits still compute.
        {OP_CONST_I, INT_MAX - 1, 1, OP_ADD_I, -1},
        {OP_CONST_I, INT_MIN + 1, -1, OP_DIV_I, -1},
        {OP_CONST_I, INT_MIN, -1, OP_MOD_I, -1},
    };
    for (const Case& c : cases) {
        Ran r = run_proc(binary(c.load, c.a, c.b, c.op));
        EXPECT_EQ(r.row, c.row) << op_info(c.op).mnemonic << " " << c.a << " " << c.b;
        // The level and code are looked at only for cases that raise. A length error has code
        // 17005, a zero divisor 19005.
        if (c.row > 0) {
            EXPECT_EQ(r.level, LV_ERROR);
            EXPECT_EQ(curr_thd()->err.code, c.row == ERR_DATA_LEN ? 17005 : 19005);
        }
        // Checked after raises too: the operands of the failed instruction must be gone before the
        // next case runs on the same thread.
        EXPECT_EQ(pl_stack_top(&t.thd), 0);
    }
    // Negation has one operand, so binary() with its two loads does not fit. The negative of
    // INT_MIN is 2147483648, one more than INT_MAX.
    Ran neg = run_proc([] {
        Asm m;
        emit(&m.b, OP_ADJ_SP, 0, 0);
        emit(&m.b, OP_CONST_I, INT_MIN);
        emit(&m.b, OP_NEG_I);
        emit(&m.b, OP_RET, 1);
        return m.done();
    }());
    EXPECT_EQ(neg.row, ERR_DATA_LEN);
}

// PUSH_FRAME with an exception table taking every error (-1): the handler
// stores 1 in slot 0; the routine returns slot 0.
Procedure* guarded(Op load, int64_t a, int64_t b, Op op) {
    // The code is laid out as the guarded operation, a jump, the exception table, the handler and
    // a shared OP_POP_FRAME. Forward references are written as 0 and patched once their targets
    // are known.
    Asm m;
    emit(&m.b, OP_ADJ_SP, 1, 0);
    // Slot 0 starts at 0, so a returned 1 can come only from the handler.
    emit(&m.b, OP_CONST_I, 0);
    emit(&m.b, OP_STO, 0);
    const int32_t push = emit(&m.b, OP_PUSH_FRAME, 0);
    if (load == OP_CONST_L) {
        emit_wide(&m.b, OP_CONST_L, static_cast<uint64_t>(a));
        emit_wide(&m.b, OP_CONST_L, static_cast<uint64_t>(b));
    } else {
        emit(&m.b, load, static_cast<int32_t>(a));
        emit(&m.b, load, static_cast<int32_t>(b));
    }
    emit(&m.b, op);
    // The result is dropped, so a successful operation leaves slot 0 as it was and the stack level
    // where the block began.
    emit(&m.b, OP_POP);
    // The table is data lying in the code, so the normal path has to jump over it as well as over
    // the handler.
    const int32_t skip = emit(&m.b, OP_GOTO, 0, 0);
    const int32_t xp = m.b.count;
    // The three table words are 1, the error code -1 and the handler's index. The last is patched
    // below because the handler starts right after the table.
    emit_word(&m.b, 1);
    emit_word(&m.b, static_cast<uint32_t>(-1));
    emit_word(&m.b, 0);
    const int32_t handler = m.b.count;
    m.b.words[xp + 2] = static_cast<uint32_t>(handler);
    emit(&m.b, OP_CONST_I, 1);
    emit(&m.b, OP_STO, 0);
    // The handler falls through to this instruction and the normal path jumps to it, so both leave
    // the block through one OP_POP_FRAME.
    const int32_t end = emit(&m.b, OP_POP_FRAME);
    // An instruction's first operand is the word after its index, hence push + 1 and skip + 1.
    m.b.words[push + 1] = static_cast<uint32_t>(xp);
    m.b.words[skip + 1] = static_cast<uint32_t>(end);
    emit(&m.b, OP_LOAD_VAR, 0);
    emit(&m.b, OP_RET, 1);
    return m.done();
}

TEST(PlRun, ABlocksHandlerTakesOrdinaryErrors) {
    PlThd t;
    // The two failing operations are INT_MAX + 1 and 1 / 0, so both an overflow and a zero divisor
    // must reach the same handler.
    for (Op op : {OP_ADD_I, OP_DIV_I}) {
        Ran r = run_proc(guarded(OP_CONST_I, op == OP_ADD_I ? INT_MAX : 1, op == OP_ADD_I ? 1 : 0, op));
        ASSERT_EQ(r.level, 0) << curr_thd()->err.text;
        EXPECT_EQ(var_get<int32_t>(&r.value), 1) << op_info(op).mnemonic;
        EXPECT_EQ(curr_thd()->err.level, 0) << "the return clears the error the handler took";
    }
    // Without an error the handler must stay idle: 1 + 2 is computed and dropped, and slot 0 still
    // holds 0.
    Ran calm = run_proc(guarded(OP_CONST_I, 1, 2, OP_ADD_I));
    EXPECT_EQ(var_get<int32_t>(&calm.value), 0);
    EXPECT_EQ(pl_frame_level(&t.thd), 0);
}

// In the TSQL dialect a block's table index is its CATCH code, and an
// error walks out of a block without one to the first enclosing CATCH.
TEST(PlRun, TsqlErrorsWalkOutToTheEnclosingCatch) {
    PlThd t;
    Asm m;
    emit(&m.b, OP_ADJ_SP, 1, 0);
    emit(&m.b, OP_CONST_I, 0);
    emit(&m.b, OP_STO, 0);
    const int32_t outer = emit(&m.b, OP_PUSH_FRAME, 0);
    // This operand stays 0, which marks the inner block as having no CATCH; the outer block's 0 is
    // patched below.
    emit(&m.b, OP_PUSH_FRAME, 0);
    emit(&m.b, OP_CONST_I, 1);
    emit(&m.b, OP_CONST_I, 0);
    emit(&m.b, OP_DIV_I);
    emit(&m.b, OP_POP_FRAME);
    const int32_t skip = emit(&m.b, OP_GOTO, 0, 0);
    // The CATCH code starts at the next word to be written, so the outer block's operand takes the
    // current count.
    m.b.words[outer + 1] = static_cast<uint32_t>(m.b.count);
    emit(&m.b, OP_CONST_I, 7);
    emit(&m.b, OP_STO, 0);
    emit(&m.b, OP_CLR_EX);
    m.b.words[skip + 1] = static_cast<uint32_t>(emit(&m.b, OP_POP_FRAME));
    emit(&m.b, OP_LOAD_VAR, 0);
    emit(&m.b, OP_RET, 1);
    Procedure* p = m.done();
    // The flag must be set before the run, because it decides whether a block's operand is read as
    // CATCH code or as an exception table.
    p->tsql = 1;
    Ran r = run_proc(p);
    ASSERT_EQ(r.level, 0) << curr_thd()->err.text;
    EXPECT_EQ(var_get<int32_t>(&r.value), 7);
    EXPECT_EQ(pl_stack_top(&t.thd), 0);
    // The error skips the inner OP_POP_FRAME, so a level of 0 shows that walking out also gave up
    // the inner frame.
    EXPECT_EQ(pl_frame_level(&t.thd), 0);
}

TEST(PlRun, TheLoopGuardAbortsTheRequest) {
    PlThd t;
    // The limit is a global shared with other tests. The checks before its restoration are
    // EXPECTs, which do not leave the test early.
    const int64_t saved = g_max_loop_num;
    g_max_loop_num = 1000;
    // A handler for everything does not take the guard's level 19.
    Asm m;
    emit(&m.b, OP_ADJ_SP, 0, 0);
    const int32_t push = emit(&m.b, OP_PUSH_FRAME, 0);
    const int32_t head = m.b.count;
    // OP_REP's target is its own index, so the routine spins on this one instruction until the
    // guard stops it.
    emit(&m.b, OP_REP, head);
    const int32_t xp = m.b.count;
    m.b.words[push + 1] = static_cast<uint32_t>(xp);
    emit_word(&m.b, 1);
    emit_word(&m.b, static_cast<uint32_t>(-1));
    // The handler index xp + 3 is the OP_RET_NULL just after the table. Had the handler taken the
    // error, the routine would have returned normally with level 0.
    emit_word(&m.b, static_cast<uint32_t>(xp + 3));
    emit(&m.b, OP_RET_NULL, 2);
    Ran r = run_proc(m.done());
    EXPECT_EQ(r.level, LV_ABORT);
    EXPECT_EQ(r.row, ERR_ABORT);
    EXPECT_EQ(t.thd.loop_count, 1000u);
    g_max_loop_num = saved;
}

TEST(PlRun, TheValueStackHoldsUpTo1022Cells) {
    PlThd t;
    // The 1021 locals and one constant make 1022 cells, which fit; a second constant makes 1023
    // and must raise.
    for (int extra : {1, 2}) {
        Asm m;
        emit(&m.b, OP_ADJ_SP, 1021, 0);
        for (int i = 0; i < extra; ++i) emit(&m.b, OP_CONST_I, i);
        emit(&m.b, OP_RET_NULL, 1);
        Ran r = run_proc(m.done());
        EXPECT_EQ(r.row, extra == 1 ? -1 : ERR_FUNC_STACK_OV) << extra;
        EXPECT_EQ(pl_stack_top(&t.thd), 0);
    }
    // ADJ_SP itself refuses a frame the stack cannot hold.
    Asm m;
    emit(&m.b, OP_ADJ_SP, 5000, 0);
    emit(&m.b, OP_RET_NULL, 1);
    EXPECT_EQ(run_proc(m.done()).row, ERR_FUNC_STACK_OV);
}

TEST(PlRun, BlockFramesAreBounded) {
    PlThd t;
    // Blocks nested without end: PUSH_FRAME refuses the 384th frame.
    Asm m;
    emit(&m.b, OP_ADJ_SP, 0, 0);
    // The loop head lies after OP_ADJ_SP, so each round opens one more block and reserves no
    // further locals.
    const int32_t head = m.b.count;
    emit(&m.b, OP_PUSH_FRAME, 0);
    emit(&m.b, OP_GOTO, head, 0);
    Ran r = run_proc(m.done());
    EXPECT_EQ(r.row, ERR_FRAME_STACK_OV);
    EXPECT_EQ(pl_frame_level(&t.thd), 0);
}

TEST(PlRun, StoresCheckLengthAndPrecision) {
    PlThd t;
    Decimal d{};
    ASSERT_EQ(str2numeric("123.456", 7, &d, -1), DEC_OK);
    // The string has 8 characters: length 6 drops only its two blanks, while length 5 would lose
    // the f and raises. For numbers, extra decimals are cut without rounding, 123.456 becoming
    // 123.4 at (5, 1), but (4, 2) leaves two integer digits for 123 and raises. Modifiers 0 for
    // strings and -1 for numbers set no limit.
    struct Case {
        Op store;
        int32_t mod;
        int row;
        const char* want;
    } cases[] = {
        {OP_STO_STR, 6, -1, "abcdef"},  // trailing blanks beyond the length go
        {OP_STO_STR, 0, -1, "abcdef  "},
        {OP_STO_STR, 5, ERR_STR_TRUNC, nullptr},
        {OP_STO_N, make_num_mod(5, 1), -1, "123.4"},
        {OP_STO_N, make_num_mod(6, 3), -1, "123.456"},
        {OP_STO_N, make_num_mod(4, 2), ERR_DATA_LEN, nullptr},
        {OP_STO_N, -1, -1, "123.456"},
    };
    for (const Case& c : cases) {
        Asm m;
        emit(&m.b, OP_ADJ_SP, 1, 0);
        // Strings and decimals do not fit in an instruction word, so the value goes to the pool
        // and the load carries its offset.
        const int32_t off = c.store == OP_STO_STR ? pool_add_str(&m.b, "abcdef  ", -1) : pool_add_num(&m.b, &d, numeric_len(&d));
        emit(&m.b, c.store == OP_STO_STR ? OP_CONST_STR : OP_CONST_N, off);
        emit(&m.b, c.store, 0, c.mod);
        emit(&m.b, OP_LOAD_VAR, 0);
        emit(&m.b, OP_RET, 1);
        Ran r = run_proc(m.done());
        EXPECT_EQ(r.row, c.row) << c.mod;
        // A case that raises has no value to compare or release.
        if (!c.want) continue;
        std::string got;
        if (c.store == OP_STO_STR) {
            got.assign(var_data(&r.value), var_len(&r.value));
        } else {
            char buf[NUMERIC_STR_SIZE];
            numeric2str(var_decimal(&r.value), var_decimal_len(&r.value), buf);
            got = buf;
        }
        EXPECT_EQ(got, c.want) << c.mod;
        // Released only after got holds its own copy of the text.
        var_release(&r.value);
    }
}

// TEST IN, AND, OR and NOT with NULL and unknown operands; unknown is
// NULL.
TEST(PlRun, LogicIsThreeValued) {
    PlThd t;
    constexpr int NUL = INT_MIN;  // stands for CONST_NULL
    // With 3 IN (1, NULL) no item matches but the NULL might, so the answer is unknown; with 1 IN
    // (1, NULL) the match settles it.
    struct Case {
        std::vector<int> in;  // the tested value, then the list
        uint8_t want;
    } cases[] = {
        {{2, 1, 2}, BOOL_TRUE}, {{3, 1, 2}, BOOL_FALSE}, {{3, 1, NUL}, BOOL_UNKNOWN},
        {{1, 1, NUL}, BOOL_TRUE}, {{NUL, 1, 2}, BOOL_UNKNOWN},
    };
    for (const Case& c : cases) {
        Asm m;
        emit(&m.b, OP_ADJ_SP, 0, 0);
        for (int v : c.in) {
            if (v == NUL) emit(&m.b, OP_CONST_NULL);
            else emit(&m.b, OP_CONST_I, v);
        }
        // The count operand covers the list alone, so the tested value is taken off: {2, 1, 2}
        // gives 2.
        emit(&m.b, OP_TEST_IN, 5, static_cast<int32_t>(c.in.size()) - 1);
        emit(&m.b, OP_RET, 1);
        Ran r = run_proc(m.done());
        ASSERT_EQ(r.level, 0);
        EXPECT_EQ(var_is_null(&r.value), c.want == BOOL_UNKNOWN) << c.in[0];
        if (c.want != BOOL_UNKNOWN) {
            EXPECT_EQ(var_truth(&r.value), c.want) << c.in[0];
        }
    }
    const int8_t U = -1;
    struct Logic {
        Op op;
        int8_t a, b;
        uint8_t want;
    } logic[] = {
        {OP_AND, 0, U, BOOL_FALSE}, {OP_AND, 1, U, BOOL_UNKNOWN}, {OP_AND, 1, 1, BOOL_TRUE},
        {OP_OR, 1, U, BOOL_TRUE},   {OP_OR, 0, U, BOOL_UNKNOWN},  {OP_OR, 0, 0, BOOL_FALSE},
        {OP_NOT, U, 0, BOOL_UNKNOWN}, {OP_NOT, 1, 0, BOOL_FALSE},
    };
    for (const Logic& l : logic) {
        Asm m;
        emit(&m.b, OP_ADJ_SP, 0, 0);
        emit(&m.b, OP_CONST_BOOL, l.a);
        // OP_NOT takes one operand, so the b in its rows is only a filler and must not be pushed.
        if (l.op != OP_NOT) emit(&m.b, OP_CONST_BOOL, l.b);
        emit(&m.b, l.op);
        emit(&m.b, OP_RET, 1);
        Ran r = run_proc(m.done());
        EXPECT_EQ(var_is_null(&r.value), l.want == BOOL_UNKNOWN) << op_info(l.op).mnemonic;
        if (l.want != BOOL_UNKNOWN) {
            EXPECT_EQ(var_truth(&r.value), l.want) << op_info(l.op).mnemonic << " " << int{l.a} << " " << int{l.b};
        }
    }
}

// A compare-and-jump with a NULL side takes its second target, whatever
// the relation; a value comparison gives unknown.
TEST(PlRun, ComparisonsWithNull) {
    PlThd t;
    for (Op op : {OP_CMPJEI, OP_CMPJNEI, OP_CMPJGI}) {
        Asm m;
        emit(&m.b, OP_ADJ_SP, 0, 0);
        emit(&m.b, OP_CONST_NULL);
        emit(&m.b, OP_CONST_I, 5);
        // Both targets are patched below: the word at j + 1 leads to the code returning 1, the
        // word at j + 2 to the code returning 2.
        const int32_t j = emit(&m.b, op, 0, 0);
        const int32_t yes = emit(&m.b, OP_CONST_I, 1);
        emit(&m.b, OP_RET, 1);
        const int32_t no = emit(&m.b, OP_CONST_I, 2);
        emit(&m.b, OP_RET, 1);
        m.b.words[j + 1] = static_cast<uint32_t>(yes);
        m.b.words[j + 2] = static_cast<uint32_t>(no);
        Ran r = run_proc(m.done());
        EXPECT_EQ(var_get<int32_t>(&r.value), 2) << op_info(op).mnemonic;
    }
    // With two known sides the comparison must give a real FALSE for 5 <> 5, which sets it apart
    // from the NULL result below.
    Ran v = run_proc(binary(OP_CONST_I, 5, 5, OP_CMPNEI));
    EXPECT_EQ(var_truth(&v.value), BOOL_FALSE);
    Asm m;
    emit(&m.b, OP_ADJ_SP, 0, 0);
    emit(&m.b, OP_CONST_NULL);
    emit(&m.b, OP_CONST_I, 5);
    emit(&m.b, OP_CMPEI);
    emit(&m.b, OP_RET, 1);
    Ran u = run_proc(m.done());
    EXPECT_EQ(u.level, 0);
    EXPECT_TRUE(var_is_null(&u.value)) << "unknown";
}

}  // namespace
