// The regular-expression functions: tables of patterns and subjects for
// each function in a single-byte, the UTF-8 and a two-byte database set,
// walks over empty matches, malformed patterns, the match and stack limits,
// and PCRE's memory coming from the thread's context.
#include <pthread.h>

#include <chrono>

#include "char_util.h"
#include "types/str_regexp.h"
#include "types/str_regexp_pcre.h"

using namespace zv::types;

namespace {

using Fn = void (*)(ZVVar*, ZVVar*);

// A row needs at least two arguments, because run prints args[0] and args[1] when a case fails. It
// also needs as many as fn reads, since fn gets a bare pointer to the cells and no count.
struct Case {
    Fn fn;
    std::vector<Arg> args;
    std::string want;  // text, "<NULL>", "#n" for INTEGER, T/F/U for BOOLEAN, "!row" for an error
};

// Names the functions whose result outcome reads as a BOOLEAN. A new form has to be added here, or
// its result would be read as text.
bool is_like(Fn fn) { return fn == regexp_like2 || fn == regexp_like3; }
bool is_instr(Fn fn) {
    return fn == regexp_instr2 || fn == regexp_instr3 || fn == regexp_instr4 || fn == regexp_instr5;
}

// Reduces a call to one string that a table can compare. The order of the checks matters: after an
// error there is no result to read, and a BOOLEAN goes to truth_of before the NULL test so that
// UNKNOWN is reported as U and not as "<NULL>".
std::string outcome(Fn fn, const std::vector<Arg>& args) {
    std::vector<ZVVar> cells = cells_of(args);
    ZVVar r{};
    // A negative row means that fn returned without raising an error.
    int row = raised_row([&] { fn(cells.data(), &r); });
    if (row >= 0) return "!" + std::to_string(row);
    if (is_like(fn)) return truth_of(r);
    if (var_is_null(&r)) return "<NULL>";
    if (is_instr(fn)) return "#" + std::to_string(var_get<int32_t>(&r));
    return bytes_of(r);
}

struct RegexpTest : CharTest {
    void SetUp() override {
        CharTest::SetUp();
        // deep_match does not call init_regexp itself, so the matches on its own thread depend on
        // this call having run first.
        init_regexp();
    }
    void run(const std::vector<Case>& cases, const char* set) {
        // The set is chosen once for the whole table, so the literals of one table must all be
        // bytes of that set.
        use(set);
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            EXPECT_EQ(outcome(c.fn, c.args), c.want) << set << " case " << i << " (" << c.args[0].s << ", "
                                                     << c.args[1].s << ")";
        }
    }
};

// PCRE reports the whole match as pair 0 and each group after it, so 31 groups ask for 32 pairs of
// offsets.
const std::string kGroups31 = [] {
    std::string p;
    for (int i = 0; i < 31; ++i) p += "(a)";
    return p;
}();

// A miss is -1 for the position functions and NULL for the substring functions, where an empty
// match gives "" instead. A NULL, zero or negative start or occurrence acts as 1. The start may
// lie one past the end: `$` from 4 in "abc" matches at 4. The last number chooses an occurrence in
// INSTR and SUBSTR but limits the count in REPLACE, so "aaaa" from 2 with 2 gives "abba".
TEST_F(RegexpTest, SingleByteSet) {
    // After an empty match the walk first tries for a non-empty one at the same place, then moves
    // on a character. With `|b` on "abc" the occurrences are empty at 1, empty at 2, then "b" at
    // 2. With `b*` the replacement stands before a, for b, before c and at the end: "-a--c-". The
    // default for the dot differs by form: it stops at a line end in regexp_like2 and
    // regexp_replace3, but crosses it in regexp_instr2, regexp_substr2 and the longer forms unless
    // n is given.
    run({
            // Positions, occurrences and misses.
            {regexp_instr2, {S("abc"), S("a")}, "#1"},
            {regexp_instr2, {S("abc"), S("x")}, "#-1"},
            {regexp_instr4, {S("abcabc"), S("b"), I(1), I(2)}, "#5"},
            {regexp_instr3, {S("abc"), S("a"), I(2)}, "#-1"},
            {regexp_instr4, {S("abcabc"), S("b"), N(), N()}, "#2"},
            {regexp_instr4, {S("abcabc"), S("b"), I(0), I(-1)}, "#2"},
            {regexp_instr3, {S("abc"), S("c"), I(-5)}, "#3"},
            {regexp_instr3, {S("abc"), S("c"), I(2147483647)}, "#-1"},
            {regexp_instr3, {S("abc"), S("$"), I(4)}, "#4"},
            {regexp_instr2, {N(), S("a")}, "<NULL>"},
            {regexp_instr2, {S("a"), N()}, "<NULL>"},
            {regexp_substr4, {S("abcabc"), S("b."), I(1), I(2)}, "bc"},
            {regexp_substr4, {S("abc"), S("b"), I(1), I(2)}, "<NULL>"},
            {regexp_substr2, {N(), S("a")}, "<NULL>"},
            {regexp_substr2, {S("abc"), S("x*")}, ""},
            {regexp_substr5, {S("aXbxc"), S("x."), I(1), I(1), S("i")}, "Xb"},
            // REGEXP_LIKE: UNKNOWN for NULL, later letters win.
            {regexp_like2, {N(), S("a")}, "U"},
            {regexp_like2, {S("a"), N()}, "U"},
            {regexp_like2, {S("ABC"), S("abc")}, "F"},
            {regexp_like3, {S("ABC"), S("abc"), S("i")}, "T"},
            {regexp_like3, {S("ABC"), S("abc"), S("ic")}, "F"},
            {regexp_like3, {S("ABC"), S("abc"), S("ci")}, "T"},
            {regexp_like3, {S("ABC"), S("abc"), S("I?")}, "T"},
            {regexp_like3, {S("ab"), S("a b # blank and comment"), S("x")}, "T"},
            {regexp_like3, {S("a b"), S("a b"), S("n")}, "T"},  // n clears dotall only
            // The dot and a line end under each form.
            {regexp_like2, {S("a\nb"), S("a.b")}, "F"},
            {regexp_like3, {S("a\nb"), S("a.b"), S("")}, "T"},
            {regexp_like3, {S("a\nb"), S("a.b"), N()}, "T"},
            {regexp_like3, {S("a\nb"), S("a.b"), S("n")}, "F"},
            {regexp_instr2, {S("a\nb"), S("a.b")}, "#1"},
            {regexp_instr5, {S("a\nb"), S("a.b"), I(1), I(1), S("n")}, "#-1"},
            {regexp_substr2, {S("a\nb"), S("a.b")}, "a\nb"},
            {regexp_replace3, {S("a\nb"), S("a.b"), S("X")}, "a\nb"},
            {regexp_replace4, {S("a\nb"), S("a.b"), S("X"), I(1)}, "X"},
            {regexp_replace6, {S("a\nb"), S("a.b"), S("X"), I(1), I(1), S("n")}, "a\nb"},
            // Anchors, multi-line, \G and a lookbehind before the start.
            {regexp_instr2, {S("abc"), S("^b")}, "#-1"},
            {regexp_instr3, {S("abc"), S("^b"), I(2)}, "#-1"},
            {regexp_instr3, {S("abc"), S("\\Gb"), I(2)}, "#2"},
            {regexp_instr3, {S("ab"), S("(?<=a)b"), I(2)}, "#2"},
            {regexp_instr5, {S("x\nab"), S("^a"), I(1), I(1), S("m")}, "#3"},
            {regexp_instr2, {S("x\nab"), S("^a")}, "#-1"},
            {regexp_replace3, {S("abc"), S("^"), S(">")}, ">abc"},
            {regexp_replace3, {S("abc"), S("$"), S("<")}, "abc<"},
            // Back-references; the replacement is taken literally.
            {regexp_like2, {S("abab"), S("^(ab)\\1$")}, "T"},
            {regexp_like2, {S("abac"), S("^(ab)\\1$")}, "F"},
            {regexp_substr2, {S("xyzzy"), S("(z)\\1")}, "zz"},
            {regexp_replace3, {S("aa bb cd"), S("(\\w)\\1"), S("#")}, "# # cd"},
            {regexp_replace3, {S("a1"), S("([0-9])"), S("\\1")}, "a\\1"},
            // More groups than the match vector holds still match.
            {regexp_instr2, {S(std::string(31, 'a')), S(kGroups31)}, "#1"},
            // REGEXP_REPLACE forms, counts and NULLs.
            {regexp_replace3, {S("a1b22"), S("[0-9]+"), S("#")}, "a#b#"},
            {regexp_replace2, {S("a1b22"), S("[0-9]+")}, "ab"},
            {regexp_replace5, {S("a1b2"), S("[0-9]"), S("#"), I(1), I(1)}, "a#b2"},
            {regexp_replace5, {S("aaaa"), S("a"), S("b"), I(2), I(2)}, "abba"},
            {regexp_replace5, {S("aaaa"), S("a"), S("b"), N(), N()}, "baaa"},
            {regexp_replace4, {S("aaaa"), S("a"), S("b"), I(3)}, "aabb"},
            {regexp_replace4, {S("aaaa"), S("a"), S("b"), I(9)}, "aaaa"},
            {regexp_replace3, {S("a"), S("a"), N()}, "<NULL>"},
            {regexp_replace3, {N(), S("a"), S("b")}, "<NULL>"},
            {regexp_replace2, {S("a"), N()}, "<NULL>"},
            {regexp_replace3, {S("abcdefghij"), S("[aeiou]"), S("<vowel>")}, "<vowel>bcd<vowel>fgh<vowel>j"},
            {regexp_replace3, {S("abc"), S("x"), S("y")}, "abc"},
            // Empty matches: each place once, and the walk ends.
            {regexp_replace3, {S("abc"), S("x*"), S("-")}, "-a-b-c-"},
            {regexp_replace3, {S("abc"), S("b*"), S("-")}, "-a--c-"},
            {regexp_replace3, {S("aaa"), S("a*"), S("-")}, "--"},
            {regexp_replace3, {S(""), S("x*"), S("-")}, "-"},
            {regexp_replace4, {S("abc"), S(""), S("-"), I(2)}, "a-b-c-"},
            {regexp_instr4, {S("abc"), S("x*"), I(1), I(2)}, "#2"},
            {regexp_instr4, {S("abc"), S("x*"), I(1), I(4)}, "#4"},
            {regexp_instr4, {S("abc"), S("x*"), I(1), I(5)}, "#-1"},
            {regexp_instr4, {S("abc"), S("|b"), I(1), I(2)}, "#2"},
            {regexp_substr4, {S("abc"), S("|b"), I(1), I(3)}, "b"},
            // Patterns PCRE refuses.
            {regexp_instr2, {S("abc"), S("(")}, "!1075"},
            {regexp_like2, {S("a"), S(std::string("a\0b", 3))}, "!1075"},
            {regexp_replace3, {S("a"), S("[a"), S("b")}, "!1075"},
            {regexp_substr2, {S("ab"), S("(?=ab\\K)")}, "!1075"},
        },
        "latin1");
}

// Positions count characters, not bytes: the "a" after two Chinese characters is at 3, though it
// is byte 7 in UTF-8 and byte 5 in GBK. Start positions follow the same count, so 3 is the end of
// a two-character text and 4 is beyond it.
TEST_F(RegexpTest, MultiByteSets) {
    const std::vector<Case> utf8 = {
        {regexp_instr2, {S("中文a"), S("a")}, "#3"},
        {regexp_instr3, {S("中文a中"), S("中"), I(2)}, "#4"},
        {regexp_instr3, {S("中文"), S("$"), I(3)}, "#3"},
        {regexp_instr3, {S("中文"), S("$"), I(4)}, "#-1"},
        {regexp_substr2, {S("中文ab"), S("文.")}, "文a"},
        {regexp_like2, {S("中"), S("^.$")}, "T"},
        {regexp_like2, {S("中"), S("^[文中]$")}, "T"},
        {regexp_replace3, {S("中文"), S("文"), S("x")}, "中x"},
        {regexp_replace3, {S("中文"), S(""), S("-")}, "-中-文-"},
        {regexp_instr4, {S("中文"), S(""), I(1), I(2)}, "#2"},
        // Text that is not UTF-8 matches nothing.
        {regexp_like2, {S("\xFF"), S("")}, "F"},
        {regexp_replace3, {S("\xFF" "a"), S("a"), S("b")}, "\xFF" "a"},
    };
    run(utf8, "utf8_general_ci");
    const std::string zhong = "\xD6\xD0", wen = "\xCE\xC4";
    // A search by bytes would find '@' inside this character. The expected -1 shows that matching
    // goes by whole characters.
    const std::string gbk_at = "\x81\x40";  // a character whose second byte is '@'
    // Bad text ends differently here than in the UTF-8 table: a cut GBK character raises row 71,
    // while invalid UTF-8 just matches nothing. The long replacement makes the result outgrow its
    // subject, from 3 bytes to 1 + 8 + 1 = 10.
    run({
            {regexp_instr2, {S(zhong + wen + "a"), S("a")}, "#3"},
            {regexp_substr2, {S(zhong + wen + "ab"), S(wen + ".")}, wen + "a"},
            {regexp_like2, {S(zhong), S("^.$")}, "T"},
            {regexp_instr2, {S(gbk_at), S("@")}, "#-1"},
            {regexp_replace3, {S(zhong + wen), S(wen), S("x")}, zhong + "x"},
            {regexp_replace3, {S(zhong + wen), S(""), S("-")}, "-" + zhong + "-" + wen + "-"},
            {regexp_replace3, {S("abc"), S("b"), S(zhong + wen + zhong + wen)}, "a" + zhong + wen + zhong + wen + "c"},
            {regexp_instr2, {S("\x81"), S("a")}, "!71"},  // a cut character does not convert
        },
        "gbk_chinese_ci");
}

// The tables compare only the error row, so the message and the code are checked here.
TEST_F(RegexpTest, RefusedPatternNamesOffsetAndReason) {
    use("latin1");
    ZVVar args[2] = {text_cell("abc"), text_cell("ab(")};
    ZVVar r{};
    EXPECT_EQ(raised_row([&] { regexp_instr2(args, &r); }), ERR_REGEXP);
    // The offset is 3, the length of "ab(", because the missing parenthesis is noticed only at the
    // end of the pattern.
    EXPECT_STREQ(t.thd.err.text, "regular expression error (3: missing ))");
    EXPECT_EQ(t.thd.err.code, 19216);
}

// A pattern that backtracks without end is stopped by the match limit.
TEST_F(RegexpTest, CatastrophicBacktrackingEndsInAnError) {
    use("latin1");
    // The final b makes `$` fail, and the nested repeats then try other ways to cut the run of a's
    // into pieces. For 40 letters there are 2 to the power 39 such ways, so only a limit ends the
    // search.
    ZVVar args[2] = {text_cell(std::string(40, 'a') + "b"), text_cell("(a+)+$")};
    ZVVar r{};
    // A steady clock keeps a change of the system time from upsetting the measurement.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(raised_row([&] { regexp_like2(args, &r); }), ERR_REGEXP);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The pattern itself compiles, so the message carries offset 0 and names the limit as the
    // reason.
    EXPECT_STREQ(t.thd.err.text,
                 "regular expression error (0: the search needs more backtracking than the limit allows)");
}

// A match that nests once per character: within the stack it succeeds,
// beyond the recursion limit it fails with an error, on a small stack too
// (without the limit PCRE runs off the end of the stack).
struct DeepMatch {
    // Carries the length into the thread and the outcome back. It lives on the stack of
    // deep_match_on_stack, so result may be read only after the join.
    uint32_t len;
    std::string result;
};

// Runs one match on the new thread with a TestThd of its own, and sets the character set by hand
// because use belongs to the fixture.
void* deep_match(void* arg) {
    auto* d = static_cast<DeepMatch*>(arg);
    TestThd t;
    init_charsets();
    t.thd.charset = load_charset("latin1");
    std::string subject;
    // Alternating letters make the group `(a|b)` go round once per character, so len sets the
    // depth of the nesting.
    for (uint32_t i = 0; i < d->len; ++i) subject += "ab"[i % 2];
    d->result = outcome(regexp_like2, {S(subject), S("^(a|b)*$")});
    return nullptr;
}

std::string deep_match_on_stack(uint32_t len, size_t stack) {
    DeepMatch d{len, ""};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The size must be in the attributes before the thread is created, since it is fixed from then
    // on.
    pthread_attr_setstacksize(&attr, stack);
    pthread_t th;
    EXPECT_EQ(pthread_create(&th, &attr, deep_match, &d), 0);
    // Waits until the thread has stored its result, and keeps d alive for as long as the thread
    // uses it.
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    return d.result;
}

// At 200000 characters even 8 MiB leaves only about 42 bytes of stack per level, and 512 KiB fewer
// than 3. Both must therefore end in the error row, not in a crash, while 1000 levels must still
// match.
TEST_F(RegexpTest, DeepMatchesStayWithinTheStack) {
    EXPECT_EQ(deep_match_on_stack(1000, 8 << 20), "T");
    EXPECT_EQ(deep_match_on_stack(200000, 8 << 20), "!1075");
    EXPECT_EQ(deep_match_on_stack(200000, 512 << 10), "!1075");
}

// PCRE allocates from the thread's current context and gives it all back.
TEST_F(RegexpTest, PcreMemoryComesFromTheContext) {
    use("latin1");
    // Groups and back-references give PCRE more to keep track of than a plain literal would.
    ZVVar args[2] = {text_cell("abcabc"), text_cell("^(a)(b)(c)\\1\\2\\3$")};
    ZVVar r{};
    LinkMem* ctx = create_link_mem(curr_mem(), false);
    {
        // The switch lasts for this block only, so the former context is current again before ctx
        // is measured and destroyed.
        MemSwitch in_ctx(as_ctx(ctx));
        regexp_like2(args, &r);
    }
    // The counters live in the context, so they are copied before destroy_mem takes it away.
    uint64_t allocated = as_ctx(ctx)->allocated, freed = as_ctx(ctx)->freed;
    destroy_mem(as_ctx(ctx));
    EXPECT_EQ(truth_of(r), "T");
    // Without this check, a PCRE that never used the context would pass the next one with 0 equal
    // to 0.
    EXPECT_GT(allocated, 0u);
    EXPECT_EQ(allocated, freed);
}

}  // namespace
