// The string functions: every function's boundaries in a single-byte and a
// two-byte database character set.
#include "char_util.h"
#include "types/str_func.h"

using namespace zv::types;

namespace {

using Fn = void (*)(ZVVar*, ZVVar*);

// One table row. The first character of want picks the result kind, so this table cannot expect a
// text that itself starts with '#'.
struct StrCase {
    Fn fn;
    std::vector<Arg> args;
    std::string want;  // text, "<NULL>", "#n" for an INTEGER, "!row" for an error
};

void run(const std::vector<StrCase>& cases, const char* set) {
    int i = 0;
    for (const StrCase& c : cases) {
        // Derived from the expectation: "#3" asks call for an INTEGER result, "abc" for text. A
        // row wanting "<NULL>" passes false even for str_len, so a NULL must show the same way
        // without the flag.
        bool int_result = !c.want.empty() && c.want[0] == '#';
        std::string got = call(c.fn, c.args, int_result);
        // Used only in the failure message; the index tells apart the many rows that share a first
        // argument. The empty check keeps args[0] from being read when a row has no arguments.
        std::string first = c.args.empty() ? "" : c.args[0].s;
        EXPECT_EQ(got, c.want) << set << " case " << i << " (" << first << ")";
        ++i;
    }
}

// Two two-byte GBK characters followed by "ab".
const std::string kZhong = "\xD6\xD0", kWen = "\xCE\xC4";
// Four characters in six bytes, D6 D0 CE C4 61 62, so character and byte positions differ: 'b' is
// character 4 but byte 6. The two strings it joins must stay defined above it, as they are
// initialised in order.
const std::string kGbk = kZhong + kWen + "ab";

// Positions count from 1 and 0 means not found. The start argument moves only where the search
// begins: "ab" in "abab" from 2 is still reported at 3. A start or occurrence below 1 acts as 1.
// An empty pattern matches at the start position up to one past the end, so in "abc" start 4 gives
// 4 and start 5 gives 0.
TEST_F(CharTest, LengthAndPosition) {
    // Occurrences do not overlap. In "aaa" the first "aa" takes positions 1 and 2, the next search
    // begins at 3 where one 'a' is left, and the second occurrence is therefore 0.
    run({
            {str_len, {S("abc")}, "#3"}, {str_len, {S("")}, "#0"}, {str_len, {N()}, "<NULL>"},
            {str_blen, {S("abc")}, "#3"}, {str_blen, {N()}, "<NULL>"},
            {str_str_p2, {S("abc"), S("")}, "#1"},   {str_str_p2, {S(""), S("")}, "#1"},
            {str_str_p2, {S("ab"), S("abc")}, "#0"}, {str_str_p2, {S("ABC"), S("b")}, "#0"},
            {str_str_p2, {S("abcabc"), S("ca")}, "#3"}, {str_str_p2, {N(), S("a")}, "<NULL>"},
            {str_str_p2, {S("a"), N()}, "<NULL>"},
            {str_str_p2, {S(std::string("a\0b", 3)), S(std::string("\0c", 2))}, "#2"},  // a shared zero ends the match
            {str_str_p3, {S("abcabc"), S("c"), I(4)}, "#6"}, {str_str_p3, {S("abc"), S(""), I(3)}, "#3"},
            {str_str_p3, {S("abc"), S(""), I(4)}, "#4"},     {str_str_p3, {S("abc"), S(""), I(5)}, "#0"},
            {str_str_p3, {S("abc"), S("a"), I(0)}, "#1"},    {str_str_p3, {S("abc"), S("a"), I(-7)}, "#1"},
            {str_str_p3, {S("abc"), S("c"), I(2147483647)}, "#0"},
            {str_str_p3, {S("abc"), S("c"), N()}, "<NULL>"},
            {str_str_p4, {S("abab"), S("ab"), I(1), I(2)}, "#3"}, {str_str_p4, {S("aaaa"), S("a"), I(1), I(3)}, "#3"},
            {str_str_p4, {S("aaa"), S("aa"), I(1), I(2)}, "#0"},  {str_str_p4, {S("abab"), S("ab"), I(1), I(0)}, "#1"},
            {str_str_p4, {S("abab"), S("ab"), I(2), I(1)}, "#3"}, {str_str_p4, {S("abc"), S(""), I(1), I(3)}, "#3"},
            {str_str_p4, {S("abab"), S("ab"), I(1), I(-1)}, "#1"}, {str_str_p4, {S("ab"), S("b"), I(1), N()}, "<NULL>"},
        },
        "utf8");
    // This call changes the character set; the name handed to run is just a label for messages. It
    // has to come before the table, or the GBK bytes would be read under the previous set.
    use("gbk_chinese_ci");
    // Lengths and positions are in characters except for str_blen. The doubled text has eight
    // characters with kWen at 2 and 6, hence "#6" for its second occurrence.
    run({
            {str_len, {S(kGbk)}, "#4"}, {str_blen, {S(kGbk)}, "#6"},
            {str_str_p2, {S(kGbk), S("b")}, "#4"}, {str_str_p2, {S(kGbk), S(kWen)}, "#2"},
            // The second byte of a character never starts a match.
            {str_str_p2, {S(kZhong + kWen), S("\xD0\xCE")}, "#0"},
            {str_str_p3, {S(kGbk), S("a"), I(2)}, "#3"}, {str_str_p4, {S(kGbk + kGbk), S(kWen), I(1), I(2)}, "#6"},
        },
        "gbk");
}

// Codes that the set leaves unassigned but that its byte ranges make whole
// characters: every function counts and cuts them as one.
TEST_F(CharTest, UnassignedCodesAreWholeCharacters) {
    // Each code must be one whole character in its own collation, whether two bytes long or three
    // as in the last row. The trailing 0x40 of the cp932 code is also an ASCII byte, so cutting by
    // bytes would split it off as a character.
    struct Set { const char* coll; std::string code; } sets[] = {
        {"big5_chinese_ci", "\xA3\xC0"}, {"sjis_japanese_ci", "\x81\xAD"}, {"cp932_japanese_ci", "\x85\x40"},
        {"euckr_korean_ci", "\xA2\xE6"}, {"ujis_japanese_ci", "\x8F\xFE\xFE"}
    };
    for (const Set& set : sets) {
        use(set.coll);
        const std::string& k = set.code;
        // Expectations are built from k, so one table serves codes of both lengths. Reversing "b",
        // k, k, "a" swaps whole characters and keeps the bytes inside k in order; a reversal by
        // bytes would turn A3 C0 into C0 A3.
        run({
                {str_reverse, {S(k + "a")}, "a" + k},
                {str_reverse, {S("b" + k + k + "a")}, "a" + k + k + "b"},
                {str_len, {S(k + "a")}, "#2"},
                {str_substr3, {S(k + "a"), I(2), I(1)}, "a"},
                {str_substr3, {S("a" + k + "b"), I(2), I(1)}, k},
                {str_str_p2, {S(k + "a"), S("a")}, "#2"},
                {str_left, {S(k + "ab"), I(1)}, k},
            },
            set.coll);
    }
}

// str_link treats a NULL operand as empty unless both are NULL, and two empty texts give an empty
// text, not NULL. The one-argument trims remove spaces but leave a tab. The two-argument forms
// accept a single character to trim: "ab" raises 978, while an empty one leaves the text as it is.
TEST_F(CharTest, ConcatAndTrim) {
    run({
            {str_link, {S("a"), S("b")}, "ab"},  {str_link, {S("a"), N()}, "a"}, {str_link, {N(), S("b")}, "b"},
            {str_link, {N(), N()}, "<NULL>"},    {str_link, {S("a"), S("")}, "a"}, {str_link, {S(""), S("")}, ""},
            {str_link, {S("abcdefgh"), S("ijk")}, "abcdefghijk"},
            {str_ltrim, {S("  a  ")}, "a  "},  {str_rtrim, {S("  a  ")}, "  a"}, {str_trim, {S("  a  ")}, "a"},
            {str_trim, {S("   ")}, ""},        {str_ltrim, {S("")}, ""},         {str_ltrim, {S("\ta")}, "\ta"},
            {str_rtrim, {N()}, "<NULL>"},
            {str_ltrim2, {S("xxaxx"), S("x")}, "axx"}, {str_rtrim2, {S("xxaxx"), S("x")}, "xxa"},
            {str_trim2, {S("xxaxx"), S("x")}, "a"},    {str_trim2, {S("xxx"), S("x")}, ""},
            {str_ltrim2, {S("abc"), S("ab")}, "!978"}, {str_ltrim2, {S("abc"), S("")}, "abc"},
            {str_ltrim2, {N(), S("x")}, "<NULL>"},     {str_rtrim2, {S("x"), N()}, "<NULL>"},
        },
        "utf8");
    use("gbk_chinese_ci");
    // The limit of one trim character counts characters, so the two bytes of kZhong pass and
    // kZhong + "b" raises 978. In "x\x81" "aa" the bytes 81 61 form one character, so only the
    // last 'a' goes. The literals are split in two because an 'a' directly after \xD0 would be
    // read as another hex digit.
    run({
            {str_ltrim2, {S(kZhong + kZhong + "a" + kZhong), S(kZhong)}, "a" + kZhong},
            {str_trim2, {S(kZhong + "a" + kZhong), S(kZhong)}, "a"},
            {str_rtrim2, {S("a" + kZhong), S(kZhong + "b")}, "!978"},
            // Only whole characters are trimmed from the end: the last bytes
            // may be the second byte of one character and the next one.
            {str_rtrim2, {S(kZhong + "a"), S("\xD0" "a")}, kZhong + "a"},
            {str_trim2, {S(kZhong + "a"), S("\xD0" "a")}, kZhong + "a"},
            {str_rtrim2, {S("\x81" "a"), S("a")}, "\x81" "a"},
            {str_rtrim2, {S("x\x81" "aa"), S("a")}, "x\x81" "a"},
            {str_rtrim2, {S(kZhong + kZhong + kZhong), S(kZhong)}, ""},
        },
        "gbk");
}

TEST_F(CharTest, Substrings) {
    // The edge cases differ between functions that look alike. A substring start below 1 acts as 1
    // without shortening the length, so -5 with 2 gives "ab"; a negative length gives NULL but
    // zero gives empty text. str_left gives NULL for length 0 or an empty text, where str_right
    // gives empty text for 0 and -1. The byte forms return the whole text for -1.
    run({
            {str_substr3, {S("abcdef"), I(2), I(3)}, "bcd"}, {str_substr2, {S("abc"), I(0)}, "abc"},
            {str_substr2, {S("abc"), I(1)}, "abc"},          {str_substr3, {S("abc"), I(-5), I(2)}, "ab"},
            {str_substr2, {S("abc"), I(4)}, ""},             {str_substr3, {S("abc"), I(2), I(0)}, ""},
            {str_substr3, {S("abc"), I(1), I(-1)}, "<NULL>"}, {str_substr2, {S("abc"), I(99)}, ""},
            {str_substr3, {S("abc"), N(), I(1)}, "<NULL>"},  {str_substr2, {S(""), I(1)}, ""},
            {str_left, {S("abc"), I(5)}, "abc"},  {str_left, {S("abc"), I(2)}, "ab"},  {str_left, {S("abc"), I(0)}, "<NULL>"},
            {str_left, {S(""), I(3)}, "<NULL>"},  {str_right, {S("abc"), I(2)}, "bc"}, {str_right, {S("abc"), I(0)}, ""},
            {str_right, {S("abc"), I(9)}, "abc"}, {str_right, {S("abc"), I(-1)}, ""},  {str_right, {N(), I(1)}, "<NULL>"},
            {str_leftb, {S("abc"), I(2)}, "ab"},  {str_rightb, {S("abc"), I(2)}, "bc"}, {str_rightb, {S("abc"), I(-1)}, "abc"},
            {str_leftb, {S("abc"), I(-1)}, "abc"}, {str_leftb, {S("abc"), I(0)}, ""},
        },
        "utf8");
    use("gbk_chinese_ci");
    // str_leftb and str_rightb cut by bytes and may split a character: the last three bytes of
    // kGbk begin with C4, the second half of kWen. str_right with the same 3 returns three
    // characters in four bytes.
    run({
            {str_substr3, {S(kGbk), I(2), I(2)}, kWen + "a"}, {str_substr2, {S(kGbk), I(4)}, "b"},
            {str_left, {S(kGbk), I(1)}, kZhong},              {str_leftb, {S(kGbk), I(1)}, "\xD6"},
            {str_right, {S(kGbk), I(3)}, kWen + "ab"},        {str_rightb, {S(kGbk), I(3)}, "\xC4" "ab"},
        },
        "gbk");
}

TEST_F(CharTest, Rewriting) {
    // str_stuff removes "bcd" from "abcdef" before inserting "XY"; a start outside the text or a
    // length below 1 changes nothing, so length 0 does not insert. str_replace ignores case and
    // scans from the left without overlap, so "aaa" becomes "ba". str_translate deletes characters
    // without a partner ('b' when "ab" maps to "x") and the first of repeated mappings wins.
    // Replicating 8 bytes 200000000 times asks for 1.6 billion bytes, which raises 963 although
    // the count fits a 32-bit integer.
    run({
            {str_reverse, {S("abc")}, "cba"},   {str_reverse, {S("")}, ""},        {str_upper, {S("aBc")}, "ABC"},
            {str_lower, {S("aBc")}, "abc"},     {str_upper, {N()}, "<NULL>"},
            {str_upper, {S("\xC3\xA9t\xC3\xA9")}, "\xC3\x89T\xC3\x89"},
            {str_replicate, {S("ab"), I(3)}, "ababab"}, {str_replicate, {S("ab"), I(0)}, "<NULL>"},
            {str_replicate, {S(""), I(4)}, ""},         {str_replicate, {S("ab"), I(-2)}, "<NULL>"},
            {str_replicate, {S("abcdefgh"), I(200000000)}, "!963"},
            {str_stuff, {S("abcdef"), I(2), I(3), S("XY")}, "aXYef"}, {str_stuff, {S("abc"), I(2), I(9), S("X")}, "aX"},
            {str_stuff, {S("abc"), I(2), I(0), S("X")}, "abc"},      {str_stuff, {S("abc"), I(4), I(1), S("X")}, "abc"},
            {str_stuff, {S("abc"), I(0), I(1), S("X")}, "abc"},      {str_stuff, {S("abc"), I(2), I(-1), S("X")}, "abc"},
            {str_stuff, {S("abc"), I(1), I(1), S("")}, "bc"},        {str_stuff, {S("abc"), I(1), I(1), N()}, "<NULL>"},
            {str_replace2, {S("Hello"), S("L")}, "Heo"},   {str_replace, {S("aaa"), S("aa"), S("b")}, "ba"},
            {str_replace, {S("abc"), S(""), S("x")}, "abc"}, {str_replace, {S("abc"), S("B"), S("xx")}, "axxc"},
            {str_replace, {S(""), S("a"), S("x")}, ""},     {str_replace, {S("abc"), S("c"), N()}, "<NULL>"},
            {str_replace, {S("abcabcabc"), S("abc"), S("0123456789")}, "012345678901234567890123456789"},
            {str_translate, {S("abcabc"), S("ab"), S("x")}, "xcxc"}, {str_translate, {S("abc"), S(""), S("xyz")}, "abc"},
            {str_translate, {S("aa"), S("aa"), S("xy")}, "xx"},     {str_translate, {S("abc"), S("a"), N()}, "<NULL>"},
            {vc2hex, {S("")}, "H"}, {vc2hex, {S("AZ")}, "H415A"}, {vc2hex, {S("\xFF\x01")}, "HFF01"}, {vc2hex, {N()}, "<NULL>"},
        },
        "utf8");
    use("gbk_chinese_ci");
    // str_stuff counts start and length in characters: from 2 for 2 it removes kWen and 'a', three
    // bytes in all.
    run({
            {str_reverse, {S(kZhong + "a")}, "a" + kZhong},
            {str_reverse, {S(kGbk)}, "ba" + kWen + kZhong},
            {str_lower, {S(kZhong + "A")}, kZhong + "a"},
            {str_stuff, {S(kGbk), I(2), I(2), S("X")}, kZhong + "Xb"},
        },
        "gbk");
    // Here E9 alone is a letter whose upper case is C9; in the UTF-8 rows the same letter takes
    // two bytes, C3 A9.
    use("latin1_swedish_ci");
    run({{str_reverse, {S("\xE9" "ab")}, "ba\xE9"}, {str_upper, {S("\xE9")}, "\xC9"}}, "latin1");
}

TEST_F(CharTest, Padding) {
    // The length is the target size of the whole result, and a longer text loses its right end in
    // both directions. The fill repeats from its first character and is cut to fit: "ab" to 6 with
    // "xyz" needs four, "xyzx". A NULL or negative length, or a NULL or empty fill, returns the
    // text unchanged, but length 0 gives empty text.
    run({
            {str_rpad2, {S("ab"), I(5)}, "ab   "},  {str_lpad2, {S("ab"), I(5)}, "   ab"},
            {str_lpad2, {S("abcd"), I(2)}, "ab"},   {str_rpad2, {S("abcd"), I(2)}, "ab"},
            {str_rpad2, {S("ab"), I(2)}, "ab"},     {str_rpad2, {S("ab"), N()}, "ab"},
            {str_rpad2, {N(), I(3)}, "<NULL>"},     {str_rpad2, {S("ab"), I(0)}, ""},
            {str_rpad2, {S("ab"), I(-1)}, "ab"},    {str_lpad2, {S("ab"), I(-3)}, "ab"},
            {str_rpad3, {S("ab"), I(7), S("xy")}, "abxyxyx"}, {str_lpad3, {S("ab"), I(6), S("xyz")}, "xyzxab"},
            {str_lpad3, {S("ab"), I(5), N()}, "ab"},          {str_lpad3, {S("ab"), N(), S("x")}, "ab"},
            {str_rpad3, {S("ab"), I(5), S("")}, "ab"},        {str_rpad3, {N(), I(5), S("x")}, "<NULL>"},
            {str_rpad3, {S("abc"), I(1), S("x")}, "a"},
            {str_rpad2, {S("a"), I(2147483647)}, "!963"},
        },
        "utf8");
    use("gbk_chinese_ci");
    // The target counts characters, not bytes: 'a' padded to 4 gains three two-byte characters and
    // ends up seven bytes long.
    run({
            {str_rpad3, {S("a"), I(4), S(kZhong + kWen)}, "a" + kZhong + kWen + kZhong},
            {str_lpad2, {S(kGbk), I(2)}, kZhong + kWen},
            {str_rpad2, {S(kZhong), I(3)}, kZhong + "  "},
        },
        "gbk");
}

TEST_F(CharTest, ConcatHandsOverTheOtherOperandsBuffer) {
    // The text must be long enough to live in a buffer. With a null buf the pointer comparison
    // below would pass without showing a handover.
    ZVVar args[2] = {text_cell(std::string(20, 'k')), null_cell()};
    // Saved before the call, because str_link clears the pointer in args[0] when it moves the
    // buffer to the result.
    char* buf = args[0].buf;
    ZVVar r{};
    str_link(args, &r);
    EXPECT_EQ(r.buf, buf);
    EXPECT_EQ(args[0].buf, nullptr);
    EXPECT_EQ(bytes_of(r), std::string(20, 'k'));
    // The result is now the sole owner, so one release frees the buffer and args[0] has nothing
    // left to give back.
    var_release(&r);
}

}  // namespace
