// Raising and catching: levels, frames and the resources they release,
// set_error, pending parse errors, the process-ending cases and the error
// reply a client receives.
#include <gtest/gtest.h>

#include <pthread.h>
#include <string>
#include <vector>

#include "cell_args.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/held_res.h"
#include "runtime/mem_layout.h"
#include "runtime/setup.h"
#include "runtime/upcall.h"
#include "test_thd.h"

using namespace zv::runtime;

namespace {

// Raises at level inside a frame; returns whether rk_raise came back.
bool raise_returns(int level, int* caught_level) {
    // The frame is declared outside the try block so that it still exists in the handler, where
    // caught needs it.
    ExFrame fr;
    try {
        rk_raise(level, ERR_TAB_NO_EXIST, "T1");
        return true;
    } catch (const RkError& e) {
        fr.caught(e);
        *caught_level = e.level;
        return false;
    }
}

// Locking through hold_mutex, not pthread_mutex_lock, ties the mutex to the current thread's held
// resources, which is what lets a frame release it when an error is caught.
void lock_res(pthread_mutex_t* m) { hold_mutex(curr_thd(), m); }

// A session whose replies collect in a string.
struct BufDbc {
    // This has to stay the first member: the callbacks in buf_ops get a DBC pointer and cast it
    // back to BufDbc, which works only while both share one address.
    DBC dbc{};
    std::string out;
    int flushes = 0;
};

// The slots are filled by position. Sending appends to out and flushing only counts; the null
// slots are operations these tests don't expect to be called.
const DBCOps buf_ops = {
    nullptr,
    [](DBC* s, const void* b, uint32_t n) { reinterpret_cast<BufDbc*>(s)->out.append(static_cast<const char*>(b), n); },
    nullptr,
    nullptr,
    [](DBC* s) { reinterpret_cast<BufDbc*>(s)->flushes++; },
    nullptr,
};

std::string be32(uint32_t v) {
    // Each cast keeps the low eight bits of the shifted value, so 300 (0x12C) gives the bytes 00
    // 00 01 2C.
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

// An 'E' reply: the kind byte, the big-endian length of the text with its
// terminator, the text and the zero byte.
std::string err_reply(const std::string& text) {
    std::string r(1, 'E');
    // The length covers the text and its zero byte, but neither the kind byte nor itself: a text
    // of 2 characters gives 3.
    r += be32(static_cast<uint32_t>(text.size() + 1));
    r += text;
    r.push_back('\0');
    return r;
}

// The line sits in the upper 16 bits and the column in the lower. Both count from 0 while replies
// print them from 1, so position(1, 4) is shown as L2 C5.
uint32_t position(uint32_t line, uint32_t col) { return line << 16 | col; }

}  // namespace

TEST(RkRaise, LevelsBelowElevenReturnAndRecord) {
    struct Case {
        int level;
        bool returns;
    } cases[] = {{1, true}, {5, true}, {10, true}, {11, false}, {13, false}, {19, false}, {26, false}, {29, false}};
    for (const Case& c : cases) {
        // A new thread state for each case keeps one level's recorded error from satisfying the
        // checks of the next.
        TestThd t;
        // A nonzero value to start from, so that the check for 0 below proves that raising clears
        // the interrupt.
        t.thd.interrupt = 101;
        int caught = 0;
        EXPECT_EQ(raise_returns(c.level, &caught), c.returns) << c.level;
        // caught keeps its initial 0 when rk_raise returns, since only the handler writes to it.
        EXPECT_EQ(caught, c.returns ? 0 : c.level);
        EXPECT_EQ(t.thd.err.code, 5021);
        EXPECT_EQ(t.thd.err.row, ERR_TAB_NO_EXIST);
        EXPECT_EQ(t.thd.err.level, c.level);
        EXPECT_STREQ(t.thd.err.text, "table or view (T1) does not exist");
        EXPECT_EQ(t.thd.interrupt, 0u);
        // Whether the raise returned or threw, the frame opened in raise_returns is gone and the
        // fixture's own is current again.
        EXPECT_EQ(t.thd.frame, t.frame.get());
    }
}

TEST(RkRaise, LevelNineteenReachesEveryFrameEachReleasingItsOwn) {
    TestThd t;
    // One mutex is locked before each inner step: m1 after f1 opens, m2 after f2 and m3 after f3.
    // Each frame therefore owns exactly one of them.
    pthread_mutex_t m1 = PTHREAD_MUTEX_INITIALIZER, m2 = PTHREAD_MUTEX_INITIALIZER, m3 = PTHREAD_MUTEX_INITIALIZER;
    std::vector<int> seen;
    int outermost = 0;
    try {
        ExFrame f1;
        try {
            lock_res(&m1);
            ExFrame f2;
            try {
                lock_res(&m2);
                ExFrame f3;
                try {
                    lock_res(&m3);
                    rk_throw(LV_ABORT, ERR_ABORT);
                } catch (const RkError& e) {
                    f3.caught(e);
                    seen.push_back(3);
                    // The innermost frame gives back only what was taken after it opened. m2 was
                    // locked before f3 existed, so it stays held until f2 catches the error.
                    EXPECT_FALSE(mutex_held(&m3));
                    EXPECT_TRUE(mutex_held(&m2));
                    // At this level pass_on throws again, which carries the error to the next
                    // handler out; at level 11 it returns, as the next test shows.
                    f3.pass_on();
                }
            } catch (const RkError& e) {
                f2.caught(e);
                seen.push_back(2);
                EXPECT_FALSE(mutex_held(&m2));
                EXPECT_TRUE(mutex_held(&m1));
                f2.pass_on();
            }
        } catch (const RkError& e) {
            f1.caught(e);
            seen.push_back(1);
            EXPECT_FALSE(mutex_held(&m1));
            f1.pass_on();
        }
    } catch (const RkError& e) {
        // This handler has no ExFrame of its own; it only shows that the error also leaves f1.
        outermost = e.level;
    }
    EXPECT_EQ(seen, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(outermost, LV_ABORT);
    EXPECT_EQ(t.thd.res_count, 0u);
    EXPECT_EQ(t.thd.err.code, 19001);
    EXPECT_EQ(t.thd.frame, t.frame.get());
}

TEST(RkRaise, FrameHandlingLevelElevenLetsTheFunctionGoOn) {
    TestThd t;
    MemCtx* before = t.thd.mem;
    LinkMem other;
    init_link_mem(&other, false, &g_mem);
    int steps = 0;
    {
        ExFrame fr;
        try {
            // Switching the memory context inside the frame gives caught something to undo: the
            // context current when the frame opened must be back afterwards.
            t.thd.mem = as_ctx(&other);
            rk_throw(LV_ERROR, ERR_DIV_ZERO);
        } catch (const RkError& e) {
            fr.caught(e);
            fr.pass_on();
            ++steps;
        }
        // Reached only because pass_on returned, so a count of 2 proves that the function went on
        // after the handler.
        ++steps;
    }
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(t.thd.mem, before);
    EXPECT_EQ(t.thd.frame, t.frame.get());
    EXPECT_EQ(t.thd.err.code, 19005);
    // The frame restored the thread's context but did not dispose of this one, so the test clears
    // it itself.
    other.head.clear(as_ctx(&other));
}

TEST(RkRaise, ReRaiseUsesTheRecordedError) {
    TestThd t;
    // SetErr only records the error and returns, which leaves something for the re-raise to pick
    // up.
    SetErr(LV_MEMORY, ERR_MEM_ALLOC);
    EXPECT_EQ(t.thd.err.code, 19016);
    ExFrame fr;
    try {
        // The level passed is 0, yet the handler sees LV_MEMORY: level and error come from the
        // record, and NO_ERR does not overwrite it.
        rk_raise(LV_RERAISE, NO_ERR);
        ADD_FAILURE() << "level 0 returned";
    } catch (const RkError& e) {
        fr.caught(e);
        EXPECT_EQ(e.level, LV_MEMORY);
    }
}

TEST(RkRaise, UserLevelCarriesItsOwnCodeAndText) {
    TestThd t;
    // Longer than ERR_USER_TEXT_MAX, so the second case shows the cut while the 12 characters of
    // the first stay whole.
    std::string long_text(400, 'u');
    struct Case {
        const char* text;
        size_t len;
    } cases[] = {{"my own error", 12}, {long_text.c_str(), ERR_USER_TEXT_MAX}};
    for (const Case& c : cases) {
        ExFrame fr;
        try {
            rk_throw_user(20001, c.text);
        } catch (const RkError& e) {
            fr.caught(e);
        }
        EXPECT_EQ(t.thd.err.code, 20001);
        // A user error has no row in the table, so its own code stands in the row field as well.
        EXPECT_EQ(t.thd.err.row, 20001);
        EXPECT_EQ(std::strlen(t.thd.err.text), c.len);
    }
}

TEST(RkRaise, LongMessagesAreCut) {
    TestThd t;
    std::string name(400, 'n');
    // A notice is below level 11, so the call returns and needs no frame around it.
    rk_raise(LV_NOTICE, ERR_TAB_NO_EXIST, name.c_str());
    EXPECT_EQ(std::strlen(t.thd.err.text), static_cast<size_t>(ERR_MSG_MAX));
    // A row outside the table is not a failure of SetErr_v: it records code 0 and a text that
    // names the row.
    SetErr_v(LV_ERROR, 99999, nullptr, 0);
    EXPECT_EQ(t.thd.err.code, 0);
    EXPECT_STREQ(t.thd.err.text, "error row 99999 is not in the error table");
}

using RkRaiseDeathTest = ::testing::Test;

TEST(RkRaiseDeathTest, NoFrameEndsWithStatusOne) {
    // The statement runs in a child process, as it ends the process. The Thd is set up by hand
    // because TestThd brings a frame, and this case needs a thread without one.
    EXPECT_EXIT(
        {
            Thd th;
            init_thd(&th, THD_MAIN, 32 * 1024);
            set_curr_thd(&th);
            rk_raise(LV_ERROR, ERR_DIV_ZERO);
        },
        ::testing::ExitedWithCode(1), "");
    // With no current thread there is neither a frame nor a recorded error to raise again, and the
    // process ends with the same status.
    EXPECT_EXIT(
        {
            set_curr_thd(nullptr);
            rk_raise(LV_RERAISE, NO_ERR);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(RkRaiseDeathTest, FatalLevelEndsWithStatusThree) {
    EXPECT_EXIT(
        {
            TestThd t;
            rk_raise(LV_FATAL, ERR_SEGV);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST(SetError, FromValueCells) {
    TestThd t;
    TestCells::install();
    const TestCell cells[2] = {{30, 0, "T9"}, {5, 12, nullptr}};
    // With a format string the caller supplies the code too, and 777 is recorded as both code and
    // row. The cells fill the conversions in order, the text first and then the integer 12.
    set_error(LV_ERROR, "object %s, count %d", 777, as_cells(cells), 2);
    EXPECT_EQ(t.thd.err.code, 777);
    EXPECT_EQ(t.thd.err.row, 777);
    EXPECT_STREQ(t.thd.err.text, "object T9, count 12");

    // Given a row number instead, code and message come from the table, and the one cell fills its
    // single %s.
    set_error(LV_ERROR, ERR_TAB_NO_EXIST, 0, as_cells(cells), 1);
    EXPECT_EQ(t.thd.err.code, 5021);
    EXPECT_EQ(t.thd.err.row, ERR_TAB_NO_EXIST);
    EXPECT_STREQ(t.thd.err.text, "table or view (T9) does not exist");

    // At user level the number is the error code and the text of the first cell becomes the whole
    // message; the second cell leaves no trace in it.
    set_error(LV_USER, 20002, 0, as_cells(cells), 2);
    EXPECT_EQ(t.thd.err.code, 20002);
    EXPECT_EQ(t.thd.err.level, LV_USER);
    EXPECT_STREQ(t.thd.err.text, "T9");

    ExFrame fr;
    try {
        // Raises the user error recorded just above, so this step depends on running after it.
        set_error(LV_RERAISE, 0, 0, nullptr, 0);
        ADD_FAILURE() << "level 0 returned";
    } catch (const RkError& e) {
        fr.caught(e);
        EXPECT_EQ(e.level, LV_USER);
    }
}

TEST(ParseErrors, OnePerPositionAndNoRepeatedText) {
    TestThd t;
    // The steps build on one list. "x" is refused at (2, 0) for its repeated text and so does not
    // occupy that position, which leaves it free for "z" in the next step.
    struct Step {
        uint32_t pos;
        const char* symbol;
        bool kept;
    } steps[] = {
        {position(1, 4), "x", true},
        {position(1, 4), "y", false},   // same position
        {position(2, 0), "x", false},   // same text
        {position(2, 0), "z", true},
        {0, "w", true},
    };
    size_t kept = 0;
    for (const Step& s : steps) {
        // add_parse_error takes no position argument; it reads the one stored here, so this must
        // be set before the call.
        t.thd.pos[2] = s.pos;
        add_parse_error(ERR_UNEXPECTED_SYMBOL, s.symbol);
        size_t n = 0;
        const ParseErr* last = nullptr;
        // Counts the list and stops with last on its tail, where a newly kept error is expected.
        for (const ParseErr* p = t.thd.err.parse_errors; p; p = p->next, ++n) last = p;
        if (s.kept) ++kept;
        // Stops the test on a wrong count, because last would then not be the entry this step
        // added.
        ASSERT_EQ(n, kept) << s.symbol;
        if (s.kept) {
            EXPECT_EQ(last->pos, s.pos);
            EXPECT_EQ(last->code, 19132);
            EXPECT_EQ(std::string(last->text), std::string("unexpected symbol '") + s.symbol + "'");
        }
    }
    clear_parse_errors(&t.thd);
    EXPECT_EQ(t.thd.err.parse_errors, nullptr);
}

TEST(SendErrInfo, ErrorReplyBytes) {
    TestThd t;
    BufDbc s;
    s.dbc.ops = &buf_ops;
    t.thd.pos[2] = position(1, 4);
    SetErr(LV_ERROR, ERR_FIELD_NO_EXIST, "C1");
    send_err_info(&s.dbc);
    const std::string text = "[E16007 L2 C5] column (C1) does not exist";
    EXPECT_EQ(s.out, err_reply(text));
    EXPECT_EQ(s.flushes, 1);
}

TEST(SendErrInfo, PendingParseErrorsFollowTheFirst) {
    TestThd t;
    BufDbc s;
    s.dbc.ops = &buf_ops;
    t.thd.pos[2] = position(2, 0);
    add_parse_error(ERR_UNEXPECTED_SYMBOL, "x");
    // Position 0 means none is known, so the second pending error is printed without line and
    // column, as is the main error recorded after it.
    t.thd.pos[2] = 0;
    add_parse_error(ERR_MISSING_SYMBOL, ";");
    SetErr(LV_ERROR, ERR_PARSE);
    send_err_info(&s.dbc);
    const std::string text = "[E19132] syntax error\r\n\t[E19132 L3 C1] unexpected symbol 'x'\r\n\t[E19132] missing symbol: ;";
    // The first 5 bytes are the kind and the length; text and header are compared apart so that a
    // failure shows which one differs.
    EXPECT_EQ(s.out.substr(5), text + std::string(1, '\0'));
    EXPECT_EQ(s.out.substr(0, 5), err_reply(text).substr(0, 5));
}

TEST(SendErrInfo, WarningsFollowTheSetting) {
    TestThd t;
    BufDbc s;
    s.dbc.ops = &buf_ops;
    SetErr(LV_NOTICE, ERR_STR_TRUNC);
    // The setting is global to the process, so its value is kept and put back at the end for the
    // tests that follow.
    const bool saved = g_send_warning;
    g_send_warning = false;
    send_err_info(&s.dbc);
    EXPECT_EQ(s.out, "");
    g_send_warning = true;
    // The same recorded error is sent again without a new SetErr, so the refused send before it
    // must have left the record in place.
    send_err_info(&s.dbc);
    ASSERT_FALSE(s.out.empty());
    EXPECT_EQ(s.out[0], 'W');
    g_send_warning = saved;
}

TEST(SendErrInfo, TextGoesThroughTheClientSetConversion) {
    TestThd t;
    BufDbc s;
    s.dbc.ops = &buf_ops;
    g_types_up.utf8_to_cs = [](const CharSet*, const char* text, uint32_t len, uint32_t* out_len) -> char* {
        // Two bytes more than the text: one for the marker in front and one for the terminator,
        // which the reported length leaves out.
        char* p = static_cast<char*>(mc_alloc(curr_mem(), len + 2));
        p[0] = '<';
        std::memcpy(p + 1, text, len);
        *out_len = len + 1;
        p[len + 1] = 0;
        return p;
    };
    SetErr(LV_ERROR, ERR_DIV_ZERO);
    send_err_info(&s.dbc);
    // The hook is global too and is removed before the checks, so a failing one can't leave it
    // set.
    g_types_up.utf8_to_cs = nullptr;
    // The marker stands before the bracket, which shows that the whole line is converted, code
    // included, and the length field counts the converted text.
    const std::string text = "<[E19005] division by zero";
    EXPECT_EQ(s.out, err_reply(text));
}
