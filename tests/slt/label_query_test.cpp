// Label security as queries see it: two users of different labels read
// different rows of one protected table through '*', WHERE, joins and
// aggregates under each FILTER_POLICY mode; '*' leaves the hidden label
// column out while it stays readable by name; the row rules of INSERT,
// UPDATE and DELETE; a prepared query follows the user's label.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>

#include "catalog/auth/auth_grant.h"
#include "catalog/auth/auth_policy.h"
#include "catalog/auth/auth_tab_policy.h"
#include "catalog/auth/auth_user.h"
#include "catalog/table/cata_tab_def.h"
#include "ddl_fixture.h"
#include "slt/slt_local.h"

using namespace zv::net;
using namespace zv::slt;

// Named: the test files of a batch share one translation unit.
namespace label_query {

constexpr int32_t MAC = 18030;     // a row the user may not see, "^<="
constexpr int32_t UPDATE_SSO = 18028;
constexpr int32_t INSERT_SSO = 18033;
constexpr int32_t DELETE_SSO = 18034;

// Labels of policy P: levels LOW 1 and HIGH 2, categories A (bit 0), B (bit 1).
constexpr uint64_t LOW = uint64_t{1} << 48;
constexpr uint64_t HIGH = uint64_t{2} << 48;
constexpr uint64_t CAT_A = 1, CAT_B = 2;

class LabelQueryTest : public SqlDbTest {
protected:
    SltLocalBackend b{DB, 1, false};
    int32_t low_user = 0, high_user = 0;

    LabelQueryTest() {
        // The row checks read the user's label as the server binds them.
        g_table_up.get_user_policy = curr_user_policy;
        static std::once_flag once;
        std::call_once(once, [] { init_policies_mgr(64, 4); });
        as(INTERNAL_USER_ID);
        ok("CREATE TABLE lt (id INTEGER, v INTEGER)");
        ok("CREATE TABLE jt (id INTEGER, name VARCHAR(8))");
        ok("INSERT INTO jt VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')");
        catalog([] {
            create_policy(DB, "P");
            add_policy_level(DB, "P", "LOW", 1);
            add_policy_level(DB, "P", "HIGH", 2);
            add_policy_category(DB, "P", "A");
            add_policy_category(DB, "P", "B");
        });
        int32_t lt = 0, jt = 0;
        catalog([&] {
            CataTable* t = open_table(DB, "LT", LOCK_X, -1);
            lt = static_cast<int32_t>(t->tab.id);
            jt = static_cast<int32_t>(open_table(DB, "JT", LOCK_IS, -1)->tab.id);
            const LabelColumn lc = add_tab_policy(DB, t, "LAB", "P", true, nullptr);
            close_table(t, false);
            ColumnDef cd;
            cd.name = "LAB";
            cd.type = "BIGINT";
            cd.def = lc.def_text;
            reg_attr(DB, lt, lc.col_no, cd);
            set_table_field_num(DB, lt, lc.col_no + 1);
        });
        catalog([&] {
            low_user = make_user("LOW_USER", lt, jt);
            high_user = make_user("HIGH_USER", lt, jt);
            set_user_policy(DB, "LOW_USER", "P", "LOW", nullptr);
            const LabelNames a{"A"};
            set_user_policy(DB, "HIGH_USER", "P", "HIGH", &a);
        });
        // The internal user's label is 0, which every label here dominates.
        ok("INSERT INTO lt (id, v, lab) VALUES (1, 10, " + std::to_string(LOW) + "), (2, 20, " + std::to_string(HIGH | CAT_A) +
           "), (3, 30, " + std::to_string(HIGH) + "), (4, 40, " + std::to_string(LOW | CAT_B) + ")");
        ok("COMMIT");
    }
    int32_t make_user(const char* name, int32_t lt, int32_t jt) {
        const int32_t id = sys_create_user(DB, name, nullptr, "Secret9", true, nullptr, 0, 0, false, false, nullptr,
                                           default_quota());
        sys_grant(DB, INTERNAL_USER_ID, INTERNAL_USER_ID, name, lt, AOBJ_TABLE, 0xF, false);
        sys_grant(DB, INTERNAL_USER_ID, INTERNAL_USER_ID, name, jt, AOBJ_TABLE, 0x1, false);
        return id;
    }
    void catalog(const std::function<void()>& fn) {
        const uint32_t user = curr_thd()->user_id;
        as(INTERNAL_USER_ID);
        begin_command(false);
        fn();
        end_command();
        commit_trans();
        as(static_cast<int32_t>(user));
    }
    // The session (and its thread) acting as user.
    void as(int32_t user) {
        b.session()->user_id = static_cast<uint32_t>(user);
        curr_thd()->user_id = static_cast<uint32_t>(user);
    }
    void ok(const std::string& sql) {
        const SltReply r = b.run_statement(sql);
        ASSERT_TRUE(r.ok) << sql << ": " << r.error;
    }
    int32_t code(const std::string& sql) {
        const SltReply r = b.run_statement(sql);
        return r.ok ? 0 : r.code;
    }
    // Rows as "c,c|c,c", or "!code" on an error.
    std::string rows(const std::string& sql) {
        const SltReply r = b.run_query(sql);
        if (!r.ok) return "!" + std::to_string(r.code);
        std::string out;
        for (const auto& row : r.rows) {
            if (!out.empty()) out += '|';
            for (size_t i = 0; i < row.size(); ++i) out += (i ? "," : "") + (row[i].is_null ? "NULL" : row[i].text);
        }
        return out;
    }
};

TEST_F(LabelQueryTest, UsersSeeTheRowsTheirLabelsDominateUnderEachMode) {
    const std::string mac = "!" + std::to_string(MAC);
    const std::string high = std::to_string(HIGH);
    const struct {
        const char* sql;
        // Per mode 0 to 3: what LOW_USER and HIGH_USER get.
        std::string low[4];
        std::string high[4];
    } cases[] = {
        // '*' leaves LAB out; strict modes fail on the first row not seen.
        {"SELECT * FROM lt ORDER BY id",
         {"1,10", "1,10", mac, mac},
         {"1,10|2,20|3,30", "1,10|2,20|3,30", mac, mac}},
        // The WHERE narrows the rows before the strict test.
        {"SELECT id FROM lt WHERE id < 4 ORDER BY id", {"1", "1", mac, mac}, {"1|2|3", "1|2|3", "1|2|3", "1|2|3"}},
        {"SELECT id FROM lt WHERE id = 1", {"1", "1", "1", "1"}, {"1", "1", "1", "1"}},
        // The label column by name.
        {"SELECT lab FROM lt WHERE id = 3", {"", "", mac, mac}, {high, high, high, high}},
        {"SELECT lt.id, jt.name FROM lt, jt WHERE lt.id = jt.id AND jt.id < 4 ORDER BY 1",
         {"1,a", "1,a", mac, mac},
         {"1,a|2,b|3,c", "1,a|2,b|3,c", "1,a|2,b|3,c", "1,a|2,b|3,c"}},
        // Quiet modes filter the scan below the outer join: unseen rows
        // leave the joined side NULL.
        {"SELECT jt.id, lt.v FROM jt LEFT JOIN lt ON lt.id = jt.id ORDER BY 1",
         {"1,10|2,NULL|3,NULL|4,NULL", "1,10|2,NULL|3,NULL|4,NULL", mac, mac},
         {"1,10|2,20|3,30|4,NULL", "1,10|2,20|3,30|4,NULL", mac, mac}},
        // Modes 0 and 2 let aggregates read every row.
        {"SELECT COUNT(*), SUM(v) FROM lt",
         {"4,100", "1,10", "4,100", mac},
         {"4,100", "3,60", "4,100", mac}},
        // The sub-query has the aggregate, the outer block not.
        {"SELECT id FROM lt WHERE v IN (SELECT MAX(v) FROM lt)", {"", "1", mac, mac}, {"", "3", mac, mac}},
    };
    for (int mode = 0; mode < 4; ++mode) {
        as(INTERNAL_USER_ID);
        ok("SET FILTER_POLICY TO " + std::to_string(mode));
        for (const auto& c : cases) {
            as(low_user);
            EXPECT_EQ(rows(c.sql), c.low[mode]) << "LOW_USER, mode " << mode << ": " << c.sql;
            as(high_user);
            EXPECT_EQ(rows(c.sql), c.high[mode]) << "HIGH_USER, mode " << mode << ": " << c.sql;
        }
    }
}

TEST_F(LabelQueryTest, RowRulesOfInsertUpdateAndDelete) {
    const struct {
        const char* sql;
        int32_t code;
        const char* check;  // a query that shows the change, and its answer
        const char* rows;
    } cases[] = {
        // A NULL label takes the user's; a given one must dominate it.
        {"INSERT INTO lt (id, v) VALUES (5, 50)", 0, "SELECT lab FROM lt WHERE id = 5", "281474976710656"},
        {"INSERT INTO lt (id, v, lab) VALUES (5, 50, 0)", INSERT_SSO, nullptr, nullptr},
        {"INSERT INTO lt (id, v, lab) VALUES (5, 50, 281474976710658)", 0, "SELECT COUNT(*) FROM lt WHERE id = 5", "1"},
        // Rows of the user's own label may change, to a label that still
        // dominates the user's.
        {"UPDATE lt SET v = 11 WHERE id = 1", 0, "SELECT v FROM lt WHERE id = 1", "11"},
        {"UPDATE lt SET lab = 0 WHERE id = 1", UPDATE_SSO, nullptr, nullptr},
        {"UPDATE lt SET v = 12, lab = 562949953421313 WHERE id = 1", 0, "SELECT COUNT(*) FROM lt WHERE id = 1",
         "1"},
        // A row of another label is not the user's to change or relabel.
        {"UPDATE lt SET v = 0 WHERE id = 2", UPDATE_SSO, nullptr, nullptr},
        {"UPDATE lt SET lab = 281474976710656 WHERE id = 3", UPDATE_SSO, nullptr, nullptr},
        {"DELETE FROM lt WHERE id = 3", DELETE_SSO, nullptr, nullptr},
        {"DELETE FROM lt WHERE id = 1", 0, "SELECT COUNT(*) FROM lt WHERE id <= 4", "3"},
    };
    ok("SET FILTER_POLICY TO 0");
    as(low_user);
    for (const auto& c : cases) {
        EXPECT_EQ(code(c.sql), c.code) << c.sql;
        if (c.check) {
            EXPECT_EQ(rows(c.check), c.rows) << c.sql;
        }
        ok("ROLLBACK");
    }
    // Nothing of the refused statements stayed.
    as(high_user);
    EXPECT_EQ(rows("SELECT id, v FROM lt ORDER BY id"), "1,10|2,20|3,30");
}

// The label is a constant of the plan: a kept plan is made again for a
// user of another label, after the user's label changed, and after the
// filter mode changed.
TEST_F(LabelQueryTest, APreparedQueryFollowsTheLabelAndTheMode) {
    ok("SET FILTER_POLICY TO 1");
    as(low_user);
    ok("PREPARE s AS SELECT id FROM lt ORDER BY id");
    ok("PREPARE c AS SELECT COUNT(*) FROM lt");
    const struct {
        const char* what;
        std::function<void()> step;
        const char* s;
        const char* c;
    } cases[] = {
        {"as planned", [] {}, "1", "1"},
        {"another user", [&] { as(high_user); }, "1|2|3", "3"},
        {"the user's label changed", [&] { catalog([] { set_user_policy(DB, "HIGH_USER", "P", "LOW", nullptr); }); },
         "1", "1"},
        {"label with a category", [&] {
             const LabelNames bcat{"B"};
             catalog([&] { set_user_policy(DB, "HIGH_USER", "P", nullptr, &bcat); });
         },
         "1|4", "2"},
        {"mode 0 reads every row in aggregates", [&] { ok("SET FILTER_POLICY TO 0"); }, "1|4", "4"},
    };
    for (const auto& k : cases) {
        k.step();
        EXPECT_EQ(rows("CALL s"), k.s) << k.what;
        EXPECT_EQ(rows("CALL c"), k.c) << k.what;
    }
}

// Without the hiding option '*' lists the label column like any other.
TEST_F(LabelQueryTest, StarListsALabelColumnThatIsNotHidden) {
    catalog([] { alter_tab_policy(DB, open_table(DB, "LT", LOCK_X, -1), "P", false); });
    as(low_user);
    EXPECT_EQ(rows("SELECT * FROM lt"), "1,10," + std::to_string(LOW));
}

}  // namespace label_query
