// CLOB values: wire output in the client's set, lengths in characters,
// CONTAINS and the conversions with CHAR.
#include "char_util.h"
#include "types/type_blob.h"
#include "runtime/upcall.h"
#include "types/type_clob.h"

using namespace zv::types;

namespace {

// Builds the CLOB operands for these tests by putting the text in a CHAR cell and running it
// through str2clob with modifier -1. The tests pass the result to the length, match, comparison
// and output functions, and build NULL operands with null_cell instead.
ZVVar clob_of(const std::string& text) {
    ZVVar src = text_cell(text), l{};
    str2clob(&src, -1, &l);
    return l;
}

TEST_F(CharTest, ClobLengths) {
    // In GBK each of these characters takes two bytes, so the four bytes count as 2 in clob_len
    // and 4 in clob_blen.
    use("gbk_chinese_ci");
    ZVVar c = clob_of("\xD6\xD0\xCE\xC4"), r{};
    clob_len(&c, &r);
    EXPECT_EQ(var_get<int32_t>(&r), 2);
    clob_blen(&c, &r);
    EXPECT_EQ(var_get<int32_t>(&r), 4);
    ZVVar n = null_cell();
    // r still holds 4 from the call before, so this also shows that a NULL operand overwrites an
    // old result.
    clob_len(&n, &r);
    EXPECT_TRUE(var_is_null(&r));
    clob_blen(&n, &r);
    EXPECT_TRUE(var_is_null(&r));
    t.thd.charset = nullptr;  // a thread without a database set counts nothing
    clob_len(&c, &r);
    EXPECT_EQ(var_get<int32_t>(&r), 0);
}

// CONTAINS hands the whole text, the pattern and the settings cell to the
// full-text match (a fake here, which answers whether the text holds the
// pattern's bytes); NULL operands give UNKNOWN without asking it.
TEST_F(CharTest, ClobContains) {
    // Static, so that the lambda below can write to it without a capture and still convert to a
    // plain function pointer.
    static std::string seen;
    // The hook is global and is put back on the last line. An ASSERT in between would return early
    // and leave the fake installed for later tests.
    const TextMatchFn saved = g_access_up.text_match;
    g_access_up.text_match = [](const char* text, uint32_t len, const char* pat, uint32_t plen, const char* set,
                               uint32_t slen) {
        // A dash stands for a null settings pointer, which keeps it distinct from an empty
        // settings text.
        seen = std::string(text, len) + "|" + std::string(pat, plen) + "|" + (set ? std::string(set, slen) : "-");
        return std::string(text, len).find(std::string(pat, plen)) != std::string::npos;
    };
    struct Case { std::string clob; Arg pat; Arg settings; const char* want; const char* asked; } cases[] = {
        {"hello world", S("o w"), N(), "T", "hello world|o w|-"},
        {"hello world", S("x"), S("2,V"), "F", "hello world|x|2,V"},
        {"abc", N(), N(), "U", ""},
    };
    for (const Case& c : cases) {
        // Without this the NULL pattern case would still see the text recorded by the case before
        // it, and an empty record is what proves the match was not asked.
        seen.clear();
        std::vector<ZVVar> args = {clob_of(c.clob), cells_of({c.pat})[0], cells_of({c.settings})[0]};
        ZVVar r{};
        clob_contain_str(args.data(), &r);
        EXPECT_EQ(truth_of(r), c.want) << c.clob;
        EXPECT_EQ(seen, c.asked) << c.clob;
    }
    std::vector<ZVVar> args = {null_cell(), text_cell("a"), null_cell()};
    ZVVar r{};
    clob_contain_str(args.data(), &r);
    EXPECT_EQ(truth_of(r), "U");
    g_access_up.text_match = saved;
}

TEST_F(CharTest, ClobEqualityAndCompare) {
    ZVVar args[2] = {clob_of("same text"), clob_of("same text")};
    ZVVar r{};
    lob_equ(args, &r);
    EXPECT_EQ(truth_of(r), "T");
    lob_compare(args, &r);
    EXPECT_EQ(var_get<int32_t>(&r), 0);
    // The first text is a prefix of this one, so the shorter operand sorts first and the
    // comparison gives -1.
    args[1] = clob_of("same text, longer");
    lob_equ(args, &r);
    EXPECT_EQ(truth_of(r), "F");
    lob_compare(args, &r);
    EXPECT_EQ(var_get<int32_t>(&r), -1);
    var_set_null(&args[0]);
    lob_equ(args, &r);
    EXPECT_EQ(truth_of(r), "U");
}

TEST_F(CharTest, ClobToCharAndBack) {
    for (ConvFn to : {clob2str, clob2bin}) {
        ZVVar c = clob_of("round trip text"), s{};
        to(&c, -1, &s);
        EXPECT_EQ(shown(s), "round trip text");
        ZVVar n = null_cell(), out{};
        str2clob(&n, -1, &out);
        EXPECT_TRUE(var_is_null(&out));
        to(&n, -1, &out);
        EXPECT_TRUE(var_is_null(&out));
        // Both cells are made anew on each pass, so they are released before the next one.
        var_release(&c);
        var_release(&s);
    }
}

TEST_F(CharTest, ClobWireOutput) {
    use("gbk_chinese_ci");
    // The length word counts the bytes sent after conversion, including the leading c that goes
    // out when lob_descriptor is set. D6 D0 is two bytes for a GBK client, three as E4 B8 AD for a
    // UTF-8 client, and four with the c.
    struct Case { const char* client; const char* db; bool refs; std::string text; std::string wire; } cases[] = {
        {"gbk_chinese_ci", "gbk_chinese_ci", false, "\xD6\xD0", len_word(2) + "\xD6\xD0"},
        {"utf8_general_ci", "gbk_chinese_ci", false, "\xD6\xD0", len_word(3) + "\xE4\xB8\xAD"},
        {"gbk_chinese_ci", "gbk_chinese_ci", true, "\xD6\xD0", len_word(3) + "c\xD6\xD0"},
        {"utf8_general_ci", "gbk_chinese_ci", true, "\xD6\xD0", len_word(4) + "c\xE4\xB8\xAD"},
        {"gbk_bin", "gbk_chinese_ci", true, "ab", len_word(3) + "cab"},
        {"utf8_general_ci", "gbk_chinese_ci", false, "", len_word(0)},
    };
    for (const Case& c : cases) {
        CaptureDbc s;
        s.client_cs = load_charset(c.client);
        s.db_cs = load_charset(c.db);
        s.lob_descriptor = c.refs;
        ZVVar v = clob_of(c.text);
        clob_output(&v, &s);
        EXPECT_EQ(hex_of(s.out), hex_of(c.wire)) << c.client << " refs " << c.refs;
    }
    // A NULL goes out as a bare zero length word, the same bytes as the empty text in the last
    // case above.
    CaptureDbc s;
    ZVVar n = null_cell();
    clob_output(&n, &s);
    EXPECT_EQ(s.out, len_word(0));
}

}  // namespace
