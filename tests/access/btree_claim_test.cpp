// The claims of unique keys: keys that their types' compares find equal
// name one lock, whatever their bytes (a NUMERIC at another scale or
// padded to its column's width, a text with trailing blanks, -0, a time
// in another zone); keys that differ name different locks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "access/btree/bt_int.h"
#include "btree_util.h"
#include "types/numeric.h"
#include "types/type_table.h"

using namespace zv::access;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes num_bytes(const char* text, int scale, size_t pad_to = 0) {
    Decimal d{};
    EXPECT_EQ(str2numeric(text, static_cast<int32_t>(std::strlen(text)), &d, make_num_mod(20, scale)), 0) << text;
    Bytes b(reinterpret_cast<const uint8_t*>(&d), reinterpret_cast<const uint8_t*>(&d) + numeric_len(&d));
    if (b.size() < pad_to) b.resize(pad_to, 0);
    return b;
}
template <class T>
Bytes raw(T v) {
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// A TIME WITH TIME ZONE: the milliseconds, then the zone.
Bytes timez(int32_t ms, int16_t zone) {
    Bytes b = raw(ms);
    const Bytes z = raw(zone);
    b.insert(b.end(), z.begin(), z.end());
    return b;
}

struct ClaimCase {
    const char* name;
    TypeID type;
    Bytes a, b;
};

class BtreeClaim : public BtreeTest {
protected:
    // The claim of a one-field key of type t holding bytes v, in index
    // index_id.
    static uint64_t claim(TypeID t, const Bytes& v, uint32_t index_id = 3) {
        const uint8_t kt[1] = {static_cast<uint8_t>(t)};
        BtIndex ix{};
        ix.db_id = 1;
        ix.table_id = 2;
        ix.index_id = index_id;
        ix.key_num = 1;
        ix.key_types = kt;
        KeyField f{static_cast<uint32_t>(t), 0, ZVVar{}};
        SetStrVar(&f.value, v.data(), static_cast<uint32_t>(v.size()));
        const Key k{1, &f};
        const uint64_t id = bt_key_claim_id(&ix, &k);
        var_release(&f.value);
        return id;
    }
};

TEST_F(BtreeClaim, KeysEqualByTheirTypesNameOneClaimAndOthersDoNot) {
    const ClaimCase equal[] = {
        {"numeric at two scales", TypeID::Numeric, num_bytes("1.5", 1), num_bytes("1.50", 2)},
        {"numeric padded to its width", TypeID::Numeric, num_bytes("12.25", 2), num_bytes("12.25", 2, 9)},
        {"text with trailing blanks", TypeID::Char, text("abc"), text("abc   ")},
        {"minus zero", TypeID::Double, raw(0.0), raw(-0.0)},
        {"time in another zone", TypeID::TimeTz, timez(3600000, 60), timez(3600000, -120)},
        {"integer", TypeID::Integer, raw(int32_t{7}), raw(int32_t{7})},
    };
    for (const ClaimCase& c : equal) {
        const TType* ty = type_by_id(c.type);
        ASSERT_NE(ty, nullptr) << c.name;
        ASSERT_EQ(ty->cmp(c.a.data(), static_cast<int>(c.a.size()), c.b.data(), static_cast<int>(c.b.size())), 0)
            << c.name;
        EXPECT_EQ(claim(c.type, c.a), claim(c.type, c.b)) << c.name;
    }
    const ClaimCase unequal[] = {
        {"numeric", TypeID::Numeric, num_bytes("1.5", 1), num_bytes("1.6", 1)},
        {"text", TypeID::Char, text("abc"), text("abd")},
        {"double", TypeID::Double, raw(1.0), raw(2.0)},
        {"integer", TypeID::Integer, raw(int32_t{7}), raw(int32_t{8})},
        {"bigint", TypeID::BigInt, raw(int64_t{1} << 40), raw((int64_t{1} << 40) + 1)},
    };
    for (const ClaimCase& c : unequal) EXPECT_NE(claim(c.type, c.a), claim(c.type, c.b)) << c.name;
    // The same key in another index is another claim.
    EXPECT_NE(claim(TypeID::Integer, raw(int32_t{7})), claim(TypeID::Integer, raw(int32_t{7}), 4));
}

}  // namespace
