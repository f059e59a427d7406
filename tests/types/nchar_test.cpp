// The CHAR type: collation compare, LIKE, catalog-name equality and wire
// output.
#include "char_util.h"
#include "runtime/setup.h"
#include "types/type_nchar.h"

using namespace zv::types;

namespace {

using Fn = void (*)(ZVVar*, ZVVar*);

// After an error the text holds the row and also the truth value of the result cell, so "!973U"
// states that the result is unknown as well as that 973 was raised.
std::string truth(Fn fn, const std::vector<Arg>& args) {
    std::vector<ZVVar> cells = cells_of(args);
    ZVVar r{};
    int row = raised_row([&] { fn(cells.data(), &r); });
    if (row >= 0) return "!" + std::to_string(row) + truth_of(r);
    // An unknown outcome is a truth value of its own, not a NULL cell: comparing with a NULL
    // operand must still give a cell that is not NULL and is one byte long.
    EXPECT_FALSE(var_is_null(&r));
    EXPECT_EQ(var_len(&r), 1u);
    return truth_of(r);
}

// The shorter operand is compared as if filled up with blanks. So "abc" equals "abc   ", yet it is
// greater than "abc\t", because the tab (0x09) meets a blank (0x20), and "a\0" is less than "a"
// for the same reason. Letter case counts only under the _bin collation, where 'a' (0x61) sorts
// after 'A' (0x41). A NULL on either side gives U for every operator tried, <> included.
TEST_F(CharTest, ComparisonOperators) {
    struct Case { const char* coll; Fn fn; Arg a, b; const char* want; } cases[] = {
        {"utf8_general_ci", str_e_cmp, S("abc"), S("abc   "), "T"},
        {"utf8_general_ci", str_l_cmp, S("abc"), S("abcd"), "T"},
        {"utf8_general_ci", str_e_cmp, S("abc"), S("ABC"), "T"},
        {"utf8_bin", str_e_cmp, S("abc"), S("ABC"), "F"},
        {"utf8_bin", str_g_cmp, S("abc"), S("ABC"), "T"},
        {"utf8_general_ci", str_e_cmp, S("a"), S(std::string("a\0\0", 3)), "F"},
        {"utf8_general_ci", str_l_cmp, S(std::string("a\0", 2)), S("a"), "T"},  // a byte below the blank
        {"utf8_general_ci", str_g_cmp, S("abc"), S("abc\t"), "T"},
        {"utf8_general_ci", str_ne_cmp, S(""), S("   "), "F"},
        {"utf8_general_ci", str_le_cmp, S("b"), S("a"), "F"},
        {"utf8_general_ci", str_ge_cmp, S("b"), S("a"), "T"},
        {"latin1_swedish_ci", str_e_cmp, S("x"), S("X  "), "T"},
        {"gbk_chinese_ci", str_l_cmp, S("a"), S("\xD6\xD0"), "T"},
        {"utf8_general_ci", str_e_cmp, N(), S("a"), "U"},
        {"utf8_general_ci", str_ne_cmp, S("a"), N(), "U"},
        {"utf8_general_ci", str_l_cmp, N(), N(), "U"},
    };
    for (const Case& c : cases) {
        use(c.coll);
        EXPECT_EQ(truth(c.fn, {c.a, c.b}), c.want) << c.coll << " " << c.a.s << " / " << c.b.s;
    }
}

// str_cmp drops trailing zero bytes as well as blanks, so "a" equals "a\0\0" here although the =
// operator above tells them apart.
TEST_F(CharTest, RawCompare) {
    EXPECT_EQ(str_cmp("a", 1, "a\0\0", 3), 0);  // trailing zero bytes are dropped
    EXPECT_EQ(str_cmp("abc", 3, "abc  ", 5), 0);
    EXPECT_LT(str_cmp("abc", 3, "abd", 3), 0);
    EXPECT_GT(str_cmp("b", 1, "abc", 3), 0);
    EXPECT_EQ(str_cmp("\0\0", 2, "", 0), 0);
    // A null pointer is no unknown at this level: it sorts after any text, and two of them are
    // equal, so there is always a definite order.
    EXPECT_EQ(str_cmp(nullptr, 0, "a", 1), 1);
    EXPECT_EQ(str_cmp("a", 1, nullptr, 0), -1);
    EXPECT_EQ(str_cmp(nullptr, 0, nullptr, 0), 0);
}

// LIKE does not pad: a blank at the end of either side has to be matched. With a NULL escape the
// backslash is an ordinary character. An escape must be exactly one character, so "" and "ab"
// raise 962. In the pattern it must stand before a wildcard or another escape: "a\b", or an escape
// at the very end, raises 973.
TEST_F(CharTest, Like) {
    struct Case { Arg text, pat, esc; const char* like; } cases[] = {
        {S("abc"), S("a%"), N(), "T"},    {S("abc"), S("a_c"), N(), "T"},   {S("abc"), S("ab"), N(), "F"},
        {S("abc "), S("abc"), N(), "F"},  {S("abc"), S("abc "), N(), "F"},  {S(""), S("%"), N(), "T"},
        {S(""), S("_"), N(), "F"},        {S("ABC"), S("a%c"), N(), "T"},   {S("a\\b"), S("a\\b"), N(), "T"},
        {S("a_c"), S("a\\_c"), S("\\"), "T"}, {S("abc"), S("a\\_c"), S("\\"), "F"},
        {S("a%"), S("a\\%"), S("\\"), "T"},   {S("ab"), S("a\\%"), S("\\"), "F"},
        {S("a\\"), S("a\\\\"), S("\\"), "T"}, {S("a_c"), S("a#_c"), S("#"), "T"},
        {S("abc"), S("a\\b"), S("\\"), "!973U"}, {S("abc"), S("a\\"), S("\\"), "!973U"},
        {S("abc"), S("a%"), S(""), "!962U"},     {S("abc"), S("a%"), S("ab"), "!962U"},
        {N(), S("%"), N(), "U"},                 {S("a"), N(), N(), "U"},
        {N(), S("%"), S("ab"), "U"},  // NULL operands come before the escape check
    };
    for (const Case& c : cases) {
        EXPECT_EQ(truth(str_like, {c.text, c.pat, c.esc}), c.like) << c.text.s << " LIKE " << c.pat.s;
        std::string want = c.like;
        // NOT LIKE swaps T and F only. An unknown result stays unknown, and the errors are the
        // same for both operators.
        if (want == "T") want = "F";
        else if (want == "F") want = "T";
        EXPECT_EQ(truth(str_notlike, {c.text, c.pat, c.esc}), want) << c.text.s << " NOT LIKE " << c.pat.s;
    }
}

TEST_F(CharTest, LikeCountsMultiByteCharacters) {
    use("gbk_chinese_ci");
    // One underscore takes a whole character: D6 D0 is two bytes but matches "_" and not "__".
    EXPECT_EQ(truth(str_like, {S("\xD6\xD0"), S("_"), N()}), "T");
    EXPECT_EQ(truth(str_like, {S("\xD6\xD0"), S("__"), N()}), "F");
    EXPECT_EQ(truth(str_like, {S("\xD6\xD0\xCE\xC4x"), S("_\xCE\xC4%"), N()}), "T");
    // The second byte of a character is never taken for the escape.
    const std::string k5c = "\x95\x5C";
    // The second byte of 95 5C is the backslash code. A scan by bytes would take it for the
    // escape, and in the second line would then read the % after it as a plain percent sign and
    // fail to match "ab".
    EXPECT_EQ(truth(str_like, {S(k5c + "a%"), S(k5c + "a\\%"), S("\\")}), "T");
    EXPECT_EQ(truth(str_like, {S(k5c + "ab"), S(k5c + "%"), S("\\")}), "T");
    // Here a real backslash follows the two-byte character and stands before b, which is not
    // allowed. The error comes although "ab" already differs from the pattern at its first
    // character.
    EXPECT_EQ(truth(str_like, {S("ab"), S(k5c + "\\b"), S("\\")}), "!973U");
    // A code the set leaves unassigned is one character of its full length.
    for (const char* coll : {"big5_chinese_ci", "big5_bin"}) {
        use(coll);
        // The literal is split because "\xC0a" would be read as one hex escape, a being a hex
        // digit.
        EXPECT_EQ(truth(str_like, {S("\xA3\xC0" "a"), S("_a"), N()}), "T") << coll;
        EXPECT_EQ(truth(str_like, {S("\xA3\xC0" "a"), S("__a"), N()}), "F") << coll;
    }
    use("utf8_general_ci");
    EXPECT_EQ(truth(str_like, {S("\xC3\xA9t\xC3\xA9"), S("_t_"), N()}), "T");
}

// cata_str_e_cmp ignores letter case only while g_cata_fold_case is set; cata_istr_e_cmp ignores
// it either way. Neither is a collation compare: cata_str_e_cmp stops at a zero byte, so "a\0x"
// equals "a\0y", and cata_istr_e_cmp does not pad, so "ab" differs from "ab ".
TEST_F(CharTest, CatalogNameEquality) {
    bool saved = g_cata_fold_case;
    struct Case { Fn fn; bool fold; Arg a, b; const char* want; } cases[] = {
        {cata_str_e_cmp, true, S("Sys"), S("SYS"), "T"},
        {cata_str_e_cmp, false, S("Sys"), S("SYS"), "F"},
        {cata_str_e_cmp, false, S("SYS"), S("SYS"), "T"},
        {cata_str_e_cmp, false, S(std::string("a\0x", 3)), S(std::string("a\0y", 3)), "T"},
        {cata_istr_e_cmp, true, S("Sys"), S("SYS"), "T"},
        {cata_istr_e_cmp, false, S("Sys"), S("SYS"), "T"},
        {cata_istr_e_cmp, false, S("ab"), S("ab "), "F"},
        {cata_istr_e_cmp, false, S("ab"), S("ac"), "F"},
        {cata_str_e_cmp, true, N(), S("a"), "U"},
        {cata_istr_e_cmp, true, S("a"), N(), "U"},
    };
    for (const Case& c : cases) {
        g_cata_fold_case = c.fold;
        EXPECT_EQ(truth(c.fn, {c.a, c.b}), c.want) << c.a.s << " ~ " << c.b.s << " fold " << c.fold;
    }
    // Letters are folded where they are characters, not where they are the
    // second byte of a two-byte one: these are two different names.
    use("gbk_chinese_ci");
    // In the first pair x and X fold, but 61 and 41 are second bytes and must be compared as they
    // are. In the second pair the two-byte characters are identical and the single a and A after
    // them still fold.
    EXPECT_EQ(truth(cata_istr_e_cmp, {S("x\x81\x61"), S("X\x81\x41")}), "F");
    EXPECT_EQ(truth(cata_istr_e_cmp, {S("\x81\x61" "a"), S("\x81\x61" "A")}), "T");
    g_cata_fold_case = saved;
}

// A value goes out as a length word followed by its bytes. Length 0 means NULL, so an empty text
// is sent as one zero byte with length 1. The length counts bytes after conversion: the GBK
// character D6 D0 goes to a UTF-8 client as three bytes.
TEST_F(CharTest, WireOutput) {
    struct Case { const char* client; const char* db; Arg v; std::string wire; } cases[] = {
        {"utf8_general_ci", "utf8_general_ci", S("ab"), len_word(2) + "ab"},
        {"utf8_general_ci", "utf8_general_ci", S(""), len_word(1) + std::string(1, '\0')},
        {"utf8_general_ci", "utf8_general_ci", N(), len_word(0)},
        {"utf8_bin", "utf8_general_ci", S("\xC3\xA9"), len_word(2) + "\xC3\xA9"},  // one set: unchanged
        {"utf8_general_ci", "gbk_chinese_ci", S("\xD6\xD0"), len_word(3) + "\xE4\xB8\xAD"},
        {"gbk_chinese_ci", "utf8_general_ci", S("\xE4\xB8\xAD"), len_word(2) + "\xD6\xD0"},
    };
    for (const Case& c : cases) {
        // A new connection for each case, so that out holds the bytes of this value alone.
        CaptureDbc s;
        s.client_cs = load_charset(c.client);
        s.db_cs = load_charset(c.db);
        ZVVar v = cells_of({c.v})[0];
        str_output(&v, &s);
        // Compared as hex so that zero bytes and text in another character set can be read in a
        // failure message.
        EXPECT_EQ(hex_of(s.out), hex_of(c.wire)) << c.client << " " << c.db;
    }
}

TEST_F(CharTest, WireOutputRefusesAnUnconvertibleCharacter) {
    CaptureDbc s;
    s.client_cs = load_charset("latin1_swedish_ci");
    s.db_cs = load_charset("utf8_general_ci");
    ZVVar v = text_cell("\xE4\xB8\xAD");  // no latin1 form
    // The character is refused with an error and not replaced by a substitute.
    EXPECT_EQ(raised_row([&] { str_output(&v, &s); }), ERR_DATA_FORMAT);
}

}  // namespace
