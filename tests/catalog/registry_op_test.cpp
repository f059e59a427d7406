// The operator registry's rows: order and numbers, bodies, commutators,
// negators and spatial strategies.
#include <cstdio>
#include <cstring>
#include <string>

#include "registry_util.h"

using namespace zv::catalog;

namespace {

using OpRegistry = RegistryTest;

// Neighbours may compare equal because overloads of one symbol sit side by side, so the order
// check is "not greater" rather than "less". Comparing every pair of neighbours is enough to prove
// the whole order.
TEST_F(OpRegistry, NumbersArePositionsInSymbolOrder) {
    // This stops the test when the count differs. Adding or removing a row moves the numbers after
    // it, so this total, the runs and the fixed row numbers below have to change together.
    ASSERT_EQ(buildin_op_count(), 502);
    for (int32_t id = 1; id <= buildin_op_count(); ++id) {
        const Operator* op = get_operator(id);
        EXPECT_EQ(op->number, id);
        if (id > 1) {
            EXPECT_LE(op_symbol_cmp(get_operator(id - 1)->symbol, op->symbol), 0) << id;
        }
    }
}

// Each symbol's rows take one run of numbers, the same on every node.
TEST_F(OpRegistry, SymbolsTakeTheirRunsOfNumbers) {
    // Both ends are inclusive: "*" from 4 to 34 is 31 rows, and "+" then has to start at 35.
    const struct {
        const char* symbol;
        int first, last;
    } runs[] = {
        {"%", 1, 3},           {"*", 4, 34},          {"+", 35, 71},         {"-", 72, 113},
        {"/", 114, 157},       {"<", 158, 184},       {"<=", 185, 211},      {"<>", 212, 242},
        {"=", 243, 274},       {">", 275, 301},       {">=", 302, 328},      {"@<", 329, 329},
        {"@<=", 330, 330},     {"@=", 331, 331},      {"@>", 332, 332},      {"@>=", 333, 333},
        {"^<", 334, 334},      {"^<=", 335, 335},     {"^=", 336, 336},      {"^>", 337, 337},
        {"^>=", 338, 338},     {"ABOVE", 339, 347},   {"AOVERLAPS", 348, 356}, {"BCONTAINS", 357, 362},
        {"BINTERSECTS", 363, 371}, {"BOVERLAPS", 372, 375}, {"BWITHIN", 376, 381}, {"CONTAINS", 382, 391},
        {"CROSSES", 392, 393}, {"DISJOINT", 394, 405}, {"EQUALS", 406, 408},  {"INTERSECTS", 409, 420},
        {"LEFTOF", 421, 429},  {"LIKE", 430, 430},    {"LOVERLAPS", 431, 439}, {"NOTLIKE", 440, 440},
        {"OVERLAPS", 441, 444}, {"RIGHTOF", 445, 453}, {"ROVERLAPS", 454, 462}, {"TOUCHES", 463, 473},
        {"UNDER", 474, 482},   {"UOVERLAPS", 483, 491}, {"WITHIN", 492, 498}, {"|", 499, 499},
        {"||", 500, 500},      {"~1", 501, 501},      {"~2", 502, 502},
    };
    // Holds the number the coming run must start on, so a gap or an overlap in the table itself is
    // reported. After "%" ends at 3 it is 4, which is where "*" begins.
    int next = 1;
    for (const auto& r : runs) {
        EXPECT_EQ(r.first, next) << r.symbol;
        for (int id = r.first; id <= r.last; ++id) EXPECT_STREQ(get_operator(id)->symbol, r.symbol) << id;
        next = r.last + 1;
    }
    // One past the last row. Together with the start checks, this shows that the runs cover 1 to
    // 502 with no number left out or used twice.
    EXPECT_EQ(next, 503);
    // Single rows whose place within their symbol is fixed.
    const struct {
        int id;
        // The type name as the row spells it, empty for a prefix row such as 47, which is + on a
        // DOUBLE.
        const char* left;
        const char* right;
        const char* result;
    } rows[] = {
        {1, "INTEGER", "INTEGER", "INTEGER"},
        {35, "INTERVAL DAY TO HOUR", "INTERVAL DAY TO HOUR", "INTERVAL DAY TO HOUR"},
        {47, "", "DOUBLE", "DOUBLE"},
        {62, "INTEGER", "INTEGER", "BIGINT"},
        {109, "INTEGER", "INTEGER", "INTEGER"},
        {243, "BOOLEAN", "BOOLEAN", "BOOLEAN"},
        {382, "BOX", "POLYGON", "BOOLEAN"},
        {385, "CHAR", "CHAR", "BOOLEAN"},
        {502, "CHAR", "CHAR", "BOOLEAN"},
    };
    // These pin the place of an overload inside its run, which the symbol order leaves open. They
    // also pin result types that differ between symbols: INTEGER + INTEGER (62) gives BIGINT,
    // while INTEGER - INTEGER (109) gives INTEGER.
    for (const auto& r : rows) {
        const Operator* op = get_operator(r.id);
        EXPECT_STREQ(op->left, r.left) << r.id;
        EXPECT_STREQ(op->right, r.right) << r.id;
        EXPECT_STREQ(op->result, r.result) << r.id;
    }
}

// The cases fix the comparison that the row numbers rest on. Letters fold to lower case: "^>="
// comes before "ABOVE" because '^' is 94 and 'a' is 97, while 'A' would be 65. Bytes compare as
// signed, so "\x80" is -128 and precedes '%' (37). A prefix comes before the longer symbol, and
// the empty string before everything else tried here.
TEST(OpSymbolOrder, FoldsLettersComparesSignedBytesPutsPrefixesFirst) {
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"like", "LIKE", 0},  {"Above", "ABOVE", 0}, {"<", "<=", -1},    {"<=", "<>", -1},   {"@>=", "^<", -1},
        {"^>=", "ABOVE", -1}, {"WITHIN", "|", -1},   {"|", "||", -1},    {"||", "~1", -1},   {"~2", "~1", 1},
        {"\x80", "%", -1},    {"", "%", -1},         {"%", "", 1},       {"", "", 0},
    };
    for (const auto& c : cases) {
        const int r = op_symbol_cmp(c.a, c.b);
        // Reduces the result to -1, 0 or 1, since the sign of the comparison is what counts and
        // not its size.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    }
}

// Ids 35 to 39 are GEOMETRY, POINT, BOX, POLYLINE and POLYGON. A null type has id 0 and so is not
// spatial.
bool is_spatial(const TType* t) {
    const int id = type_id_of(t);
    return id >= 35 && id <= 39;
}

// Every row has its value type's routine.
TEST_F(OpRegistry, EveryRowHasABuiltBody) {
    int spatial = 0;
    for (int32_t id = 1; id <= buildin_op_count(); ++id) {
        const Operator* op = get_operator(id);
        ASSERT_NE(op->fn, nullptr) << id;
        // The placeholder body is itself a real function, so the null check above would let it
        // through.
        EXPECT_NE(op->fn, op_not_supported) << id << " " << op->left << " " << op->symbol << " " << op->right;
        // The left operand decides which value type a row belongs to. A prefix row has no left
        // type, so its right one is taken.
        const TType* own = op->types[0] ? op->types[0] : op->types[1];
        spatial += is_spatial(own);
    }
    // The twenty runs of spatial words hold 158 rows. Less the two text rows of CONTAINS, on CHAR,
    // CHAR and on CLOB, CHAR, that leaves 156.
    EXPECT_EQ(spatial, 156);
}

TEST_F(OpRegistry, SpatialRowsRunThroughTheEvaluator) {
    Cell v;
    const Operator* above = row_named("ABOVE", 37, 35);
    ASSERT_NE(above, nullptr);
    // A return of -1 means that no error was raised; other results are error codes. With NULL
    // operands a spatial row must succeed and answer Unknown, not False.
    EXPECT_EQ(eval(make_oper_node(Ev::ctx(), above, Ev::null(), Ev::null(), nullptr), v), -1);
    EXPECT_EQ(v.truth(), Truth::Unknown);
}

// Covers both cell widths: INTERVAL DAY TO HOUR is computed on 32-bit values and INTERVAL DAY TO
// SECOND on 64-bit ones. Errors come back as the result of eval, so they can be compared directly.
TEST_F(OpRegistry, IntervalRowsRunTheirKindsRoutines) {
    const Operator* op = get_operator(35);  // INTERVAL DAY TO HOUR + INTERVAL DAY TO HOUR
    ASSERT_NE(op->fn, op_not_supported);
    Cell v;
    EXPECT_EQ(eval(make_oper_node(Ev::ctx(), op, Ev::i32(25), Ev::i32(-2), nullptr), v), -1);
    EXPECT_EQ(v.i32(), 23);
    Cell over;
    // The sum is one past the largest 32-bit value and has to be refused as out of range instead
    // of wrapping to a negative interval.
    EXPECT_EQ(eval(make_oper_node(Ev::ctx(), op, Ev::i32(INT32_MAX), Ev::i32(1), nullptr), over), ERR_VALUE_RANGE);
    const Operator* div = row_named("/", 24, 24);
    ASSERT_NE(div, nullptr);
    Cell q;
    EXPECT_EQ(eval(make_oper_node(Ev::ctx(), div, Ev::i64(7), Ev::i64(0), nullptr), q), ERR_DIV_ZERO);
}

// Names a row by symbol and type ids. An empty {} leaves the symbol null, which in the tables
// below means that the link must be absent.
struct RowRef {
    const char* symbol;  // null: none
    int left, right;
};

// Null comes back both for an empty reference and for a symbol and types that no row has, so the
// tests assert the row under test before they use it.
const Operator* row_of(const RowRef& r) { return r.symbol ? row_named(r.symbol, r.left, r.right) : nullptr; }

// A commutator gives the same answer with the operands exchanged, and a negator the opposite
// answer on the same operands. For INTEGER, a < b equals b > a and is the opposite of a >= b. When
// the operand types differ, the commutator's ids are swapped too: ABOVE on 37, 35 leads to UNDER
// on 35, 37.
TEST_F(OpRegistry, CommutatorsAndNegatorsFollowTheirRules) {
    const struct {
        RowRef row, commutator, negator;
    } cases[] = {
        {{"<", 5, 5}, {">", 5, 5}, {">=", 5, 5}},
        {{"<=", 30, 30}, {">=", 30, 30}, {">", 30, 30}},
        {{"<>", 13, 13}, {"<>", 13, 13}, {"=", 13, 13}},
        {{"=", 2, 2}, {}, {}},
        {{"<>", 2, 2}, {}, {}},
        {{"=", 45, 45}, {"=", 45, 45}, {}},
        {{"~1", 30, 30}, {"~1", 30, 30}, {}},
        {{"+", 5, 5}, {}, {}},
        {{"LIKE", 30, 30}, {}, {}},
        {{"CONTAINS", 30, 30}, {}, {}},
        {{"@<", 6, 6}, {}, {}},
        // Spatial words: the mirrored word on the exchanged operands, and a
        // negator only where it is the exact complement.
        {{"ABOVE", 37, 35}, {"UNDER", 35, 37}, {}},
        {{"ABOVE", 35, 37}, {"UNDER", 37, 35}, {}},
        {{"ABOVE", 36, 36}, {"UNDER", 36, 36}, {"UOVERLAPS", 36, 36}},
        {{"LEFTOF", 36, 36}, {"RIGHTOF", 36, 36}, {"ROVERLAPS", 36, 36}},
        {{"BCONTAINS", 37, 37}, {"BWITHIN", 37, 37}, {}},
        {{"LOVERLAPS", 35, 35}, {}, {}},
        {{"LOVERLAPS", 37, 37}, {}, {}},
        {{"LOVERLAPS", 36, 35}, {"ROVERLAPS", 35, 36}, {}},
        {{"AOVERLAPS", 36, 37}, {"UOVERLAPS", 37, 36}, {}},
        {{"AOVERLAPS", 36, 36}, {"UOVERLAPS", 36, 36}, {"UNDER", 36, 36}},
        {{"BINTERSECTS", 36, 36}, {"BINTERSECTS", 36, 36}, {}},
        {{"BINTERSECTS", 37, 36}, {"BINTERSECTS", 36, 37}, {}},
        {{"OVERLAPS", 37, 37}, {"OVERLAPS", 37, 37}, {}},
        {{"OVERLAPS", 39, 37}, {"OVERLAPS", 37, 39}, {}},
        {{"INTERSECTS", 36, 37}, {"INTERSECTS", 37, 36}, {"DISJOINT", 36, 37}},
        {{"WITHIN", 37, 39}, {"CONTAINS", 39, 37}, {}},
    };
    for (const auto& c : cases) {
        const Operator* op = row_of(c.row);
        ASSERT_NE(op, nullptr) << c.row.symbol;
        const std::string what = std::string(c.row.symbol) + " " + op->left + ", " + op->right;
        // Pointers are compared, so a link has to lead to the registry's own row and not to a copy
        // with the same text.
        EXPECT_EQ(op->commutator, row_of(c.commutator)) << what;
        EXPECT_EQ(op->negator, row_of(c.negator)) << what;
    }
}

// With POLYLINE on the right, the commutator has POLYLINE on the left: a
// row outside the registry (number 0), with no body yet.
TEST_F(OpRegistry, PolylineCommutatorsLieOutsideTheRegistry) {
    const struct {
        RowRef row;
        // Given by symbol alone, because row_named searches the numbered rows and cannot find
        // these commutators.
        const char* commutator;
    } cases[] = {
        {{"WITHIN", 36, 38}, "CONTAINS"},
        {{"CONTAINS", 37, 38}, "WITHIN"},
        {{"INTERSECTS", 39, 38}, "INTERSECTS"},
        {{"TOUCHES", 36, 38}, "TOUCHES"},
        {{"CROSSES", 37, 38}, "CROSSES"},
    };
    for (const auto& c : cases) {
        const Operator* op = row_of(c.row);
        ASSERT_NE(op, nullptr);
        const Operator* comm = op->commutator;
        ASSERT_NE(comm, nullptr) << c.row.symbol;
        EXPECT_STREQ(comm->symbol, c.commutator);
        EXPECT_EQ(type_id_of(comm->types[0]), 38);
        // The right type is the same descriptor object as the row's left type, not another one
        // with an equal id.
        EXPECT_EQ(comm->types[1], op->types[0]);
        // Registry numbers start at 1, so 0 tells such a row apart. The test that runs spatial
        // links on values relies on this to skip commutators that have no body.
        EXPECT_EQ(comm->number, 0);
        EXPECT_EQ(comm->fn, op_not_supported);
        // The link is mutual even though one end lies outside the registry.
        EXPECT_EQ(comm->commutator, op);
        EXPECT_EQ(comm->strategy, op->strategy);
    }
}

// Every comparison and spatial row that the rules give a commutator has
// one (a spatial not-beyond word only where a point takes part), and a commutator of a comparison leads back to a row of the same
// symbol and types.
TEST_F(OpRegistry, EveryLinkTheRulesGiveIsFound) {
    const char* comparisons[] = {"=", "<>", "<", "<=", ">", ">="};
    const char* box_families[] = {"ABOVE",     "UNDER",     "LEFTOF",      "RIGHTOF",   "AOVERLAPS", "UOVERLAPS",
                                  "LOVERLAPS", "ROVERLAPS", "BINTERSECTS", "BCONTAINS", "BWITHIN",   "BOVERLAPS"};
    for (int32_t id = 1; id <= buildin_op_count(); ++id) {
        const Operator* op = get_operator(id);
        const int l = type_id_of(op->types[0]), r = type_id_of(op->types[1]);
        const std::string what = std::to_string(id) + " " + op->symbol;
        bool cmp = false, box = false;
        for (const char* s : comparisons) cmp |= !std::strcmp(op->symbol, s);
        for (const char* s : box_families) box |= !std::strcmp(op->symbol, s);
        // BOOLEAN comparisons (type 2) have neither link, as the cases of the rules test show.
        if (cmp && l != 2) {
            ASSERT_NE(op->commutator, nullptr) << what;
            EXPECT_STREQ(op->commutator->commutator->symbol, op->symbol) << what;
            EXPECT_EQ(op->commutator->commutator->types[0], op->types[0]) << what;
            // Type 45 has a commutator for "=" but no negator, so the negator check leaves it out.
            if (l != 45) {
                ASSERT_NE(op->negator, nullptr) << what;
                EXPECT_STREQ(op->negator->negator->symbol, op->symbol) << what;
            }
        }
        const bool spatial = l >= 35 && l <= 39;
        // True for AOVERLAPS, UOVERLAPS, LOVERLAPS and ROVERLAPS. Plain OVERLAPS contains the same
        // text but is not in box_families, and BOVERLAPS is excluded by name.
        const bool not_beyond = box && std::strstr(op->symbol, "OVERLAPS") && std::strcmp(op->symbol, "BOVERLAPS");
        // Type 36 is POINT. LOVERLAPS on 37, 37 therefore has no commutator, while on 36, 35 it
        // has one.
        const bool no_commutator = not_beyond && l != 36 && r != 36;
        if (spatial) {
            // Checks both directions: a missing link fails, and so does a link where the rule
            // gives none. Commutators outside the registry count as present.
            EXPECT_EQ(op->commutator != nullptr, !no_commutator) << what << " " << l << "," << r;
        }
    }
}

// A directional word and its not-beyond partner share a strategy: LEFTOF and LOVERLAPS have 1,
// RIGHTOF and ROVERLAPS 2, ABOVE and AOVERLAPS 3, UNDER and UOVERLAPS 4. The containment and
// equality cases have 5. Zero means no strategy, and the types matter as well as the word:
// CONTAINS on 37, 39 has 5, but on text it has 0.
TEST_F(OpRegistry, SpatialStrategies) {
    const struct {
        RowRef row;
        int strategy;
    } cases[] = {
        {{"LEFTOF", 37, 35}, 1},   {{"LOVERLAPS", 35, 35}, 1}, {{"ROVERLAPS", 36, 37}, 2},
        {{"RIGHTOF", 35, 35}, 2},  {{"AOVERLAPS", 36, 36}, 3}, {{"ABOVE", 36, 35}, 3},
        {{"UNDER", 35, 36}, 4},    {{"UOVERLAPS", 37, 37}, 4}, {{"BWITHIN", 35, 37}, 5},
        {{"EQUALS", 36, 36}, 5},   {{"CROSSES", 39, 38}, 5},   {{"CONTAINS", 37, 39}, 5},
        {{"DISJOINT", 36, 37}, 0}, {{"CONTAINS", 32, 30}, 0},  {{"+", 5, 5}, 0},
    };
    for (const auto& c : cases) {
        const Operator* op = row_of(c.row);
        ASSERT_NE(op, nullptr) << c.row.symbol;
        EXPECT_EQ(op->strategy, c.strategy) << c.row.symbol;
    }
}

// A type name without a descriptor is reported and leaves its operand
// unset, so the row fits only a missing operand; preparing again once the
// descriptor exists restores the row.
TEST_F(OpRegistry, UnknownTypeNameIsReportedAndMatchesNothing) {
    // The type table and the registry are shared by every test in the process. From the moment the
    // slot is cleared until it is restored, checks must be EXPECT, because a failed ASSERT would
    // return early and leave later tests without POLYGON.
    TType* polygon = sys_dtypes[39];
    ASSERT_NE(polygon, nullptr);
    sys_dtypes[39] = nullptr;
    testing::internal::CaptureStdout();
    // Prepares the rows again in place, so row pointers taken before or after stay valid and the
    // second call below can repair the same rows.
    init_buildin_ops();
    const std::string out = testing::internal::GetCapturedStdout();
    const Operator* overlaps = get_operator(441);  // POLYGON OVERLAPS POLYGON
    EXPECT_EQ(overlaps->types[0], nullptr);
    EXPECT_EQ(overlaps->types[1], nullptr);
    EXPECT_EQ(get_operator("OVERLAPS", polygon, polygon), nullptr);
    sys_dtypes[39] = polygon;
    init_buildin_ops();
    // The brackets mark the operand whose name failed. A row with POLYGON on both sides is
    // reported twice, once for each side.
    EXPECT_NE(out.find("operator: [POLYGON] OVERLAPS POLYGON => BOOLEAN error.\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("operator: POLYGON OVERLAPS [POLYGON] => BOOLEAN error.\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("operator: BOX CONTAINS [POLYGON] => BOOLEAN error.\r\n"), std::string::npos) << out;
    // The same look-up missed a moment ago, so this also shows that a remembered miss does not
    // outlive a new preparation.
    EXPECT_EQ(get_operator("OVERLAPS", polygon, polygon), overlaps);
    EXPECT_EQ(overlaps->types[0], polygon);
}

}  // namespace
