// The sort of an index join's probe keys against the generic key compare:
// random batches of keys of every type an index key can have (integers of
// each width with their extremes, NUMERIC of several scales, DOUBLE, DATE,
// text under a case-blind and a binary collation), of one to three columns,
// with NULLs and repeats, must come out strictly rising under the generic
// compare and hold one key of each class of keys it calls equal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "access/btree/btree.h"
#include "exec/scan/bt_probe_order.h"
#include "runtime/thd.h"
#include "test_thd.h"
#include "types/charset/cs_sets.h"
#include "types/numeric.h"
#include "types_once.h"

using namespace zv::exec;

namespace {

using Gen = std::function<void(std::mt19937&, ZVVar*)>;

template <class T>
Gen ints_of(std::vector<T> fixed) {
    // The list is captured by value because the generator outlives this call. Casting to T before
    // the subtraction keeps the 32- and 64-bit results signed and makes int8_t wrap: a draw of 500
    // becomes -12, 1000 becomes -24, and x is 12.
    return [fixed](std::mt19937& rnd, ZVVar* v) {
        // Half the values from a few fixed ones (extremes, signs, repeats).
        const T x = rnd() % 2 ? fixed[rnd() % fixed.size()] : static_cast<T>(rnd() % 2001) - static_cast<T>(1000);
        var_set(v, x);
    };
}

Gen numerics() {
    return [](std::mt19937& rnd, ZVVar* v) {
        static const char* const texts[] = {"0", "-0", "12.5", "12.50", "-12.5", "-3", "3", "0.001", "-0.001",
                                            "99999999999999.99", "-99999999999999.99", "7", "7.0000"};
        // The random half prints its fraction without padding, so draws of 5 and 50 after a 3 give
        // "3.5" and "3.50": one value at two scales, as with the fixed 12.5 and 12.50.
        const std::string t = rnd() % 2 ? texts[rnd() % std::size(texts)]
                                        : std::to_string(static_cast<int>(rnd() % 400) - 200) + "." +
                                              std::to_string(rnd() % 100);
        Decimal d{};
        // A failed ASSERT returns from the lambda, which compiles only while the lambda returns
        // void; v is then left unset.
        ASSERT_EQ(str2numeric(t.c_str(), static_cast<int32_t>(t.size()), &d, -1), 0) << t;
        SetStrVar(v, &d, static_cast<uint32_t>(numeric_len(&d)));
    };
}

Gen doubles() {
    return [](std::mt19937& rnd, ZVVar* v) {
        // The two zeros are equal as doubles but differ in their sign bit, which tests an order
        // built from the bits. The random values are eighths from -125 to 124.875, all exact in
        // binary.
        static const double fixed[] = {0.0, -0.0, 1.5, -1.5, 1e300, -1e300, 2.0};
        var_set(v, rnd() % 2 ? fixed[rnd() % std::size(fixed)] : (static_cast<double>(rnd() % 2000) - 1000) / 8);
    };
}

Gen texts() {
    return [](std::mt19937& rnd, ZVVar* v) {
        static const char* const parts[] = {"a", "A", "b", "B", "", " ", "\xc3\xa9", "\xc3\x89", "z", "ab"};
        std::string t;
        // Joins one to three parts. Equal texts can come from different draws, as "a" then "b"
        // spells "ab" and the empty part adds nothing.
        for (int i = static_cast<int>(rnd() % 3); i >= 0; --i) t += parts[rnd() % std::size(parts)];
        SetStrVar(v, t.data(), static_cast<uint32_t>(t.size()));
    };
}

struct Column {
    TypeID type;
    Gen gen;
};

const std::vector<Column>& columns() {
    static const std::vector<Column> cols = {
        {TypeID::TinyInt, ints_of<int8_t>({-128, 127, -1, 0, 1})},
        {TypeID::SmallInt, ints_of<int16_t>({-32768, 32767, -1, 0, 1})},
        {TypeID::Integer, ints_of<int32_t>({INT32_MIN, INT32_MAX, -1, 0, 1})},
        {TypeID::BigInt, ints_of<int64_t>({INT64_MIN, INT64_MAX, -1, 0, 1, INT64_C(1) << 40})},
        {TypeID::Date, ints_of<int32_t>({INT32_MIN, INT32_MAX, -1, 0, 1})},
        {TypeID::Numeric, numerics()},
        {TypeID::Double, doubles()},
        {TypeID::Char, texts()},
    };
    return cols;
}

const Column& column(TypeID t) {
    for (const Column& c : columns())
        if (c.type == t) return c;
    // A type used in a shape needs an entry in columns(), or batch() ends here.
    throw std::logic_error("no column");
}

// Owns the storage behind a batch: the pointers handed out lead into keys, and each Key points
// into its own row of fields. They hold until the next batch() or release().
class ProbeOrderTest : public ::testing::Test {
protected:
    TestThd t;
    std::vector<std::vector<KeyField>> fields;
    std::vector<Key> keys;

    ProbeOrderTest() { start_types_once(); }
    // Members are destroyed after this body, so the values are released while t still exists.
    ~ProbeOrderTest() override { release(); }

    void release() {
        for (auto& f : fields)
            for (KeyField& k : f) var_release(&k.value);
        fields.clear();
        keys.clear();
    }

    // n keys of the column types, each field NULL one time in eight.
    std::vector<const Key*> batch(std::mt19937& rnd, const std::vector<TypeID>& types, size_t n) {
        release();
        fields.resize(n);
        // Sized in full before any address is taken; growing it inside the loop could move the
        // Keys and leave the pointers in out dangling.
        keys.resize(n);
        std::vector<const Key*> out;
        for (size_t i = 0; i < n; ++i) {
            const int count = static_cast<int>(types.size());
            fields[i].resize(static_cast<size_t>(count));
            for (int c = 0; c < count; ++c) {
                KeyField& f = fields[i][static_cast<size_t>(c)];
                f.type = static_cast<uint32_t>(types[static_cast<size_t>(c)]);
                // A skipped generator leaves the value as resize() made it, which is the NULL
                // case; the type is set either way.
                if (rnd() % 8) column(types[static_cast<size_t>(c)]).gen(rnd, &f.value);
            }
            keys[i] = Key{count, fields[i].data()};
            out.push_back(&keys[i]);
        }
        return out;
    }

    // The generic order's answer: sorted stably, one of each equal run.
    static std::vector<const Key*> oracle(std::vector<const Key*> k) {
        std::stable_sort(k.begin(), k.end(), [](const Key* a, const Key* b) { return probe_key_cmp(a, b) < 0; });
        // unique() drops only adjacent equals, so it relies on the sort above. Only pointers are
        // erased; the Keys stay in the fixture.
        k.erase(std::unique(k.begin(), k.end(), [](const Key* a, const Key* b) { return probe_key_cmp(a, b) == 0; }),
                k.end());
        return k;
    }

    static void expect_same_order(const std::vector<const Key*>& got, const std::vector<const Key*>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // Compared by value and not by pointer, since the sort may keep a different member of
            // an equal run than the oracle does.
            EXPECT_EQ(probe_key_cmp(got[i], want[i]), 0) << "at " << i;
            if (i) {
                EXPECT_LT(probe_key_cmp(got[i - 1], got[i]), 0) << "at " << i;
            }
        }
    }
};

TEST_F(ProbeOrderTest, SortAgreesWithTheGenericCompare) {
    const std::vector<std::vector<TypeID>> shapes = {
        {TypeID::TinyInt},
        {TypeID::SmallInt},
        {TypeID::Integer},
        {TypeID::BigInt},
        {TypeID::Date},
        {TypeID::Numeric},
        {TypeID::Double},
        {TypeID::Char},
        {TypeID::Integer, TypeID::Char},
        {TypeID::Char, TypeID::Integer},
        {TypeID::SmallInt, TypeID::BigInt, TypeID::TinyInt},
        {TypeID::BigInt, TypeID::BigInt},  // past the prefix's 128 bits
        {TypeID::Integer, TypeID::Numeric},
        {TypeID::TinyInt, TypeID::TinyInt},
    };
    // The fixed seed repeats the same batches on every run. One generator serves all shapes, so
    // adding a shape or a size changes the batches after it.
    std::mt19937 rnd(63);
    for (const char* collation : {"utf8_general_ci", "utf8_bin"}) {
        t.thd.charset = load_charset(collation);
        ASSERT_NE(t.thd.charset, nullptr);
        for (size_t s = 0; s < shapes.size(); ++s)
            for (size_t n : {0, 1, 2, 7, 300}) {
                // At 300 keys the single TinyInt shape must hold repeats: it has at most 256
                // values and NULL to draw from.
                SCOPED_TRACE(testing::Message() << collation << " shape " << s << " n " << n);
                std::vector<const Key*> got = batch(rnd, shapes[s], n);
                // The oracle sorts its own copy of the pointers, so got reaches sort_probe_keys
                // still in the order it was drawn.
                const std::vector<const Key*> want = oracle(got);
                sort_probe_keys(got);
                expect_same_order(got, want);
            }
    }
}

}  // namespace
