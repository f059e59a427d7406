// The descriptor table and the hooks the types layer lends to the runtime:
// value-cell arguments of messages, and text conversion for logs and replies.
#include <string>

#include "runtime/err_format.h"
#include "runtime/upcall.h"
#include "types/charset/cs_sets.h"
#include "types/type_conver.h"
#include "types/type_table.h"
#include "types_util.h"

using namespace zv::types;

namespace {

class TypeTableTest : public TypesTest {
protected:
    void SetUp() override {
        start_types_as_server();
        t.thd.charset = cs_utf8();
    }
    void TearDown() override { g_types_up = TypesUpcalls{}; }

    // A (value, type id) argument pair as the formatter takes it.
    static void arg(ZVVar* pair, ZVVar value, TypeID type) {
        pair[0] = value;
        pair[1] = ZVVar{};
        var_set<int32_t>(&pair[1], type_num(type));
    }
};

TEST_F(TypeTableTest, EveryBuiltInTypeIsFiledUnderItsId) {
    const struct { TypeID id; const char* name; } types[] = {
        {TypeID::Null, "NULL"},     {TypeID::Bool, "BOOLEAN"}, {TypeID::TinyInt, "TINYINT"}, {TypeID::Integer, "INTEGER"},
        {TypeID::BigInt, "BIGINT"}, {TypeID::Numeric, "NUMERIC"}, {TypeID::Double, "DOUBLE"}, {TypeID::Char, "CHAR"},
        {TypeID::Blob, "BLOB"},     {TypeID::Guid, "GUID"},     {TypeID::RowId, "ROWID"},  {TypeID::Date, "DATE"}, {TypeID::DateTime, "DATETIME"}, {TypeID::Time, "TIME"}, {TypeID::DateTimeTz, "DATETIME WITH TIME ZONE"}, {TypeID::TimeTz, "TIME WITH TIME ZONE"},
    };
    for (const auto& c : types) {
        const TType* t = type_by_id(c.id);
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_EQ(t->type_id, c.id);
        EXPECT_STREQ(t->name, c.name);
    }
    EXPECT_EQ(type_by_id(TypeID{31}), nullptr);
    EXPECT_EQ(type_by_id(TypeID{40}), nullptr);
}

TEST_F(TypeTableTest, MessageArgumentsAreReadFromCells) {
    ZVVar args[6];
    arg(&args[0], text_cell("employees"), TypeID::Char);
    arg(&args[2], text_cell("42"), TypeID::Char);       // converted to INTEGER for %d
    arg(&args[4], cell<int64_t>(7000000000), TypeID::BigInt);
    char out[128];
    rk_strfmt(out, sizeof out, "table %s row %d of %ld", args, 3);
    EXPECT_STREQ(out, "table employees row 42 of 7000000000");
    for (ZVVar& v : args) var_release(&v);
}

// A number argument that does not convert reads as 0: formatting a message
// never raises nor replaces the error being reported.
TEST_F(TypeTableTest, NumberArgumentsThatDoNotConvertKeepTheRecordedError) {
    SetErr(LV_ERROR, ERR_FIELD_NO_EXIST, "x");
    ZVVar args[4];
    arg(&args[0], text_cell("abc"), TypeID::Char);
    arg(&args[2], cell<int64_t>(7000000000), TypeID::BigInt);  // beyond INTEGER
    char out[64] = "";
    EXPECT_EQ(raised([&] { rk_strfmt(out, sizeof out, "%d %d", args, 2); }), -1);
    EXPECT_STREQ(out, "0 0");
    EXPECT_EQ(t.thd.err.row, ERR_FIELD_NO_EXIST);
    for (ZVVar& v : args) var_release(&v);
}

TEST_F(TypeTableTest, TextHooksConvertAndKeepTheRecordedError) {
    const CharSet* latin1 = load_charset("latin1");
    ASSERT_NE(latin1, nullptr);
    uint32_t n = 0;
    char* r = g_types_up.utf8_to_cs(latin1, "caf\xC3\xA9", 5, &n);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r, n), "caf\xE9");
    mc_free(curr_mem(), r);

    // A character latin1 cannot hold: the text stands as it is and the
    // error being reported is not replaced by the conversion's.
    SetErr(LV_ERROR, ERR_FIELD_NO_EXIST, "x");
    EXPECT_EQ(g_types_up.utf8_to_cs(latin1, "\xE4\xB8\xAD", 3, &n), nullptr);
    EXPECT_EQ(t.thd.err.row, ERR_FIELD_NO_EXIST);
    EXPECT_EQ(g_types_up.utf8_to_cs(cs_utf8(), "abc", 3, &n), nullptr);
}

// A failure of level 19 and above met while converting (here an allocation
// over max_malloc_once) is never taken for "the text does not convert": it
// goes on to the outer frames.
TEST_F(TypeTableTest, TextHooksPassLevelNineteenAndAboveOn) {
    const CharSet* latin1 = load_charset("latin1");
    std::string big(256 * 1024, 'a');
    int32_t saved = g_max_malloc_once_mb;
    g_max_malloc_once_mb = 0;
    uint32_t n = 0;
    int level = raised_level([&] { g_types_up.utf8_to_cs(latin1, big.data(), static_cast<uint32_t>(big.size()), &n); });
    g_max_malloc_once_mb = saved;
    EXPECT_EQ(level, LV_SYSTEM);
    EXPECT_EQ(t.thd.err.row, ERR_MALLOC_OVER_MAX);
}

// What the server binds for the types layer leaves no entry unset.
TEST_F(TypeTableTest, TheTypesLayerLendsEveryEntry) {
    g_types_up = TypesUpcalls{};
    EXPECT_STREQ(upcall_unset(UpLayer::TYPES), "cs_to_utf8_log");
    g_types_up = types_upcalls();
    EXPECT_EQ(upcall_unset(UpLayer::TYPES), nullptr);
    EXPECT_EQ(g_types_up.default_charset(), cs_utf8());
}

}  // namespace
