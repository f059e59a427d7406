// The sqllogictest library: record forms and their verdicts on a scripted
// back-end, cell formatting, the hash form of large results, labels,
// conditions, halt, CRLF scripts, malformed records and the known-gap list.
#include <gtest/gtest.h>

#include "slt/slt_run.h"
#include "slt_script_backend.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

// A default reply stands for a statement that succeeded without rows; the cases below that expect
// "ok" to pass depend on that default.
const SltReply OK{};
// Its fields are the success flag, the error text, the error code and the rows. The expected
// messages quote "boom" and 19067, so a change here must be made in the table's texts too.
const SltReply FAIL{false, "boom", 19067, {}};

// One script with the engine's scripted answers. The key of a reply is the exact SQL text after
// parsing, so two SQL lines are found under "A\nB", joined by a bare newline.
struct RunCase {
    const char* name;
    const char* script;
    std::map<std::string, SltReply> replies;
    const char* verdicts;  // one letter per result: P pass, F fail, S skip
    const char* failure;   // text in the first failure message, or ""
};

// The letters follow the order of the results, so a string such as "PFP" also checks which record
// failed and that reading went on after it. Records behind a halt that takes effect give no letter
// at all: two statements with a halt between them give "P", not "PS".
std::string verdict_letters(const SltFileReport& rep) {
    std::string s;
    for (const auto& r : rep.results) s += r.verdict == SltVerdict::Pass ? 'P' : r.verdict == SltVerdict::Fail ? 'F' : 'S';
    return s;
}

// Empty when nothing failed. A case that expects a message then fails its search, because its text
// is not found in an empty string.
std::string first_failure(const SltFileReport& rep) {
    for (const auto& r : rep.results)
        if (r.verdict == SltVerdict::Fail) return r.message;
    return "";
}

// The sort cases share the rows (2,1) and (1,3): rowsort keeps each row whole and lists 1 3 2 1,
// while valuesort breaks the rows up and lists 1 1 2 3. Sorting compares text, so 10 comes before
// 9. In the rows given to rows_of, "~" stands for NULL. A hash is expected once the count of
// values exceeds the threshold: with threshold 2, two values are listed and three are hashed; 0
// turns this off. Names must stay distinct after their punctuation has become '_', since they turn
// into test names.
const RunCase RUN_CASES[] = {
    {"statement ok passes", "statement ok\nS1\n", {{"S1", OK}}, "P", ""},
    {"statement ok fails on error", "statement ok\nS1\n", {{"S1", FAIL}}, "F", "failed: boom"},
    {"statement error passes on error", "statement error\nS1\n", {{"S1", FAIL}}, "P", ""},
    {"statement error fails on success", "statement error\nS1\n", {{"S1", OK}}, "F", "error was expected"},
    {"statement error with its code", "statement error 19067\nS1\n", {{"S1", FAIL}}, "P", ""},
    {"statement error with another code", "statement error 18012\nS1\n", {{"S1", FAIL}}, "F",
     "expected error 18012, got 19067: boom"},
    {"statement error code needs an error", "statement error 19067\nS1\n", {{"S1", OK}}, "F", "error was expected"},
    {"multi-line SQL joined", "statement ok\nA\nB\n", {{"A\nB", OK}}, "P", ""},
    {"query nosort keeps order", "query I nosort\nQ\n----\n2\n1\n", {{"Q", rows_of({{"2"}, {"1"}})}}, "P", ""},
    {"query nosort wrong order", "query I nosort\nQ\n----\n1\n2\n", {{"Q", rows_of({{"2"}, {"1"}})}}, "F",
     "expected '1', got '2'"},
    {"sort mode defaults to nosort", "query I\nQ\n----\n2\n1\n", {{"Q", rows_of({{"2"}, {"1"}})}}, "P", ""},
    {"rowsort sorts whole rows", "query II rowsort\nQ\n----\n1\n3\n2\n1\n", {{"Q", rows_of({{"2", "1"}, {"1", "3"}})}}, "P",
     ""},
    {"rowsort does not sort values", "query II rowsort\nQ\n----\n1\n1\n2\n3\n",
     {{"Q", rows_of({{"2", "1"}, {"1", "3"}})}}, "F", "line 2"},
    {"valuesort sorts values", "query II valuesort\nQ\n----\n1\n1\n2\n3\n", {{"Q", rows_of({{"2", "1"}, {"1", "3"}})}}, "P",
     ""},
    {"sorting is by formatted text", "query T rowsort\nQ\n----\n10\n9\n", {{"Q", rows_of({{"9"}, {"10"}})}}, "P", ""},
    {"column types formatted", "query IRT nosort\nQ\n----\n3\n2.500\n(empty)\n",
     {{"Q", rows_of({{"3.9", "2.5", ""}})}}, "P", ""},
    {"NULL in every type", "query IRT nosort\nQ\n----\nNULL\nNULL\nNULL\n", {{"Q", rows_of({{"~", "~", "~"}})}}, "P", ""},
    {"too few values", "query I nosort\nQ\n----\n1\n2\n", {{"Q", rows_of({{"1"}})}}, "F", "got nothing"},
    {"too many values", "query I nosort\nQ\n----\n1\n", {{"Q", rows_of({{"1"}, {"2"}})}}, "F", "expected nothing"},
    {"column count differs", "query II nosort\nQ\n----\n1\n", {{"Q", rows_of({{"1"}})}}, "F", "returned 1 columns"},
    {"query error fails", "query I nosort\nQ\n----\n1\n", {{"Q", FAIL}}, "F", "query failed: boom"},
    {"query without results expects none", "query I nosort\nQ\n", {{"Q", rows_of({})}}, "P", ""},
    {"hash above threshold", "hash-threshold 2\n\nquery I valuesort\nQ\n----\n3 values hashing to c0710d6b4f15dfa88f600b0e6b624077\n",
     {{"Q", rows_of({{"3"}, {"1"}, {"2"}})}}, "P", ""},
    {"hash of formatted values", "hash-threshold 1\n\nquery T nosort\nQ\n----\n3 values hashing to 16c2ae3633394efb63533775b2e92c43\n",
     {{"Q", rows_of({{"~"}, {""}, {"x"}})}}, "P", ""},
    {"hash mismatch", "hash-threshold 2\n\nquery I nosort\nQ\n----\n3 values hashing to c0710d6b4f15dfa88f600b0e6b624077\n",
     {{"Q", rows_of({{"1"}, {"2"}, {"4"}})}}, "F", "hashing to"},
    {"at threshold values are listed", "hash-threshold 2\n\nquery I nosort\nQ\n----\n1\n2\n", {{"Q", rows_of({{"1"}, {"2"}})}},
     "P", ""},
    {"listed values above threshold fail", "hash-threshold 2\n\nquery I nosort\nQ\n----\n1\n2\n3\n",
     {{"Q", rows_of({{"1"}, {"2"}, {"3"}})}}, "F", "3 values hashing to c0710d6b4f15dfa88f600b0e6b624077"},
    {"threshold 0 never hashes", "query I nosort\nQ\n----\n1\n2\n3\n", {{"Q", rows_of({{"1"}, {"2"}, {"3"}})}}, "P", ""},
    {"a result written as its hash is compared by hash without a threshold",
     "query I nosort\nQ\n----\n3 values hashing to c0710d6b4f15dfa88f600b0e6b624077\n", {{"Q", rows_of({{"1"}, {"2"}, {"3"}})}},
     "P", ""},
    {"labels agree", "query I nosort L1\nA\n----\n1\n\nquery I rowsort L1\nB\n----\n1\n",
     {{"A", rows_of({{"1"}})}, {"B", rows_of({{"1"}})}}, "PP", ""},
    {"labels disagree", "query I nosort L1\nA\n----\n1\n\nquery I nosort L1\nB\n----\n2\n",
     {{"A", rows_of({{"1"}})}, {"B", rows_of({{"2"}})}}, "PF", "line 1 with the same label L1"},
    {"different labels independent", "query I nosort L1\nA\n----\n1\n\nquery I nosort L2\nB\n----\n2\n",
     {{"A", rows_of({{"1"}})}, {"B", rows_of({{"2"}})}}, "PP", ""},
    {"skipif own engine skips", "skipif zovu\nstatement ok\nS1\n", {}, "S", ""},
    {"skipif other engine runs", "skipif other # remark\nstatement ok\nS1\n", {{"S1", OK}}, "P", ""},
    {"onlyif own engine runs, any case", "onlyif ZOVU\nstatement ok\nS1\n", {{"S1", OK}}, "P", ""},
    {"onlyif other engine skips", "onlyif other\nquery I nosort\nQ\n----\n1\n", {}, "S", ""},
    {"all conditions must hold", "onlyif zovu\nskipif zovu\nstatement ok\nS1\n", {}, "S", ""},
    {"halt stops the file", "statement ok\nS1\n\nhalt\n\nstatement ok\nS2\n", {{"S1", OK}, {"S2", OK}}, "P", ""},
    {"halt of another engine ignored", "onlyif other\nhalt\n\nstatement ok\nS2\n", {{"S2", OK}}, "P", ""},
    {"threshold of another engine ignored",
     "onlyif other\nhash-threshold 1\n\nquery I nosort\nQ\n----\n1\n2\n", {{"Q", rows_of({{"1"}, {"2"}})}}, "P", ""},
    {"comments between records", "# remark\nstatement ok\nS1\n# remark\n\n# x\nstatement ok\nS2\n",
     {{"S1", OK}, {"S2", OK}}, "PP", ""},
    {"text value may look like a comment", "query T nosort\nQ\n----\n# x\n", {{"Q", rows_of({{"# x"}})}}, "P", ""},
    {"unknown record type", "statement ok\nS1\n\nquerry I nosort\nQ\n\nstatement ok\nS2\n", {{"S1", OK}, {"S2", OK}}, "PFP",
     "unknown record type 'querry'"},
    {"bad column type", "query IX nosort\nQ\n----\n1\n", {}, "F", "column type 'X'"},
    {"bad sort mode", "query I random\nQ\n----\n1\n", {}, "F", "sort mode 'random'"},
    {"bad statement form", "statement maybe\nS1\n", {}, "F", "statement ok | statement error [code]"},
    {"statement ok takes no code", "statement ok 5\nS1\n", {}, "F", "statement ok | statement error [code]"},
    {"error code is a number", "statement error x\nS1\n", {}, "F", "statement ok | statement error [code]"},
    {"statement without SQL", "statement ok\n\nstatement ok\nS2\n", {{"S2", OK}}, "FP", "has no SQL"},
    {"query without SQL", "query I nosort\n----\n1\n", {}, "F", "has no SQL"},
    {"bad threshold", "hash-threshold eight\n", {}, "F", "whole number"},
    {"condition without engine", "skipif\nstatement ok\nS1\n", {}, "F", "one engine name"},
    {"condition without record", "skipif other\n\nstatement ok\nS2\n", {{"S2", OK}}, "FP", "not followed by a record"},
};

class RecordForms : public ::testing::TestWithParam<RunCase> {};

// Every case runs twice, with LF and with CRLF line ends, against the same verdicts and messages.
// Line ends must therefore change neither the SQL sent, nor the values compared, nor the place
// where a record ends.
TEST_P(RecordForms, GiveTheirVerdicts) {
    const RunCase& c = GetParam();
    for (bool crlf : {false, true}) {
        std::string text = c.script;
        // Inserting '\r' at i moves the newline to i + 1, so the search goes on at i + 2. For
        // "A\nB\n" the first hit is 1, the text becomes "A\r\nB\n" and the next search starts at
        // 3, on the B. A step of one would find the same newline again and never end.
        if (crlf)
            for (size_t i = 0; (i = text.find('\n', i)) != std::string::npos; i += 2) text.insert(i, "\r");
        // A new back-end for each pass, so that the statements it has recorded come from this pass
        // alone.
        ScriptBackend be;
        be.replies = c.replies;
        // Parsing does not stop at a bad record: it is kept as a malformed one and gets a failing
        // verdict in its place, which is why such cases can expect "PFP" or "FP".
        SltFileReport rep = slt_run_file(slt_parse("t.test", text), be);
        EXPECT_EQ(verdict_letters(rep), c.verdicts) << c.name << (crlf ? " (CRLF)" : "");
        std::string fail = first_failure(rep);
        // An empty text means that no message is looked for; the verdict letters alone then
        // decide.
        if (*c.failure) {
            EXPECT_NE(fail.find(c.failure), std::string::npos) << c.name << ": " << fail;
        }
        for (const std::string& sql : be.ran) EXPECT_EQ(sql.find('\r'), std::string::npos) << c.name;
    }
}

// GoogleTest accepts only letters, digits and underscores in the name of a parameterized test, so
// "statement ok passes" becomes "statement_ok_passes".
INSTANTIATE_TEST_SUITE_P(Slt, RecordForms, ::testing::ValuesIn(RUN_CASES), [](const auto& info) {
    std::string n = info.param.name;
    // The cast matters because isalnum is undefined for a negative char.
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST(SltRun, SkippedAndHaltedRecordsNeverReachTheEngine) {
    ScriptBackend be;
    // S3 has a successful reply on purpose: if the halt did not work, S3 would pass unnoticed by
    // its verdict, and only the list of statements run would show it.
    be.replies = {{"S1", OK}, {"S3", OK}};
    SltFileReport rep = slt_run_file(
        slt_parse("t.test", "skipif zovu\nstatement ok\nS0\n\nstatement ok\nS1\n\nonlyif zovu\nhalt\n\nstatement ok\nS3\n"),
        be);
    // S0 is missing because its record is skipped for this engine, S3 because the halt, which is
    // meant for this engine, comes first.
    EXPECT_EQ(be.ran, std::vector<std::string>{"S1"});
    EXPECT_TRUE(rep.halted);
}

// The same two rows are returned both times. Under threshold 1 two values are too many to list and
// must appear as a hash; after the change to 0 they must be listed again.
TEST(SltRun, ThresholdLastsUntilChanged) {
    ScriptBackend be;
    be.replies = {{"Q", rows_of({{"1"}, {"2"}})}};
    SltFileReport rep = slt_run_file(slt_parse("t.test",
                                               "hash-threshold 1\n\nquery I nosort\nQ\n----\n"
                                               "2 values hashing to 6ddb4095eb719e2a9f0a3f95677d24e0\n\n"
                                               "hash-threshold 0\n\nquery I nosort\nQ\n----\n1\n2\n"),
                                     be);
    EXPECT_EQ(verdict_letters(rep), "PP");
}

// The cell holds its NULL flag first and then its text, so {true, ""} is NULL while {false, ""} is
// an empty string; a T column shows them differently.
struct CellCase {
    char type;
    SltCell cell;
    const char* shown;
};

TEST(SltFormat, CellsShowAsTheScriptsWriteThem) {
    const CellCase cases[] = {
        {'I', {false, "42"}, "42"},
        {'I', {false, "-7"}, "-7"},
        {'I', {false, "+007"}, "7"},
        {'I', {false, "-0"}, "0"},
        {'I', {false, "3.9"}, "3"},
        {'I', {false, "-3.9"}, "-3"},
        {'I', {false, "1e3"}, "1000"},
        {'I', {false, "123456789012345678901234"}, "123456789012345678901234"},
        {'I', {false, "1e300"}, "9223372036854775807"},
        {'I', {false, "abc"}, "0"},
        {'I', {true, ""}, "NULL"},
        {'R', {false, "2"}, "2.000"},
        {'R', {false, "-1.23456"}, "-1.235"},
        {'R', {false, "0.0005"}, "0.001"},
        {'R', {true, ""}, "NULL"},
        {'T', {false, ""}, "(empty)"},
        {'T', {false, "a b"}, "a b"},
        {'T', {false, "a\tb\x7f"}, "a@b@"},
        {'T', {false, "\xc3\xa9"}, "@@"},
        {'T', {false, "NULL"}, "NULL"},
        {'T', {true, ""}, "NULL"},
    };
    for (const CellCase& c : cases) EXPECT_EQ(slt_format_cell(c.type, c.cell), c.shown) << c.type << " '" << c.cell.text << "'";
}

// The first digest covers the bytes "1\n2\n3\n", with a newline after the last value as well. The
// scripts above carry these same digests, so a change to the hash form breaks them together.
TEST(SltFormat, HashIsMd5OfValuesEachEndedByNewline) {
    EXPECT_EQ(slt_hash_values({"1", "2", "3"}), "c0710d6b4f15dfa88f600b0e6b624077");
    EXPECT_EQ(slt_hash_values({"1", "2"}), "6ddb4095eb719e2a9f0a3f95677d24e0");
}

TEST(SltParse, RecordsKeepTheirFieldsAndHeaderLines) {
    SltFile f = slt_parse("t.test",
                          "# head\r\nhash-threshold 8\r\n\r\nskipif mysql # why\r\nonlyif zovu\r\nquery ITR rowsort label-9\r\n"
                          "SELECT 1\r\n  FROM t\r\n----\r\n1\r\n\r\n\r\nstatement error\r\nDROP TABLE t\r\n\r\nhalt");
    // Remarks and conditions are not records of their own: the four are the threshold, the query,
    // the statement and the halt. The indexes below rely on this count.
    ASSERT_EQ(f.records.size(), 4u);
    EXPECT_EQ(f.records[0].kind, SltKind::HashThreshold);
    EXPECT_EQ(f.records[0].threshold, 8);
    const SltRecord& q = f.records[1];
    EXPECT_EQ(q.kind, SltKind::Query);
    EXPECT_EQ(q.line, 6);
    ASSERT_EQ(q.conds.size(), 2u);
    EXPECT_FALSE(q.conds[0].only);
    // Conditions keep their order in the script, and the remark after the engine's name is
    // dropped.
    EXPECT_EQ(q.conds[0].engine, "mysql");
    EXPECT_TRUE(q.conds[1].only);
    EXPECT_EQ(q.types, "ITR");
    EXPECT_EQ(q.sort, SltSort::RowSort);
    EXPECT_EQ(q.label, "label-9");
    // The lines are joined by a bare newline whatever the script's line ends, and the indent of
    // the second line stays.
    EXPECT_EQ(q.sql, "SELECT 1\n  FROM t");
    EXPECT_EQ(q.expected, std::vector<std::string>{"1"});
    EXPECT_EQ(f.records[2].kind, SltKind::Statement);
    EXPECT_FALSE(f.records[2].expect_ok);
    EXPECT_EQ(f.records[2].line, 13);
    // The script ends without a line end after this word, and the record must still be read.
    EXPECT_EQ(f.records[3].kind, SltKind::Halt);
}

// The report of a script with a pass at line 1, a failure at line 5 and a
// skip at line 9.
SltFileReport mixed_report() {
    ScriptBackend be;
    be.replies = {{"S1", OK}, {"S2", FAIL}};
    return slt_run_file(slt_parse("dir/f.test", "statement ok\nS1\n\n\nstatement ok\nS2\n\nskipif zovu\nstatement ok\nS3\n"),
                        be);
}

// A line of the list names the file, the line of the record's header and a reason.
struct GapCase {
    const char* name;
    const char* list;
    std::vector<const char*> failures;  // texts each judged failure contains, in order
};

TEST(SltGaps, ListOnlyShrinks) {
    const GapCase cases[] = {
        {"unlisted failure fails", "", {"dir/f.test:5: the statement failed: boom"}},
        {"listed failure is accepted", "dir/f.test 5 no tables yet\n", {}},
        {"a list of another file does not count", "other.test 5 x\n", {"dir/f.test:5:"}},
        {"listed pass must leave the list", "# gaps\ndir/f.test 1 x\r\ndir/f.test 5 y\n", {"dir/f.test:1: passes now"}},
        {"listed skip is stale", "dir/f.test 5 y\ndir/f.test 9 z\n", {"dir/f.test:9: is on the known-gap list but no record"}},
        {"listed line without record is stale", "dir/f.test 5 y\n\ndir/f.test 3 z\n", {"dir/f.test:3: is on the known-gap"}},
    };
    SltFileReport rep = mixed_report();
    // The cases mean something only if the report really holds a pass, a failure and a skip, so
    // this stops the test before any judging.
    ASSERT_EQ(verdict_letters(rep), "PFS");
    for (const GapCase& c : cases) {
        SltGapList gaps;
        std::string err;
        ASSERT_TRUE(slt_parse_gaps("gaps.txt", c.list, &gaps, &err)) << c.name << ": " << err;
        std::vector<std::string> got = slt_judge(rep, gaps);
        // The exact count catches surplus complaints too, and keeps the index into the expected
        // texts within range.
        ASSERT_EQ(got.size(), c.failures.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NE(got[i].find(c.failures[i]), std::string::npos) << c.name << ": " << got[i];
    }
}

// The reason's prefix "in process:" marks a gap that can be dropped from the list as a group. One
// report is judged twice, so the differing results come from the list alone.
TEST(SltGaps, InProcessGapsBindOnlyInProcess) {
    SltFileReport rep = mixed_report();  // line 1 passes, line 5 fails
    SltGapList gaps;
    std::string err;
    ASSERT_TRUE(slt_parse_gaps("gaps.txt", "dir/f.test 1 in process: no stored code\ndir/f.test 5 in process: x\n",
                               &gaps, &err))
        << err;
    std::vector<std::string> got = slt_judge(rep, gaps);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("dir/f.test:1: passes now"), std::string::npos) << got[0];
    slt_drop_in_process_gaps(&gaps);
    got = slt_judge(rep, gaps);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("dir/f.test:5: the statement failed"), std::string::npos) << got[0];
}

// The number is that of the bad header, counted with the remark and the blank line before it. The
// whole message is compared, so its wording is fixed here.
TEST(SltGaps, MalformedRecordIsReportedWithFileAndLine) {
    ScriptBackend be;
    SltFileReport rep = slt_run_file(slt_parse("x.test", "# one\n\nquery I sorted\nQ\n"), be);
    std::vector<std::string> got = slt_judge(rep, SltGapList{});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "x.test:3: malformed record: sort mode 'sorted' is not nosort, rowsort or valuesort");
}

TEST(SltGaps, BadListLinesAreRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"f.test 5\n", "gaps.txt:1: a known gap is written"},
        {"# c\nf.test five reason\n", "gaps.txt:2: a known gap is written"},
        {"f.test 0 reason\n", "gaps.txt:1:"},
        {"f.test 5 a\nf.test 5 b\n", "gaps.txt:2: f.test 5 is listed twice"},
    };
    for (const auto& [list, want] : cases) {
        SltGapList gaps;
        std::string err;
        EXPECT_FALSE(slt_parse_gaps("gaps.txt", list, &gaps, &err)) << list;
        EXPECT_NE(err.find(want), std::string::npos) << list << ": " << err;
    }
}

}  // namespace
