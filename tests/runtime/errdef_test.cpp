// The error table: numbering, shared codes, look-up by name and the check
// of raise arguments against a message.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/errdef.h"

using namespace zv::runtime;

// Checks err_info_tab directly and through its look-up and listing functions, then checks
// err_args_fit, which matches argument kinds with a message's conversions. The table is indexed by
// row number, so the tests read err_info_tab[row] and expect the entry to carry that same number.
// Some counts and codes are pinned as literals and have to change together with the table.
TEST(ErrDef, RowsAreNumberedByIndex) {
    for (int i = 0; i < ERR_ROW_COUNT; ++i) EXPECT_EQ(err_info_tab[i].row, static_cast<uint64_t>(i));
    EXPECT_EQ(err_info_tab[NO_ERR].code, 0u);
    EXPECT_STREQ(err_info_tab[NO_ERR].msg, "");
}

TEST(ErrDef, KnownRows) {
    struct Case { int row; uint32_t code; } cases[] = {
        {ERR_ABORT, 19001}, {ERR_DIV_ZERO, 19005}, {ERR_DEADLOCK, 14001}, {ERR_MEM_ALLOC, 19016},
        {ERR_DATA_FORMAT, 17003}, {ERR_DATA_LEN, 17005}, {ERR_FIELD_NO_EXIST, 16007},
        {569, 19116}, {837, 19196}, {963, 17090}, {970, 2032}, {971, 2032}, {1148, 3109},
    };
    for (const Case& c : cases) EXPECT_EQ(err_info_tab[c.row].code, c.code) << "row " << c.row;
}

TEST(ErrDef, LookUpByNameIgnoresCase) {
    const ErrDef* d = get_sys_err_info("err_deadlock");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->row, static_cast<uint64_t>(ERR_DEADLOCK));
    EXPECT_EQ(get_sys_err_code("Err_Data_Len"), 17005);
    EXPECT_EQ(get_sys_err_info("NO_SUCH_ROW_NAME"), nullptr);
    // The code look-up gives 0 for an unknown name, which is also the code of NO_ERR and of unused
    // rows. Only the null from get_sys_err_info tells that a name was not found.
    EXPECT_EQ(get_sys_err_code("NO_SUCH_ROW_NAME"), 0);
}

TEST(ErrDef, MessagesAreAsciiWithPlainConversions) {
    int named = 0;
    for (const ErrDef& d : err_info_tab) {
        if (d.name[0]) ++named;
        // Row 0 is NO_ERR, whose message is empty; the other rows need a text, even those without
        // a name.
        if (d.row != 0) {
            EXPECT_NE(d.msg[0], 0) << "row " << d.row;
        }
        for (const char* p = d.msg; *p; ++p) {
            ASSERT_LT(static_cast<unsigned char>(*p), 0x80u) << "row " << d.row;
            if (*p == '%') {
                ++p;
                EXPECT_TRUE(*p == 's' || *p == 'd' || *p == 'u' || *p == 'x') << "row " << d.row << ": " << d.msg;
            }
        }
    }
    // The exact count catches a row that loses its name; adding or removing a named row means
    // changing this number.
    EXPECT_EQ(named, 864);
}

TEST(ErrDef, UnusedRowsHaveNoNameAndNoCode) {
    for (int row : {172, 601}) {
        EXPECT_EQ(err_info_tab[row].code, 0u);
        EXPECT_STREQ(err_info_tab[row].name, "");
    }
    // An empty or missing name names no row, not the first unnamed one.
    EXPECT_EQ(get_sys_err_info(""), nullptr);
    EXPECT_EQ(get_sys_err_info(nullptr), nullptr);
    EXPECT_EQ(get_sys_err_code(nullptr), 0);
}

TEST(ErrDef, ListVisitsEveryRowInOrder) {
    struct Seen { int count; bool ordered; } seen{0, true};
    list_err_defs([](const ErrDef* d, void* arg) {
        Seen* s = static_cast<Seen*>(arg);
        // Before the increment, count is the number of rows visited so far and thus the row
        // expected next.
        if (d->row != static_cast<uint64_t>(s->count)) s->ordered = false;
        ++s->count;
    }, &seen);
    EXPECT_EQ(seen.count, ERR_ROW_COUNT);
    EXPECT_TRUE(seen.ordered);
}

// The compile-time check of raise sites reads a message's conversions as
// the formatter does.
TEST(ErrDef, ArgumentsFitTheConversions) {
    using K = ErrArgKind;
    // The kinds are listed in the order the formatter takes them. A star takes an integer of its
    // own before the value, so %-10.*s needs INT then TEXT, and %.*s with only a text does not
    // fit. A doubled percent sign and a lone one at the end take nothing.
    struct Case {
        const char* msg;
        std::vector<K> kinds;
        bool fits;
    } cases[] = {
        {"table %s", {K::TEXT}, true},
        {"table %s", {K::INT}, false},
        {"table %s", {}, false},
        {"table %s", {K::TEXT, K::TEXT}, false},
        {"%d of %u at %x", {K::INT, K::INT, K::INT}, true},
        {"%ld rows", {K::INT}, true},
        {"%*d", {K::INT, K::INT}, true},
        {"%-10.*s|", {K::INT, K::TEXT}, true},
        {"%.*s", {K::TEXT}, false},
        {"100%% done", {}, true},
        {"50%", {}, true},
        {"", {}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(err_args_fit(c.msg, c.kinds.data(), static_cast<int>(c.kinds.size())), c.fits) << c.msg;
    }
}
