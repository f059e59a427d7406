// The built-in type table through the catalog's lookups: every id's
// descriptor, lookups by name under the case rule, type identity, copies
// and the stored widths of declared columns.
#include <gtest/gtest.h>

#include <cstring>

#include "catalog/type/cata_type.h"
#include "runtime/mem.h"
#include "runtime/setup.h"
#include "test_thd.h"
#include "types/charset/cs_sets.h"
#include "types/numeric.h"
#include "types/type_numops.h"
#include "types/type_table.h"
#include "types/type_var.h"
#include "types_once.h"

using namespace zv::catalog;

namespace {

// Checks the built-in type descriptors as the catalog hands them out: by id from the descriptor
// array, by name, through the named SysType pointers and as clones. It also checks the byte widths
// that a type and its modifier lead to. The descriptors are shared by the whole process and
// started once, so tests compare them by address. Each test starts with case folding on, and the
// previous setting is restored afterwards.
class CataTypeTest : public ::testing::Test {
protected:
    TestThd t;
    bool saved_fold = g_cata_fold_case;

    void SetUp() override {
        start_types_once();
        g_cata_fold_case = true;
    }
    void TearDown() override { g_cata_fold_case = saved_fold; }
};

// id, name, fixed length, large object, base type id: the whole table.
TEST_F(CataTypeTest, EveryBuiltInIdHasItsDescriptor) {
    const struct {
        int id;
        const char* name;
        int fix_len;
        bool lob;
        int base;
        // Null for the geometry types, whose rows skip the pointer comparison and are checked
        // through the array and the name lookup.
        TType* named;
    } rows[] = {
        {1, "NULL", 0, false, 0, SysTypeNull},
        {2, "BOOLEAN", 1, false, 0, SysTypeBool},
        {3, "TINYINT", 1, false, 0, SysTypeI1},
        {4, "SMALLINT", 2, false, 0, SysTypeI2},
        {5, "INTEGER", 4, false, 0, SysTypeI4},
        {6, "BIGINT", 8, false, 0, SysTypeI8},
        {7, "NUMERIC", 9, false, 0, SysTypeNum},
        {8, "FLOAT", 4, false, 0, SysTypeR4},
        {9, "DOUBLE", 8, false, 0, SysTypeR8},
        {10, "DATE", 4, false, 0, SysTypeDate},
        {11, "TIME", 4, false, 0, SysTypeTime},
        {12, "TIME WITH TIME ZONE", 6, false, 0, SysTypeTz},
        {13, "DATETIME", 8, false, 0, SysTypeDt},
        {14, "DATETIME WITH TIME ZONE", 10, false, 0, SysTypeDtz},
        {15, "INTERVAL YEAR", 4, false, 0, SysTypeY},
        {16, "INTERVAL YEAR TO MONTH", 4, false, 0, SysTypeY2M},
        {17, "INTERVAL MONTH", 4, false, 0, SysTypeMon},
        {18, "INTERVAL DAY", 4, false, 0, SysTypeD},
        {19, "INTERVAL DAY TO HOUR", 4, false, 0, SysTypeD2H},
        {20, "INTERVAL HOUR", 4, false, 0, SysTypeH},
        {21, "INTERVAL DAY TO MINUTE", 4, false, 0, SysTypeD2M},
        {22, "INTERVAL HOUR TO MINUTE", 4, false, 0, SysTypeH2M},
        {23, "INTERVAL MINUTE", 4, false, 0, SysTypeMi},
        {24, "INTERVAL DAY TO SECOND", 8, false, 0, SysTypeD2S},
        {25, "INTERVAL HOUR TO SECOND", 8, false, 0, SysTypeH2S},
        {26, "INTERVAL MINUTE TO SECOND", 8, false, 0, SysTypeM2S},
        {27, "INTERVAL SECOND", 8, false, 0, SysTypeS},
        {28, "ROWVERSION", 8, false, 0, SysTypeRowver},
        {29, "GUID", 16, false, 0, SysTypeGUID},
        {30, "CHAR", -1, false, 0, SysTypeChar},
        {32, "CLOB", 16, true, 0, SysTypeClob},
        {33, "BINARY", -1, false, 0, SysTypeBin},
        {34, "BLOB", 16, true, 0, SysTypeBlob},
        {35, "GEOMETRY", -1, true, 0, nullptr},
        {36, "POINT", 16, false, 0, nullptr},
        {37, "BOX", 32, false, 0, nullptr},
        {38, "POLYLINE", -1, true, 35, nullptr},
        {39, "POLYGON", -1, true, 35, nullptr},
        {45, "ROWID", 24, false, 0, SysTypeRowID},
    };
    // Counting the filled slots catches a descriptor that is in the array but has no row here,
    // which the loop over the rows would miss.
    int filed = 0;
    for (const TType* d : sys_dtypes) filed += d != nullptr;
    EXPECT_EQ(filed, static_cast<int>(std::size(rows)));  // 0, 31, 40-44 and 46 stay empty
    for (const auto& r : rows) {
        const TType* d = sys_dtypes[r.id];
        // Stops the test at an empty slot, since the checks below dereference the descriptor.
        ASSERT_NE(d, nullptr) << r.id;
        EXPECT_EQ(type_num(d->type_id), r.id);
        EXPECT_STREQ(d->name, r.name);
        EXPECT_EQ(d->fix_len, r.fix_len) << r.name;
        EXPECT_EQ(d->is_lob, r.lob) << r.name;
        EXPECT_EQ(type_num(d->base_id), r.base) << r.name;
        EXPECT_EQ(d->out != nullptr, r.id != 1) << r.name;  // NULL has no wire form of its own
        if (r.named) {
            // The named pointer must be the very object in the array, not an equal copy, because
            // other code compares these pointers directly.
            EXPECT_EQ(r.named, d) << r.name;
        }
        EXPECT_EQ(get_sys_type(r.name), d);
    }
    // The intervals order as their counts.
    EXPECT_EQ(SysTypeY2M->cmp, numops::raw_cmp<int32_t>);
    EXPECT_EQ(SysTypeD2S->cmp, numops::raw_cmp<int64_t>);
    ASSERT_NE(SysTypeRefCur, nullptr);
    // Id 1008 lies outside the ids listed above, so REFCUR is reached through its own pointer; a
    // lookup by name does not find it.
    EXPECT_EQ(type_num(SysTypeRefCur->type_id), 1008);
    EXPECT_STREQ(SysTypeRefCur->name, "REFCUR");
}

TEST_F(CataTypeTest, NamesAreFoundUnderTheCatalogCaseRule) {
    EXPECT_EQ(get_type("integer"), SysTypeI4);
    EXPECT_EQ(get_type("INTEGER"), SysTypeI4);
    EXPECT_EQ(get_type("Interval Day To Second"), SysTypeD2S);
    EXPECT_EQ(get_type("REFCUR"), nullptr);
    // The whole name must match: neither a longer text nor a shorter prefix finds INTEGER.
    EXPECT_EQ(get_type("INTEGERS"), nullptr);
    EXPECT_EQ(get_type("INTEGE"), nullptr);
    EXPECT_EQ(get_type(nullptr), nullptr);
    g_cata_fold_case = false;
    EXPECT_EQ(get_type("integer"), nullptr);
    EXPECT_EQ(get_type("INTEGER"), SysTypeI4);
}

TEST_F(CataTypeTest, CopiesAreTheSameTypeAndOwnTheirNames) {
    TType* copy = clone_type(curr_mem(), SysTypeChar);
    ASSERT_NE(copy, SysTypeChar);
    EXPECT_STREQ(copy->name, "CHAR");
    // The clone has its own name string, while its function pointers, such as out, are the same as
    // the original's.
    EXPECT_NE(copy->name, SysTypeChar->name);
    EXPECT_EQ(copy->out, SysTypeChar->out);
    // Type identity does not depend on the address, so a clone still counts as the type it was
    // made from.
    EXPECT_TRUE(is_same_type(copy, SysTypeChar));
    EXPECT_TRUE(is_same_type(clone_type(curr_mem(), SysTypeI4), SysTypeI4));
    EXPECT_FALSE(is_same_type(SysTypeI4, SysTypeI8));
    EXPECT_FALSE(is_same_type(SysTypeI4, nullptr));
    // REFCUR is the exception: cloning it returns the shared descriptor itself.
    EXPECT_EQ(clone_type(curr_mem(), SysTypeRefCur), SysTypeRefCur);
    EXPECT_STREQ(get_type_full_name(SysTypeD2S), "INTERVAL DAY TO SECOND");
}

TEST_F(CataTypeTest, StoredWidthsFollowTypeAndModifier) {
    // CHAR widths are counted in characters of the thread's charset, here up to 3 bytes each, so
    // CHAR(10) takes 30.
    t.thd.charset = cs_utf8();
    ASSERT_EQ(cs_utf8()->mbmaxlen, 3u);
    // A CHAR modifier of 0 or -1 counts as one character, giving 3 bytes. A NUMERIC takes one byte
    // more than its magnitude: precision 10 needs 5 bytes for 9999999999, so 6 in all, and
    // precision 38 needs 16, so 17. Precision 39 and a missing modifier get that same 17, and
    // precision 0 gets 2. BINARY answers 0 even with a modifier of 100.
    const struct {
        const TType* type;
        int32_t mod;
        uint32_t bytes;
    } cases[] = {
        {SysTypeChar, 0, 3},   {SysTypeChar, 10, 30},  {SysTypeChar, -1, 3},
        {SysTypeNum, make_num_mod(38, 2), 17}, {SysTypeNum, make_num_mod(0, 0), 2},
        {SysTypeNum, make_num_mod(39, 0), 17}, {SysTypeNum, make_num_mod(10, 2), 6}, {SysTypeNum, -1, 17},
        {SysTypeI4, -1, 4},    {SysTypeBin, 100, 0},   {SysTypeD2S, -1, 8},   {SysTypeClob, -1, 16},
    };
    for (const auto& c : cases) EXPECT_EQ(get_preset_dlen(c.type, c.mod), c.bytes) << c.type->name << " " << c.mod;
    t.thd.charset = nullptr;
    // With no charset set, each character is counted as 4 bytes, so 10 characters give 40.
    EXPECT_EQ(get_preset_dlen(SysTypeChar, 10), 40u);
}

// The magnitude widths are the bytes of 10^p - 1, at least one.
TEST_F(CataTypeTest, PrecisionByteWidthsHoldTheLargestMagnitude) {
    // 38 is also as far as this arithmetic reaches: 10^38 fits in an unsigned 128-bit integer,
    // 10^39 does not.
    for (int p = 0; p <= 38; ++p) {
        unsigned __int128 max = 1;
        for (int i = 0; i < p; ++i) max *= 10;
        max -= 1;
        uint32_t bytes = 0;
        // Counts bytes by shifting them out: for p = 3 the value 999 is 0x3E7 and takes two
        // rounds. For p = 0 the value is 0 and no round runs, hence the minimum of 1 in the
        // comparison.
        for (unsigned __int128 v = max; v; v >>= 8) ++bytes;
        EXPECT_EQ(prec_byte_num_tab[p], bytes < 1 ? 1u : bytes) << p;
    }
}

}  // namespace
