// Label texts against a policy P with levels LOW (1) and HIGH (2) and
// categories A (0) and B (1): parsing, rendering in catalog order, the
// round trip, dominance, and the errors of unknown names.
#include <cstring>
#include <optional>
#include <variant>

#include "auth_util.h"
#include "catalog/auth/auth_label.h"
#include "catalog/builtin/bi_label.h"
#include "runtime/thd.h"

using namespace zv::catalog;

namespace {

// Stores one policy as rows of the system tables, then tests the label code both through its C++
// calls and through the table of SQL functions. A label is a 64-bit number: the level stands from
// bit 48 up and category n is bit n, so L is level 1 with no category. The fixture inserts the
// rows, calls next_cmd and looks the policy up; the tests use the id it leaves in p. The second
// test depends on the thread's database and user, which it sets for the run and puts back at the
// end.
constexpr uint64_t L = uint64_t{1} << 48;

class LabelTest : public AuthTest {
protected:
    int32_t p = 0;
    LabelTest() {
        const CataTable* pol = cata_table(get_sys_table(0, "SYS_POLICIES"));
        Record* r = new_cata_row(pol);
        set_field_i4(r, pol, "DB_ID", AUTH_DB);
        // The test fixes the policy id itself; add_named must repeat the same number as PID, or
        // the levels and categories would belong to no policy.
        set_field_i4(r, pol, "POLICY_ID", 0x100010);
        set_field_str(r, pol, "POLICY_NAME", "P");
        insert_table_row(&pol->tab, r);
        add_named("SYS_LEVELS", "LID", 1, "LOW");
        add_named("SYS_LEVELS", "LID", 2, "HIGH");
        add_named("SYS_CATEGORIES", "CID", 0, "A");
        add_named("SYS_CATEGORIES", "CID", 1, "B");
        next_cmd();
        // The row holds "P" and the lookup asks for "p", so the first assertion below also proves
        // that case is ignored.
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
    // An unknown policy gives id 0 and no error. Parsing with that 0 then fails at the level, as
    // the "no policy" case below shows.
    EXPECT_EQ(get_policy_id(AUTH_DB, "NO_SUCH_POLICY"), 0);
    // HIGH:A,B is 2 * L + 1 + 2. Categories are joined as bits and not summed: LOW:B,A,B gives L +
    // 3, although B is named twice. Nothing after the colon and one trailing comma are both
    // accepted.
    const struct {
        const char* text;
        uint64_t label;
    } cases[] = {
        {"HIGH:A,B", 2 * L + 3}, {"LOW", L}, {"LOW:", L}, {"LOW:B,", L + 2}, {"LOW:B,A,B", L + 3},
    };
    for (const auto& c : cases) EXPECT_EQ(str_to_label(AUTH_DB, p, c.text), c.label) << c.text;
    // An empty name between two commas counts as an unknown category, unlike the trailing comma
    // above.
    EXPECT_EQ(raised_row([&] { str_to_label(AUTH_DB, p, "LOW:A,,B"); }), PCATA_NOT_EXIST);
    EXPECT_EQ(raised_row([&] { str_to_label(AUTH_DB, p, "MIDDLE:A"); }), PLEVEL_NOT_EXIST);
    EXPECT_EQ(raised_row([&] { str_to_label(AUTH_DB, 0, "LOW"); }), PLEVEL_NOT_EXIST) << "no policy";

    std::string s;
    ASSERT_TRUE(label_to_str(AUTH_DB, p, 2 * L + 3, &s));
    EXPECT_EQ(s, "HIGH:A,B");
    // Bit 40 has no category row, so the text leaves it out, and parsing the text again gives L
    // without that bit.
    ASSERT_TRUE(label_to_str(AUTH_DB, p, L | (uint64_t{1} << 40), &s));
    EXPECT_EQ(s, "LOW") << "bits of no category are not shown";
    EXPECT_EQ(str_to_label(AUTH_DB, p, s.c_str()), L);
    // No level row has number 3; rendering reports this by returning false, not by raising an
    // error.
    EXPECT_FALSE(label_to_str(AUTH_DB, p, 3 * L, &s));

    const auto cmp = [&](const char* a, const char* b) {
        return label_cmp(str_to_label(AUTH_DB, p, a), str_to_label(AUTH_DB, p, b));
    };
    EXPECT_EQ(cmp("HIGH:A", "LOW:A"), 1);
    EXPECT_EQ(cmp("LOW:A", "HIGH:A"), -1);
    // Neither label dominates here: HIGH is above LOW, but B is not among the categories of the
    // first. The result is the same -1 as for a dominated label, so -1 alone does not mean that
    // the second one dominates.
    EXPECT_EQ(cmp("HIGH:A", "LOW:B"), -1);
    EXPECT_EQ(cmp("LOW:A", "LOW:A"), 0);
    EXPECT_EQ(cmp("HIGH:A,B", "LOW"), 1);
}

// The SQL functions in the thread's database: a text argument, a BIGINT
// argument or NULL in; NULL, a number, a text or an error row out.
TEST_F(LabelTest, TheSqlFunctionsOfLabels) {
    using Arg = std::variant<std::monostate, const char*, int64_t>;
    // A row of -1 means that no error was raised. Fields that a case does not set keep their
    // defaults and are compared too.
    struct Want {
        bool null = false;
        int64_t num = 0;
        std::string text;
        int row = -1;
    };
    const auto num = [](int64_t n) { Want w; w.num = n; return w; };
    const auto txt = [](const char* t) { Want w; w.text = t; return w; };
    const auto err = [](int row) { Want w; w.row = row; return w; };
    Want null;
    null.null = true;
    const auto call = [](const char* name, std::vector<Arg> args) {
        const TypeRows rows = get_label_func_rows();
        const Method* m = nullptr;
        for (int i = 0; i < rows.mthd_count; ++i)
            if (!std::strcmp(rows.mthds[i].name, name)) m = &rows.mthds[i];
        EXPECT_NE(m, nullptr) << name;
        // A NULL argument matches neither branch below, so its cell stays as it was created.
        std::vector<ZVVar> cells(args.size());
        for (size_t i = 0; i < args.size(); ++i) {
            if (const char* const* t = std::get_if<const char*>(&args[i]))
                SetStrVar(&cells[i], *t, static_cast<uint32_t>(std::strlen(*t)));
            else if (const int64_t* n = std::get_if<int64_t>(&args[i]))
                var_set<int64_t>(&cells[i], *n);
        }
        Want got;
        ZVVar r{};
        got.row = raised_row([&] { m->fn(cells.data(), &r); });
        if (got.row != -1) return got;
        got.null = var_is_null(&r);
        if (got.null) return got;
        // The declared result type decides how the result is read: INTEGER as 32 bits, and
        // whatever is neither CHAR nor INTEGER as 64.
        if (!std::strcmp(m->result, "CHAR")) got.text.assign(var_data(&r), var_len(&r));
        else if (!std::strcmp(m->result, "INTEGER")) got.num = var_get<int32_t>(&r);
        else got.num = var_get<int64_t>(&r);
        return got;
    };
    Thd* thd = curr_thd();
    const uint32_t saved_db = thd->db_id, saved_user = thd->user_id;
    thd->db_id = AUTH_DB;
    thd->user_id = 150;
    // The user's label LOW:A goes into the cache only, with no row behind it; MY_LABEL is expected
    // to find it there.
    cache_add_user_policy(AUTH_DB, 150, p, L + 1);
    const struct {
        const char* name;
        std::vector<Arg> args;
        Want want;
    } cases[] = {
        {"LABEL_FROM_CHAR", {"P", "HIGH:A,B"}, num(int64_t(2 * L + 3))},
        {"LABEL_FROM_CHAR", {"P", "LOW"}, num(int64_t(L))},
        {"LABEL_FROM_CHAR", {"P", "LOW:"}, num(int64_t(L))},
        {"LABEL_FROM_CHAR", {"P", "LOW:B,"}, num(int64_t(L + 2))},
        {"LABEL_FROM_CHAR", {"P", "LOW:A,,B"}, err(PCATA_NOT_EXIST)},
        {"LABEL_FROM_CHAR", {"NO_SUCH_POLICY", "LOW"}, err(PLEVEL_NOT_EXIST)},
        {"LABEL_FROM_CHAR", {"P", {}}, null},
        {"LABEL_TO_CHAR", {"P", int64_t(2 * L + 3)}, txt("HIGH:A,B")},
        {"LABEL_TO_CHAR", {"P", int64_t(L)}, txt("LOW")},
        {"LABEL_TO_CHAR", {"P", int64_t(3 * L)}, null},
        {"LABEL_TO_CHAR", {"NO_SUCH_POLICY", int64_t(0)}, null},
        {"LABEL_STR_CMP", {"P", "HIGH:A", "LOW:A"}, num(1)},
        {"LABEL_STR_CMP", {"P", "LOW:A", "HIGH:A"}, num(-1)},
        {"LABEL_STR_CMP", {"P", "HIGH:A", "LOW:B"}, num(-1)},
        {"LABEL_STR_CMP", {"P", "LOW:A", "LOW:A"}, num(0)},
        {"LABEL_STR_CMP", {"P", "LOW", {}}, null},
        {"LABEL_STR_CMP", {"P", "LOW", "LOW:C"}, err(PCATA_NOT_EXIST)},
        {"MY_LABEL", {"P"}, num(int64_t(L + 1))},
        {"MY_LABEL", {"NO_SUCH_POLICY"}, num(0)},
        {"MY_LABEL", {Arg{}}, null},
    };
    for (const auto& c : cases) {
        const Want got = call(c.name, c.args);
        EXPECT_EQ(got.row, c.want.row) << c.name;
        EXPECT_EQ(got.null, c.want.null) << c.name;
        EXPECT_EQ(got.num, c.want.num) << c.name;
        EXPECT_EQ(got.text, c.want.text) << c.name;
    }
    // With no database even the three cases that raised an error above must give NULL, so this
    // check has to come before the texts are parsed.
    thd->db_id = 0;
    for (const auto& c : cases) EXPECT_TRUE(call(c.name, c.args).null) << c.name << " without a database";
    thd->db_id = saved_db;
    thd->user_id = saved_user;
}

}  // namespace
