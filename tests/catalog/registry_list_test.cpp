// The SHOW listings of the operator and function registries, read back
// from the bytes a session was sent.
#include <cstddef>
#include <string>
#include <vector>

#include "catalog/registry/reg_list.h"
#include "registry_util.h"

using namespace zv::catalog;

namespace {

// A session that keeps what it was sent and has `pending` bytes from the
// client to read.
struct ListDbc {
    // Has to stay the first member: the callbacks receive a DBC pointer and cast it back to
    // ListDbc, which only works at offset 0. The static_assert below guards this.
    DBC dbc{};
    std::string out, pending;
    int flushes = 0;

    ListDbc() {
        // The entries are matched by position, so their order must follow DBCOps. The lambdas
        // capture nothing and reach their session through the first argument, which lets all
        // sessions share this one static table.
        static const DBCOps ops = {
            [](DBC* s, void* buf, uint32_t n) {
                auto* d = reinterpret_cast<ListDbc*>(s);
                // Asking for more bytes than are pending is a test failure and copies nothing.
                ASSERT_LE(n, d->pending.size());
                d->pending.copy(static_cast<char*>(buf), n);
                d->pending.erase(0, n);
            },
            [](DBC* s, const void* b, uint32_t n) {
                reinterpret_cast<ListDbc*>(s)->out.append(static_cast<const char*>(b), n);
            },
            nullptr,
            [](DBC* s) { return static_cast<int>(reinterpret_cast<ListDbc*>(s)->pending.size()); },
            [](DBC* s) { ++reinterpret_cast<ListDbc*>(s)->flushes; },
            nullptr,
        };
        dbc.ops = &ops;
    }
};
static_assert(offsetof(ListDbc, dbc) == 0);

struct Reply {
    std::vector<std::vector<std::string>> fields;  // name, type id, modifier, zero as raw words
    std::vector<std::vector<std::string>> rows;    // values as sent; NULL as the empty text
};

// Reads four bytes, highest first, and moves at past them: 0, 0, 1, 2 gives 258. s.at() throws at
// the end of the text, so a truncated reply cannot be read beyond its end.
uint32_t word(const std::string& s, size_t& at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s.at(at++));
    return v;
}

std::string counted(const std::string& s, size_t& at) {
    const uint32_t n = word(s, at);
    std::string v = s.substr(at, n);
    at += n;
    return v;
}

// The reply is an 'A', the column count and the column descriptions, then one 'R' per row up to
// the end of the bytes. Rows carry no count of their own, so a wrong column count shows up as a
// missing 'R'.
Reply parse(const std::string& s) {
    Reply r;
    size_t at = 0;
    EXPECT_EQ(s.at(at++), 'A');
    const uint32_t cols = word(s, at);
    for (uint32_t c = 0; c < cols; ++c) {
        std::string name = counted(s, at);
        // Declarators are evaluated from left to right, so the three words are taken in the order
        // sent. The modifier is turned into a signed number afterwards, which makes four 0xFF
        // bytes read as -1.
        const uint32_t type = word(s, at), mod = word(s, at), zero = word(s, at);
        r.fields.push_back({name, std::to_string(type), std::to_string(static_cast<int32_t>(mod)), std::to_string(zero)});
    }
    while (at < s.size()) {
        EXPECT_EQ(s.at(at++), 'R');
        std::vector<std::string> row;
        for (uint32_t c = 0; c < cols; ++c) row.push_back(counted(s, at));
        r.rows.push_back(row);
    }
    return r;
}

// The initialiser list keeps zero bytes, so 4 becomes 0, 0, 0, 4; built from a C string the text
// would end at the first zero.
std::string be_int(uint32_t v) { return {char(v >> 24), char(v >> 16 & 255), char(v >> 8 & 255), char(v & 255)}; }

using RegistryList = RegistryTest;

TEST_F(RegistryList, OperatorsInRegistryOrderWithPrefixLeftTypeAsNull) {
    ListDbc s;
    send_operator_info(&s.dbc);
    const Reply r = parse(s.out);
    const std::vector<std::vector<std::string>> fields = {
        {"NAME", "30", "32", "0"},           {"RET_TYPE", "30", "32", "0"}, {"L_OPERAND_TYPE", "30", "32", "0"},
        {"R_OPERAND_TYPE", "30", "32", "0"}, {"IS_SYS", "2", "-1", "0"},
    };
    EXPECT_EQ(r.fields, fields);
    ASSERT_EQ(static_cast<int>(r.rows.size()), buildin_op_count());
    for (int32_t id = 1; id <= buildin_op_count(); ++id) {
        const Operator* op = get_operator(id);
        const std::vector<std::string> want = {op->symbol, op->result, op->left, op->right, "T"};
        // Numbers start at 1 and rows at 0, hence id - 1.
        EXPECT_EQ(r.rows[id - 1], want) << id;
    }
    const Operator* neg = row_named("-", 0, 5);
    ASSERT_NE(neg, nullptr);
    EXPECT_EQ(r.rows[neg->number - 1][2], "");
    // One flush for each full 200 rows; the remainder adds none, as the division drops it.
    EXPECT_EQ(s.flushes, buildin_op_count() / 200);
}

TEST_F(RegistryList, MethodsWithCountsAndJoinedParameters) {
    ListDbc s;
    send_method_info(&s.dbc);
    const Reply r = parse(s.out);
    ASSERT_EQ(r.fields.size(), 5u);
    EXPECT_EQ(r.fields[2], (std::vector<std::string>{"PARAM_NUM", "5", "-1", "0"}));
    EXPECT_EQ(r.fields[3], (std::vector<std::string>{"PARAMS", "30", "64", "0"}));
    ASSERT_EQ(static_cast<int>(r.rows.size()), buildin_mthd_count());
    // Finds the row through the same resolution a call goes through, then uses its number to pick
    // the line sent. When nothing is found it records a failure and returns an empty row.
    auto row_of = [&](const char* name, std::initializer_list<int> args) {
        List* l = nullptr;
        for (int a : args) l = lappend(l, const_cast<TType*>(tt(a)));
        const Method* m = get_method(name, l);
        EXPECT_NE(m, nullptr) << name;
        return m ? r.rows[m->number - 1] : std::vector<std::string>{};
    };
    // The name has 23 characters, so two of them with their commas take 48, and a third would need
    // 71. The list is cut between names, and the comma after the second one stays.
    const std::string dtz = "DATETIME WITH TIME ZONE";
    // The third and fourth names do not fit in 63 characters.
    EXPECT_EQ(row_of("OVERLAPS", {14, 14, 14, 14}),
              (std::vector<std::string>{"OVERLAPS", "BOOLEAN", be_int(4), dtz + "," + dtz + ",", "T"}));
    EXPECT_EQ(row_of("REGEXP_REPLACE", {30, 30, 30, 5, 5, 30})[3], "CHAR,CHAR,CHAR,INTEGER,INTEGER,CHAR");
    // Without parameters the count is still sent as a four-byte zero, while the joined text is
    // empty.
    EXPECT_EQ(row_of("NOW", {}), (std::vector<std::string>{"NOW", "DATETIME", be_int(0), "", "T"}));
    EXPECT_EQ(row_of("SUBSTR", {30, 5, 5})[3], "CHAR,INTEGER,INTEGER");
    for (int32_t id = 1; id <= buildin_mthd_count(); ++id) EXPECT_EQ(r.rows[id - 1][0], get_method(id)->name);
}

TEST_F(RegistryList, CancelByteStopsTheListingAtItsNextFlush) {
    const struct {
        std::string pending;
        // The listing has 443 rows in full. A pending '.' is read at the first flush, after 200
        // rows, and ends it; any other byte is read and ignored. Adding functions changes the 443.
        size_t rows;
    } cases[] = {{".", 200}, {"x", 443}, {"", 443}};
    for (const auto& c : cases) {
        ListDbc s;
        s.pending = c.pending;
        send_method_info(&s.dbc);
        EXPECT_EQ(parse(s.out).rows.size(), c.rows) << c.pending;
        EXPECT_TRUE(s.pending.empty());
    }
}

}  // namespace
