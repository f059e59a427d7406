// Domains by id and by name (qualified, the current schema before a global
// domain, texts only when asked), and the listings of the built-in types:
// SYS_DATATYPES rows and the SHOW DATA_TYPES reply.
#include <gtest/gtest.h>

#include <string>

#include "cata_sys_util.h"
#include "catalog/domain/cata_domain.h"
#include "catalog/domain/cata_dtype_list.h"
#include "catalog/schema/cata_schema.h"
#include "runtime/dbc.h"
#include "runtime/setup.h"
#include "test_thd.h"
#include "types/type_table.h"
#include "vt_rows_util.h"

using namespace zv::catalog;

namespace {

// Looks up domains by id and by name, then compares two listings of the built-in types with one
// expected list of ids. The fixture writes its schemas and domains straight into SYS_SCHEMAS and
// SYS_DOMAINS, so only the lookup code is under test. Name lookups also depend on the current
// schema held by the thread, which the tests set before each call and the destructor sets back to
// 1. The type reply is captured by session callbacks that append to one shared string, and is then
// decoded byte by byte.
constexpr int32_t DOMAIN_DB = 1;
constexpr int32_t S1 = 10, S2 = 11;

class DomainTest : public SysCataTest {
protected:
    bool fold = g_cata_fold_case;

    DomainTest() {
        g_cata_fold_case = true;
        add_schema(S1, "S1");
        add_schema(S2, "S2");
        // D1 exists in both schemas, private in S1 and global in S2, so the id found tells which
        // rule chose it. G is global and LOCAL is not, each in S2 only.
        add_domain(S1, 500, "D1", false, "1");
        add_domain(S2, 501, "D1", true, "2");
        add_domain(S2, 502, "G", true, "3");
        add_domain(S2, 503, "LOCAL", false, "4");
    }
    ~DomainTest() override {
        g_cata_fold_case = fold;
        curr_thd()->schema_id = 1;
    }
    void add_schema(int32_t id, const char* name) {
        const CataTable* t = sys_table("SYS_SCHEMAS");
        Record* r = new_cata_row(t);
        set_field_i4(r, t, "DB_ID", DOMAIN_DB);
        set_field_i4(r, t, "SCHEMA_ID", id);
        set_field_i4(r, t, "USER_ID", id);
        set_field_str(r, t, "SCHEMA_NAME", name);
        insert_table_row(&t->tab, r);
    }
    void add_domain(int32_t schema, int32_t id, const char* name, bool global, const char* def) {
        const CataTable* t = sys_table("SYS_DOMAINS");
        Record* r = new_cata_row(t);
        set_field_i4(r, t, "DB_ID", DOMAIN_DB);
        set_field_i4(r, t, "SCHEMA_ID", schema);
        // Differs from the schema id, 111 for S2 against 11, so a lookup that mixed up the two
        // columns would show.
        set_field_i4(r, t, "USER_ID", schema + 100);
        set_field_i4(r, t, "DOMAIN_ID", id);
        set_field_str(r, t, "DOMAIN_NAME", name);
        set_field_str(r, t, "TYPE_NAME", "NUMERIC");
        // Precision 10 in the upper 16 bits and scale 2 in the lower, which makes 655362.
        set_field_i4(r, t, "PRECI_SCALE", 10 << 16 | 2);
        set_field_bool(r, t, "VARYING", 0);
        set_field_bool(r, t, "NOTNULL", 1);
        set_field_str(r, t, "DEF_VAL", def);
        set_field_str(r, t, "CHECK_VAL", "VALUE > 0");
        set_field_bool(r, t, "IS_GLOBAL", global);
        insert_table_row(&t->tab, r);
    }
};

// A wanted id of 0 means that no domain is found.
struct NameCase {
    const char* what;
    uint32_t current;
    const char* name;
    uint32_t want;
};

// The bytes a session was sent.
std::string sent;
// Appends, so a reply sent in several pieces can be read as one string.
void keep(DBC*, const void* b, uint32_t n) { sent.append(static_cast<const char*>(b), n); }
void no_flush(DBC*) {}
int no_input(DBC*) { return 0; }

}  // namespace

TEST_F(DomainTest, ByIdWithTextsOnlyWhenAsked) {
    Domain d = get_domain(DOMAIN_DB, 501, true);
    EXPECT_EQ(d.id, 501u);
    EXPECT_EQ(d.schema, static_cast<uint32_t>(S2));
    EXPECT_EQ(d.owner, static_cast<uint32_t>(S2 + 100));
    EXPECT_STREQ(d.name, "D1");
    EXPECT_STREQ(d.type_name, "NUMERIC");
    EXPECT_EQ(d.preci_scale, 10 << 16 | 2);
    EXPECT_TRUE(d.not_null);
    EXPECT_FALSE(d.varying);
    EXPECT_STREQ(d.def_text, "2");
    EXPECT_STREQ(d.check_text, "VALUE > 0");
    // Without the texts both pointers are null, although the row has a default and a check.
    d = get_domain(DOMAIN_DB, 501, false);
    EXPECT_EQ(d.def_text, nullptr);
    EXPECT_EQ(d.check_text, nullptr);
    // An unknown id does not raise; it gives a domain whose id is 0.
    EXPECT_EQ(get_domain(DOMAIN_DB, 999, true).id, 0u);
}

TEST_F(DomainTest, ByNameQualifiedCurrentSchemaThenGlobal) {
    // Schema 1 holds no domain, so the cases run from it depend on the qualifier alone. From S1
    // the plain D1 gives 500 although 501 is global, G falls through to the global 502, and LOCAL
    // gives nothing.
    const NameCase cases[] = {
        {"a qualified name finds that schema's domain only", 1, "S1.D1", 500},
        {"in lower case", 1, "s2.d1", 501},
        {"a qualified name of another schema's domain", 1, "S1.G", 0},
        {"a schema that does not exist", 1, "NOSUCH.D1", 0},
        {"the current schema's domain hides a global one", S1, "D1", 500},
        {"a global domain from another schema", S1, "G", 502},
        {"another schema's domain that is not global", S1, "LOCAL", 0},
        {"the current schema's own non-global domain", S2, "LOCAL", 503},
        {"an unknown name", S1, "NONE", 0},
    };
    for (const NameCase& k : cases) {
        curr_thd()->schema_id = k.current;
        EXPECT_EQ(get_domain(DOMAIN_DB, k.name, false).id, k.want) << k.what;
    }
    curr_thd()->schema_id = S1;
    // Three parts are refused with an error rather than reported as not found, and the message
    // quotes the name.
    EXPECT_EQ(raised_row([] { get_domain(DOMAIN_DB, "S1.D1.X", false); }), OBJ_NAME_ERR);
    EXPECT_NE(std::string(curr_thd()->err.text).find("S1"), std::string::npos) << curr_thd()->err.text;
    // One character over the limit.
    const std::string longer(DOMAIN_NAME_TEXT_MAX + 1, 'D');
    EXPECT_EQ(raised_row([&] { get_domain(DOMAIN_DB, longer.c_str(), false); }), NAME_TOO_LONG);
}

TEST_F(DomainTest, DataTypesListEveryBuiltInType) {
    MemCtx* ctx = as_ctx(create_link_mem(curr_mem(), false));
    const auto rows = rows_of(sys_datatypes_rows_maker(ctx, nullptr));
    std::vector<int32_t> ids;
    for (const uint8_t* r : rows) {
        const int32_t id = int_at(r, vt_col("SYS_DATATYPES", "TYPE_ID"));
        ids.push_back(id);
        EXPECT_EQ(int_at(r, vt_col("SYS_DATATYPES", "TYPE_UID")), id);
        EXPECT_TRUE(bool_at(r, vt_col("SYS_DATATYPES", "IS_SYS")));
        // Stops the test here, because the next line reads through this pointer.
        ASSERT_NE(sys_dtypes[id], nullptr);
        EXPECT_EQ(text_at(r, vt_col("SYS_DATATYPES", "NAME")), sys_dtypes[id]->name);
    }
    std::vector<int32_t> want;
    // The ids 1 to 39 without 31, then 45: 39 types in all. The order matters, since the reply
    // below is matched against the same list by position.
    for (int32_t i = 1; i <= 39; ++i)
        if (i != 31) want.push_back(i);
    want.push_back(45);
    EXPECT_EQ(ids, want);
    destroy_mem(ctx);

    const DBCOps ops{nullptr, keep, nullptr, no_input, no_flush, nullptr};
    DBC s{};
    s.ops = &ops;
    sent.clear();
    send_datatype_info(&s);
    // The tag A, a field count of 4, then the first name's length, octal 13 or 11 bytes. The
    // explicit lengths keep the zero bytes, at which a plain literal would end.
    const std::string head = std::string("A") + std::string("\0\0\0\4", 4) + std::string("\0\0\0\13", 4) + "DOMAIN_NAME";
    EXPECT_EQ(sent.substr(0, head.size()), head);
    // Past the four field descriptions, each row: 'R' and four values, each
    // a big-endian length and its bytes.
    auto u32 = [&](size_t at) {
        // Each byte is made unsigned first; a negative char would otherwise spread its sign over
        // the higher bits.
        return static_cast<uint32_t>(static_cast<uint8_t>(sent[at])) << 24 | static_cast<uint8_t>(sent[at + 1]) << 16 |
               static_cast<uint8_t>(sent[at + 2]) << 8 | static_cast<uint8_t>(sent[at + 3]);
    };
    // Skips the tag and the field count. Each description is a length, the name and 12 more bytes,
    // so the first one moves p from 5 to 32.
    size_t p = 5;
    for (int f = 0; f < 4; ++f) p += 4 + u32(p) + 12;
    size_t rows_sent = 0;
    while (p < sent.size()) {
        ASSERT_EQ(sent[p], 'R') << "row " << rows_sent;
        ++p;
        // Reads the first value without moving p, as the loop below skips all four values from
        // this same position.
        const std::string name = sent.substr(p + 4, u32(p));
        EXPECT_EQ(name, sys_dtypes[want[rows_sent]]->name);
        for (int v = 0; v < 4; ++v) p += 4 + u32(p);
        ++rows_sent;
    }
    // The loop would also end quietly on a reply that stops early, so the number of rows is
    // checked too.
    EXPECT_EQ(rows_sent, want.size());
}
