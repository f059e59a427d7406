// The pieces of the external files' scans: the row separator's shift table
// and its one-pass match, checked against a plain search over every text
// of a small alphabet; str2var, the reading of one text field as a value
// of each column type; and the text scan's cancel within a run of records
// that make no row.
#include <cstring>
#include <string>
#include <vector>

#include "exec/scan/sep_match.h"
#include "exec/scan/str2var.h"
#include "exec/scan/text_file_scan.h"
#include "exec_util.h"
#include "runtime/dbc.h"
#include "runtime/upcall.h"
#include "storage/storage_util.h"
#include "types/datetime/dt_text.h"
#include "types/type_lob.h"

namespace file_scan_test {

// The entries are widened to int so that a failed comparison prints numbers and not characters.
// The separator must fit in SEP_MAX bytes.
std::vector<int> shift_of(const std::string& sep) {
    uint8_t shift[SEP_MAX];
    make_sep_shift(sep.data(), static_cast<uint32_t>(sep.size()), shift);
    return std::vector<int>(shift, shift + sep.size());
}

TEST(SepShift, EachEntryIsTheSmallestShiftThatKeepsAMatch) {
    EXPECT_EQ(shift_of("\n"), (std::vector<int>{0}));
    EXPECT_EQ(shift_of("\r\n"), (std::vector<int>{0, 1}));
    EXPECT_EQ(shift_of("aab"), (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(shift_of("aaaa"), (std::vector<int>{0, 1, 1, 1}));
    // The index is the count of characters matched so far. After "aba" the last "a" can begin a
    // new match, so the shift is 3 - 1 = 2.
    EXPECT_EQ(shift_of("abab"), (std::vector<int>{0, 1, 2, 2}));
    // After "abca" one character can be kept, which gives 4 - 1 = 3. After "abc" nothing can, so
    // the shift is the full 3.
    EXPECT_EQ(shift_of("abcab"), (std::vector<int>{0, 1, 2, 3, 3}));
}

// Where the separator ends in text, each found match starting the search
// anew, by the shift table and by a plain search.
std::vector<size_t> ends_by_shift(const std::string& sep, const std::string& text) {
    uint8_t shift[SEP_MAX];
    make_sep_shift(sep.data(), static_cast<uint32_t>(sep.size()), shift);
    std::vector<size_t> out;
    // The count of separator characters matched so far is the only state carried along, so no
    // character of the text is read twice.
    uint32_t m = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        m = sep_step(sep.data(), shift, m, text[i]);
        // Starting again from 0 keeps matches from overlapping: "aba" in "ababa" is found once,
        // ending at 3. The recorded end is the offset just past the match.
        if (m == sep.size()) {
            out.push_back(i + 1);
            m = 0;
        }
    }
    return out;
}
std::vector<size_t> ends_by_search(const std::string& sep, const std::string& text) {
    std::vector<size_t> out;
    // Resuming after the whole match, not one character further on, gives the same rule of no
    // overlap as the reset in ends_by_shift.
    for (size_t at = text.find(sep); at != std::string::npos; at = text.find(sep, at + sep.size()))
        out.push_back(at + sep.size());
    return out;
}

TEST(SepShift, MatchesEndWhereAPlainSearchFindsThem) {
    // Most of these separators repeat their own beginning, which is where a wrong shift would lose
    // a match or invent one.
    const std::vector<std::string> seps = {"a", "ab", "aab", "aba", "abab", "aabaa", "abaab", "bbab"};
    for (const std::string& sep : seps)
        for (uint32_t len = 0; len <= 10; ++len)
            for (uint32_t bits = 0; bits < (1u << len); ++bits) {
                std::string text;
                // Each bit picks one letter, lowest bit first: bits 2 with length 3 gives "aba".
                // Lengths 0 to 10 make 2047 texts for each separator.
                for (uint32_t i = 0; i < len; ++i) text += (bits >> i & 1) ? 'b' : 'a';
                ASSERT_EQ(ends_by_shift(sep, text), ends_by_search(sep, text)) << sep << " in " << text;
            }
}

class Str2VarTest : public ExprTest {
protected:
    // One cell serves all reads of a test, so a value left by an earlier read could hide a failure
    // to write the next.
    Cell out;
    // Reads text as type (modifier mod); whether it read.
    bool read(TypeID type, const std::string& text, int32_t mod = -1, const CharSet* source = nullptr) {
        // The text is passed by its two ends, so a zero byte inside it does not cut it short.
        return str2var(type_num(type), mod, text.data(), text.data() + text.size(), source, &out.c);
    }
};

TEST_F(Str2VarTest, AnEmptyFieldIsNullForEveryType) {
    for (TypeID t : {TypeID::Bool, TypeID::Integer, TypeID::Numeric, TypeID::Double, TypeID::Date, TypeID::Char,
                     TypeID::Clob, TypeID::Binary, TypeID::Guid}) {
        // The cell first gets a value, so the NULL found afterwards must come from the read.
        var_set<int32_t>(&out.c, 5);
        EXPECT_TRUE(read(t, "")) << type_num(t);
        EXPECT_TRUE(out.null()) << type_num(t);
    }
}

TEST_F(Str2VarTest, BooleanIsTrueOnlyForTrueOrT) {
    // Text other than the two accepted words is read as false and is not an error. Nothing is
    // trimmed, so "TRUE " with its trailing space is false too.
    const struct {
        const char* text;
        uint8_t truth;
    } cases[] = {{"TRUE", BOOL_TRUE}, {"true", BOOL_TRUE}, {"tRuE", BOOL_TRUE}, {"T", BOOL_TRUE},
                 {"t", BOOL_TRUE},    {"1", BOOL_FALSE},   {"yes", BOOL_FALSE}, {"FALSE", BOOL_FALSE},
                 {"TRUE ", BOOL_FALSE}, {"TR", BOOL_FALSE}};
    for (const auto& c : cases) {
        ASSERT_TRUE(read(TypeID::Bool, c.text)) << c.text;
        EXPECT_EQ(var_len(&out.c), 1u) << c.text;
        EXPECT_EQ(var_truth(&out.c), c.truth) << c.text;
    }
}

TEST_F(Str2VarTest, NumbersReadWithinTheirTypesRange) {
    // A leading space or plus sign is accepted, but a trailing space is refused. The range cases
    // sit on a limit or just past it, such as 2147483647 and 2147483648.
    const struct {
        TypeID type;
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {
        {TypeID::Integer, "42", true, 42},
        {TypeID::Integer, " -7", true, -7},
        {TypeID::Integer, "7 ", false, 0},
        {TypeID::Integer, "+2147483647", true, 2147483647},
        {TypeID::Integer, "2147483648", false, 0},
        {TypeID::Integer, "12x", false, 0},
        {TypeID::Integer, "x", false, 0},
        {TypeID::TinyInt, "-128", true, -128},
        {TypeID::TinyInt, "200", false, 0},
        {TypeID::SmallInt, "-32769", false, 0},
        {TypeID::BigInt, "-9223372036854775808", true, INT64_MIN},
        {TypeID::BigInt, "9223372036854775808", false, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(read(c.type, c.text), c.ok) << c.text;
        if (!c.ok) {
            // A failed read leaves NULL, not the value of the case before.
            EXPECT_TRUE(out.null()) << c.text;
            continue;
        }
        // The value must be fetched in the width of its type. Only INTEGER reaches the last
        // branch, as the one SMALLINT case fails, so a passing SMALLINT case would need a look
        // here.
        const int64_t got = c.type == TypeID::BigInt    ? out.i64()
                            : c.type == TypeID::TinyInt ? var_get<int8_t>(&out.c)
                                                        : out.i32();
        EXPECT_EQ(got, c.value) << c.text;
    }
    ASSERT_TRUE(read(TypeID::Double, "2.5e3"));
    EXPECT_EQ(var_get<double>(&out.c), 2500.0);
    ASSERT_TRUE(read(TypeID::Float, "-0.5"));
    EXPECT_EQ(var_get<float>(&out.c), -0.5f);
    // 1e400 is beyond the range of a double and 1e39 beyond that of a float. Both must fail and
    // not turn into infinity.
    EXPECT_FALSE(read(TypeID::Double, "1e400"));
    EXPECT_FALSE(read(TypeID::Float, "1e39"));
    EXPECT_FALSE(read(TypeID::Double, "2.5x"));
    // NUMERIC under the column's precision and scale.
    ASSERT_TRUE(read(TypeID::Numeric, "1234.5", make_num_mod(6, 2)));
    char text[NUMERIC_STR_SIZE];
    numeric2str(reinterpret_cast<const Decimal*>(var_data(&out.c)), static_cast<int32_t>(var_len(&out.c)), text);
    EXPECT_STREQ(text, "1234.5");
    // The value takes the column's scale of 2, although it prints with a single decimal.
    EXPECT_EQ(dec_scale(reinterpret_cast<const Decimal*>(var_data(&out.c))), 2);
    // Precision 6 with scale 2 leaves four digits before the point, and 12345.5 needs five.
    EXPECT_FALSE(read(TypeID::Numeric, "12345.5", make_num_mod(6, 2)));
    EXPECT_FALSE(read(TypeID::Numeric, "1,5", make_num_mod(6, 2)));
}

TEST_F(Str2VarTest, TimesReadInTheirOneLayout) {
    int32_t day;
    // The expected day comes from the date parser itself, so the test does not depend on how days
    // are counted. The 10 is the length of the text.
    ASSERT_EQ(dt_parse_date("2024-02-29", 10, TF_YYYY_MM_DD, &day), DT_OK);
    ASSERT_TRUE(read(TypeID::Date, "2024-02-29"));
    EXPECT_EQ(out.i32(), day);
    // 2023 is not a leap year, so the day is checked against the calendar and not just against the
    // layout.
    EXPECT_FALSE(read(TypeID::Date, "2023-02-29"));
    EXPECT_FALSE(read(TypeID::Date, "02/28/2024"));
    int64_t at;
    ASSERT_EQ(dt_parse_dt("2024-02-29 10:11:12.5", 21, TF_YYYY_MM_DD_TIME, 6, &at), DT_OK);
    ASSERT_TRUE(read(TypeID::DateTime, "2024-02-29 10:11:12.5"));
    EXPECT_EQ(out.i64(), at);
    ASSERT_TRUE(read(TypeID::Time, "23:59:59"));
    EXPECT_FALSE(read(TypeID::Time, "24:61:00"));
}

TEST_F(Str2VarTest, TextIsReadWhereItLiesOrConvertedAndNeverWithAZeroByte) {
    // A named string and not a temporary, because the cell goes on pointing into it after the
    // read.
    const std::string long_text = "a text of more than eight bytes";
    ASSERT_TRUE(read(TypeID::Char, long_text));
    EXPECT_EQ(var_data(&out.c), long_text.data()) << "no copy";
    EXPECT_EQ(out.text(), long_text);
    // The temporary string is gone by the time the cell is read, so a short value has to be held
    // in the cell itself.
    ASSERT_TRUE(read(TypeID::Char, "short"));
    EXPECT_EQ(out.text(), "short");
    // The explicit length of 3 is needed, as a string built from the bare literal would end at the
    // zero byte.
    EXPECT_FALSE(read(TypeID::Char, std::string("a\0b", 3)));
    EXPECT_FALSE(read(TypeID::Clob, std::string("a\0b", 3)));
    ASSERT_TRUE(read(TypeID::Binary, std::string("a\0b", 3)));
    EXPECT_EQ(out.text(), std::string("a\0b", 3));
    ASSERT_TRUE(read(TypeID::Clob, long_text));
    const Blob* h = lob_handle(&out.c);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(lob_content_len(h), long_text.size());
    // GBK text into a UTF-8 database.
    curr_thd()->charset = cs_utf8();
    // The two GBK bytes form one character that takes three bytes in UTF-8, while the ASCII " x"
    // stays as it is.
    ASSERT_TRUE(read(TypeID::Char, "\xD6\xD0 x", -1, get_charset(CS_ID_GBK)));
    EXPECT_EQ(out.text(), "\xE4\xB8\xAD x");
    // The lead byte of a two-byte character with nothing after it makes the read fail.
    EXPECT_FALSE(read(TypeID::Char, "\xD6", -1, get_charset(CS_ID_GBK))) << "half a character";
}

TEST_F(Str2VarTest, OtherTypesReadAsACastReadsThem) {
    ASSERT_TRUE(read(TypeID::Guid, "6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_FALSE(out.null());
    EXPECT_FALSE(read(TypeID::Guid, "not a guid"));
    EXPECT_TRUE(out.null());
}

// A file of a text table of two columns in the fixture's /DATA area.
class TextScanTest : public StorageTest {
protected:
    Field fields[2] = {{"A", type_num(TypeID::Integer), false, false, false, false, 0, 4},
                       {"B", type_num(TypeID::Char), true, false, false, false, 8, 0}};
    int32_t mods[2] = {0, 8};
    // Holds pointers to fields and mods, which are members of the fixture so that they live as
    // long as the scan needs them.
    FileSource src{};

    TextScanTest() {
        start_types_once();
        eval_regs() = EvalRegs{};
        src = FileSource{1, 7, "T", 2, fields, mods, nullptr, "/DATA/t.txt", nullptr, nullptr, nullptr, "\n", 1,
                         ",", 1, nullptr};
    }
    ~TextScanTest() override { eval_regs() = EvalRegs{}; }
};

// Stands in for the network layer's check and reports the client as gone whenever it is asked.
bool session_went(DBC*) { return true; }

TEST_F(TextScanTest, ARunOfRecordsThatMakeNoRowStillSeesACancel) {
    std::string data;
    // Without a comma a record has one field for two columns, so it makes no row and the scan goes
    // on to the next.
    for (int i = 0; i < 1000; ++i) data += "no separator\n";
    zvs::spit(data_dir() + "/t.txt", data + "1,a\n");
    // The scan must be built between these two calls: the second gives the size of the state
    // buffer that every later call on the scan works in.
    const uint32_t saved = start_plan_state();
    TextFileScan* scan = new_scan<TextFileScan>(curr_mem(), &src, nullptr, 0, nullptr);
    std::vector<char> state(end_plan_state(saved));
    scan->init(state.data());
    ASSERT_TRUE(scan->begin(state.data()));
    EXPECT_TRUE(scan->next(state.data())) << "the row after them";
    // The client goes while the scan passes over the records.
    ASSERT_TRUE(scan->begin(state.data()));
    DBC session{};
    t.thd.session = &session;
    g_net_up.session_gone = session_went;
    // The scan must raise the abort before it reaches the good last record, so the check has to
    // happen inside a single call of next. EXPECT and not ASSERT, so that the resets below run
    // even if this fails.
    EXPECT_EQ(raised_row([&] { scan->next(state.data()); }), ERR_ABORT);
    // The session is a local variable and the hook is global, so both are cleared before the test
    // ends and later tests do not see them.
    t.thd.session = nullptr;
    g_net_up.session_gone = nullptr;
    scan->clean(state.data());
}

}  // namespace file_scan_test
