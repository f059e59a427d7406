// Label texts against a policy P with levels LOW (1) and HIGH (2) and
// categories A (0) and B (1): parsing, rendering in catalog order, the
// round trip, dominance, and the errors of unknown names.
#include "auth_util.h"
#include "catalog/auth/auth_label.h"

namespace {

constexpr uint64_t L = uint64_t{1} << 48;

class LabelTest : public AuthTest {
protected:
    int32_t p = 0;
    LabelTest() {
        const CataTable* pol = cata_table(get_sys_table(0, "SYS_POLICIES"));
        Record* r = new_cata_row(pol);
        set_field_i4(r, pol, "DB_ID", AUTH_DB);
        set_field_i4(r, pol, "POLICY_ID", 0x100010);
        set_field_str(r, pol, "POLICY_NAME", "P");
        insert_table_row(&pol->tab, r);
        add_named("SYS_LEVELS", "LID", 1, "LOW");
        add_named("SYS_LEVELS", "LID", 2, "HIGH");
        add_named("SYS_CATEGORIES", "CID", 0, "A");
        add_named("SYS_CATEGORIES", "CID", 1, "B");
        next_cmd();
        p = get_policy_id(AUTH_DB, "p");
    }
    void add_named(const char* table, const char* id_col, int32_t id, const char* name) {
        const CataTable* t = cata_table(get_sys_table(0, table));
        Record* r = new_cata_row(t);
        set_field_i4(r, t, "DB_ID", AUTH_DB);
        set_field_i4(r, t, "PID", 0x100010);
        set_field_i4(r, t, id_col, id);
        set_field_str(r, t, "NAME", name);
        insert_table_row(&t->tab, r);
    }
};

TEST_F(LabelTest, TextsParseRenderAndCompare) {
    ASSERT_EQ(p, 0x100010);
    EXPECT_EQ(get_policy_id(AUTH_DB, "NO_SUCH_POLICY"), 0);
    const struct {
        const char* text;
        uint64_t label;
    } cases[] = {
        {"HIGH:A,B", 2 * L + 3}, {"LOW", L}, {"LOW:", L}, {"LOW:B,", L + 2}, {"LOW:B,A,B", L + 3},
    };
    for (const auto& c : cases) EXPECT_EQ(str_to_label(AUTH_DB, p, c.text), c.label) << c.text;
    EXPECT_EQ(raised_row([&] { str_to_label(AUTH_DB, p, "LOW:A,,B"); }), PCATA_NOT_EXIST);
    EXPECT_EQ(raised_row([&] { str_to_label(AUTH_DB, p, "MIDDLE:A"); }), PLEVEL_NOT_EXIST);
    EXPECT_EQ(raised_row([&] { str_to_label(AUTH_DB, 0, "LOW"); }), PLEVEL_NOT_EXIST) << "no policy";

    std::string s;
    ASSERT_TRUE(label_to_str(AUTH_DB, p, 2 * L + 3, &s));
    EXPECT_EQ(s, "HIGH:A,B");
    ASSERT_TRUE(label_to_str(AUTH_DB, p, L | (uint64_t{1} << 40), &s));
    EXPECT_EQ(s, "LOW") << "bits of no category are not shown";
    EXPECT_EQ(str_to_label(AUTH_DB, p, s.c_str()), L);
    EXPECT_FALSE(label_to_str(AUTH_DB, p, 3 * L, &s));

    const auto cmp = [&](const char* a, const char* b) {
        return label_cmp(str_to_label(AUTH_DB, p, a), str_to_label(AUTH_DB, p, b));
    };
    EXPECT_EQ(cmp("HIGH:A", "LOW:A"), 1);
    EXPECT_EQ(cmp("LOW:A", "HIGH:A"), -1);
    EXPECT_EQ(cmp("HIGH:A", "LOW:B"), -1);
    EXPECT_EQ(cmp("LOW:A", "LOW:A"), 0);
    EXPECT_EQ(cmp("HIGH:A,B", "LOW"), 1);
}

}  // namespace
