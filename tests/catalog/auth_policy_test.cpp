// Label policies on the real system tables: the definitions and their
// refusals, the category id limit, users' labels and the user-label cache
// against the rows across commits and rollbacks, and the dominance rule the
// row checks and the SELECT filter apply, as a table of cases.
#include <functional>
#include <map>

#include "auth_util.h"
#include "catalog/auth/auth_label.h"
#include "catalog/auth/auth_load.h"
#include "catalog/auth/auth_user.h"
#include "access/table/table_up.h"
#include "catalog/auth/auth_tab_policy.h"
#include "catalog/cache/cata_cache.h"
#include "types/type_int.h"
#include "types/type_table.h"

using namespace zv::catalog;

namespace {

// Drives the catalog's calls for policies, user labels and table policies, and compares what they
// leave in the system rows, in the user-label cache and in loaded table records. The base fixture
// defines policy P and two accounts; the derived one adds a table record with storage behind it,
// so that rows can really be inserted and deleted. Most tests change something, call next_cmd and
// read it back. Where the end of a transaction is the point, they call commit_trans or
// rollback_trans and then begin_command. Refusals are compared by their error row, with -1 for
// none.
constexpr uint64_t LV1 = uint64_t{1} << 48;  // level 1, no category

class PolicyTest : public AuthTest {
protected:
    int32_t p = 0;
    PolicyTest() {
        add_account({102, "ANN", nullptr, "Secret1"});
        add_account({103, "BOB", nullptr, "Secret1"});
        create_policy(AUTH_DB, "P");
        add_policy_level(AUTH_DB, "P", "LOW", 1);
        add_policy_level(AUTH_DB, "P", "HIGH", 2);
        // Levels of 0 and below can be defined. The user-label test shows where they are refused:
        // a user may be given ZERO but not MINUS, and a label text may name neither.
        add_policy_level(AUTH_DB, "P", "ZERO", 0);
        add_policy_level(AUTH_DB, "P", "MINUS", -3);
        // The first category gets id 0 and the second id 1, so A adds 1 to a label and B adds 2.
        add_policy_category(AUTH_DB, "P", "A");
        add_policy_category(AUTH_DB, "P", "B");
        next_cmd();
        p = get_policy_id(AUTH_DB, "P");
    }
    // (user, policy) -> label, from the rows.
    std::map<std::pair<int32_t, int32_t>, uint64_t> label_rows() {
        // Builds each label from its row as the cache should hold it: LID from bit 48 up, CIDS
        // below. LID is widened to 64 bits first, because a 32-bit value cannot be shifted by 48.
        // LID 2 with CIDS 3 gives 2 * LV1 + 3.
        std::map<std::pair<int32_t, int32_t>, uint64_t> out;
        CScanPtr c(new CScan(AUTH_DB, sys_table("SYS_USER_POLICIES"), nullptr, nullptr, false));
        if (c->begin())
            while (c->next())
                out[{get_field_i4(c.get(), "USER_ID"), get_field_i4(c.get(), "PID")}] =
                    (static_cast<uint64_t>(static_cast<uint16_t>(get_field_i4(c.get(), "LID"))) << 48) |
                    static_cast<uint64_t>(get_field_i8(c.get(), "CIDS"));
        return out;
    }
    void expect_cache_equals_rows(const char* when) {
        const auto rows = label_rows();
        // The count catches what the lookups cannot: an entry left over in the cache, or a missing
        // one whose label is 0, since get_user_policy also returns 0 for a user without a label.
        // It holds only when the labels of all users are loaded.
        EXPECT_EQ(policies_cache_count(), rows.size()) << when;
        for (const auto& [k, label] : rows) EXPECT_EQ(get_user_policy(AUTH_DB, k.first, k.second), label) << when;
    }
    // Scans the whole table and adds 1 for each row whose column equals v; the column must be one
    // that get_field_i4 can read.
    int32_t count_rows(const char* table, const char* col, int32_t v) {
        int32_t n = 0;
        CScanPtr c(new CScan(AUTH_DB, sys_table(table), nullptr, nullptr, false));
        if (c->begin())
            while (c->next()) n += get_field_i4(c.get(), col) == v;
        return n;
    }
};

TEST_F(PolicyTest, DefinitionsRefuseTakenAndUnknownNames) {
    ASSERT_GT(p, 0);
    EXPECT_TRUE(check_exist_level(AUTH_DB, p, "LOW"));
    EXPECT_FALSE(check_exist_category(AUTH_DB, p, "C"));
    // Within a policy a level's name and its number must each be unique, and they have separate
    // errors: LOW with the free number 5 fails on the name, MID with the taken number 2 on the
    // number.
    const struct {
        const char* what;
        std::function<void()> op;
        int row;
    } cases[] = {
        {"same policy", [] { create_policy(AUTH_DB, "P"); }, POLICY_EXIST},
        {"rename onto a policy", [] { create_policy(AUTH_DB, "Q"); rename_policy(AUTH_DB, "Q", "P"); }, POLICY_EXIST},
        {"rename unknown", [] { rename_policy(AUTH_DB, "NONE", "R"); }, POLICY_NOT_EXIST},
        {"level of unknown", [] { add_policy_level(AUTH_DB, "NONE", "L", 5); }, POLICY_NOT_EXIST},
        {"level name", [] { add_policy_level(AUTH_DB, "P", "LOW", 5); }, PLEVEL_EXIST},
        {"level number", [] { add_policy_level(AUTH_DB, "P", "MID", 2); }, ERR_PLEVEL_ID_EXIST},
        {"rename level onto", [] { rename_level(AUTH_DB, "P", "LOW", "HIGH"); }, PLEVEL_EXIST},
        {"rename unknown level", [] { rename_level(AUTH_DB, "P", "MID", "MIDDLE"); }, PLEVEL_NOT_EXIST},
        {"drop unknown level", [] { drop_policy_level(AUTH_DB, "P", "MID"); }, PLEVEL_NOT_EXIST},
        {"category name", [] { add_policy_category(AUTH_DB, "P", "A"); }, PCATA_EXIST},
        {"rename category onto", [] { rename_category(AUTH_DB, "P", "A", "B"); }, PCATA_EXIST},
        {"rename unknown category", [] { rename_category(AUTH_DB, "P", "C", "D"); }, PCATA_NOT_EXIST},
        {"drop unknown category", [] { drop_policy_category(AUTH_DB, "P", "C"); }, PCATA_NOT_EXIST},
        {"drop unknown policy", [] { drop_policy(AUTH_DB, "NONE"); }, POLICY_NOT_EXIST},
    };
    for (const auto& c : cases) EXPECT_EQ(raised_row(c.op), c.row) << c.what;
    // Names are per policy.
    create_policy(AUTH_DB, "OTHER");
    // In P the name LOW is taken and number 2 belongs to HIGH; neither stands in the way here.
    add_policy_level(AUTH_DB, "OTHER", "LOW", 2);
    add_policy_category(AUTH_DB, "OTHER", "A");
    rename_level(AUTH_DB, "P", "LOW", "BOTTOM");
    next_cmd();
    // A rename keeps the number, so labels already stored keep their meaning.
    EXPECT_EQ(get_level_id(AUTH_DB, p, "BOTTOM"), 1);
    EXPECT_EQ(get_level_id(AUTH_DB, get_policy_id(AUTH_DB, "OTHER"), "LOW"), 2);
    EXPECT_EQ(get_cate_id(AUTH_DB, get_policy_id(AUTH_DB, "OTHER"), "A"), 0) << "a policy's first category is 0";
    drop_policy(AUTH_DB, "OTHER");
    next_cmd();
    EXPECT_FALSE(check_exist_policy(AUTH_DB, "OTHER"));
    EXPECT_EQ(count_rows("SYS_LEVELS", "PID", get_policy_id(AUTH_DB, "OTHER")), 0);
}

TEST_F(PolicyTest, CategoryIdsEndAt47AndAreNotReused) {
    // A and B hold ids 0 and 1, so these 45 categories take 2 to 46. There is no next_cmd inside
    // the loop: each call has to see the ids given earlier in the same command.
    for (int i = 2; i < 47; ++i) add_policy_category(AUTH_DB, "P", ("C" + std::to_string(i)).c_str());
    next_cmd();
    add_policy_category(AUTH_DB, "P", "C47");
    next_cmd();
    EXPECT_EQ(get_cate_id(AUTH_DB, p, "C47"), 47);
    // Id 47 is the last because a category is a bit of the label and the level begins at bit 48.
    EXPECT_EQ(raised_row([] { add_policy_category(AUTH_DB, "P", "C48"); }), TANTO_PCATA);
    // The next id is one above the highest in use, not the first gap. With 47 still there, a free
    // 10 does not help.
    drop_policy_category(AUTH_DB, "P", "C10");
    next_cmd();
    EXPECT_EQ(raised_row([] { add_policy_category(AUTH_DB, "P", "C48"); }), TANTO_PCATA) << "10 is not reused";
    // Dropping the highest id does make room: 46 is then the highest, and C48 gets 47.
    drop_policy_category(AUTH_DB, "P", "C47");
    next_cmd();
    add_policy_category(AUTH_DB, "P", "C48");
    next_cmd();
    EXPECT_EQ(get_cate_id(AUTH_DB, p, "C48"), 47);
}

TEST_F(PolicyTest, UserLabelsKeepWhatIsNotGiven) {
    // The list named bad mixes a known category with an unknown one; a single unknown name must
    // refuse the whole list.
    const LabelNames a{"A"}, b{"B"}, bad{"A", "C"};
    set_user_policy(AUTH_DB, "ANN", "P", "LOW", &a);
    EXPECT_EQ(get_user_policy(AUTH_DB, 102, p), LV1 + 1);
    // A null level keeps the old one, while a given list replaces the old categories: A then B
    // leaves 2, not 3.
    set_user_policy(AUTH_DB, "ANN", "P", nullptr, &b);
    EXPECT_EQ(get_user_policy(AUTH_DB, 102, p), LV1 + 2) << "the level stays";
    set_user_policy(AUTH_DB, "ANN", "P", "HIGH", nullptr);
    EXPECT_EQ(get_user_policy(AUTH_DB, 102, p), 2 * LV1 + 2) << "the categories stay";
    // Label 0 is a real label with a row of its own, yet it reads the same as having no label.
    set_user_policy(AUTH_DB, "BOB", "P", "ZERO", nullptr);
    EXPECT_EQ(get_user_policy(AUTH_DB, 103, p), 0u) << "level 0 is given to users";
    next_cmd();
    EXPECT_EQ(raised_row([&] { str_to_label(AUTH_DB, p, "ZERO"); }), PLEVEL_NOT_EXIST) << "but never named in a text";
    EXPECT_EQ(raised_row([&] { str_to_label(AUTH_DB, p, "MINUS:A"); }), PLEVEL_NOT_EXIST);

    const struct {
        const char* what;
        std::function<void()> op;
        int row;
    } cases[] = {
        {"unknown user", [] { set_user_policy(AUTH_DB, "NOBODY", "P", "LOW", nullptr); }, ERR_USER_NO_EXIST},
        {"unknown policy", [] { set_user_policy(AUTH_DB, "ANN", "NONE", "LOW", nullptr); }, POLICY_NOT_EXIST},
        {"unknown level", [] { set_user_policy(AUTH_DB, "ANN", "P", "MID", nullptr); }, PLEVEL_NOT_EXIST},
        {"negative level", [] { set_user_policy(AUTH_DB, "ANN", "P", "MINUS", nullptr); }, PLEVEL_NOT_EXIST},
        {"unknown category", [&] { set_user_policy(AUTH_DB, "ANN", "P", "LOW", &bad); }, ERR_PCATE_ID},
        {"first label without level", [&] { set_user_policy(AUTH_DB, "OWNER0", "P", nullptr, &a); }, ERR_USER_NO_EXIST},
        {"drop of unknown user", [] { drop_user_policy(AUTH_DB, "NOBODY", "P"); }, ERR_USER_NO_EXIST},
    };
    for (const auto& c : cases) EXPECT_EQ(raised_row(c.op), c.row) << c.what;
    // CAL exists but has no label, so there is no level to keep and one must be named. For OWNER0
    // above, the missing user is reported first.
    add_account({104, "CAL", nullptr, "Secret1"});
    next_cmd();
    EXPECT_EQ(raised_row([&] { set_user_policy(AUTH_DB, "CAL", "P", nullptr, &a); }), ERR_NO_PLEVEL_NAME);
    next_cmd();
    EXPECT_EQ(count_rows("SYS_USER_POLICIES", "USER_ID", 104), 0) << "the refusal wrote nothing";
    EXPECT_EQ(get_user_policy(AUTH_DB, 102, p), 2 * LV1 + 2) << "refusals changed nothing";
    // Dropping a label that an existing user does not have is no error; only an unknown user is
    // refused.
    drop_user_policy(AUTH_DB, "CAL", "P");
    expect_cache_equals_rows("after a drop of no label");
}

TEST_F(PolicyTest, APolicyInUseKeepsItsLevelsAndCategories) {
    set_user_policy(AUTH_DB, "ANN", "P", "LOW", nullptr);
    next_cmd();
    ASSERT_TRUE(policy_in_use(AUTH_DB, p));
    // ANN holds LOW without categories, yet HIGH and B cannot be dropped either: use is judged for
    // the policy as a whole, not for each level or category.
    EXPECT_EQ(raised_row([] { drop_policy_level(AUTH_DB, "P", "HIGH"); }), DROP_USER_PLEVEL);
    EXPECT_EQ(raised_row([] { drop_policy_category(AUTH_DB, "P", "B"); }), ERR_DROP_USED_PCATE);
    EXPECT_EQ(raised_row([] { drop_policy(AUTH_DB, "P"); }), DROP_USER_PLEVEL);
    // Adding and renaming stay allowed while the policy is in use, since neither changes the
    // numbers inside stored labels.
    add_policy_level(AUTH_DB, "P", "TOP", 9);
    rename_category(AUTH_DB, "P", "B", "BB");
    drop_user_policy(AUTH_DB, "ANN", "P");
    next_cmd();
    EXPECT_FALSE(policy_in_use(AUTH_DB, p));
    EXPECT_EQ(get_user_policy(AUTH_DB, 102, p), 0u);
    // Once the last label is gone, a single level can be dropped again, and drop_policy takes the
    // remaining levels and categories with it.
    drop_policy_level(AUTH_DB, "P", "TOP");
    drop_policy(AUTH_DB, "P");
    next_cmd();
    // The fixture's p still holds the dropped policy's id, so this finds rows left behind. Neither
    // count can be negative, so a sum of 0 means both are 0.
    EXPECT_EQ(count_rows("SYS_LEVELS", "PID", p) + count_rows("SYS_CATEGORIES", "PID", p), 0);
}

TEST_F(PolicyTest, TheCacheEqualsTheRowsAfterCommitAndRollback) {
    create_policy(AUTH_DB, "Q");
    add_policy_level(AUTH_DB, "Q", "ONE", 1);
    next_cmd();
    const LabelNames a{"A"};
    // Three labels result: HIGH:A and ONE for ANN, LOW for BOB.
    set_user_policy(AUTH_DB, "ANN", "P", "HIGH", &a);
    set_user_policy(AUTH_DB, "ANN", "Q", "ONE", nullptr);
    set_user_policy(AUTH_DB, "BOB", "P", "LOW", nullptr);
    commit_trans();
    begin_command(false);
    expect_cache_equals_rows("after the commit");

    // Loads: a user with labels under two policies has both.
    init_policies_mgr(256, 4);
    load_user_policy(AUTH_DB, 102);
    // Only ANN's two labels are counted, so init_policies_mgr left the cache empty. BOB's label
    // has to be loaded too before cache and rows can be compared.
    EXPECT_EQ(policies_cache_count(), 2u);
    load_user_policy(AUTH_DB, 103);
    expect_cache_equals_rows("after the loads");

    // Every kind of change, then a rollback.
    set_user_policy(AUTH_DB, "ANN", "P", "LOW", nullptr);
    drop_user_policy(AUTH_DB, "ANN", "Q");
    set_user_policy(AUTH_DB, "BOB", "Q", "ONE", nullptr);
    // Dropping the user must also take his labels, among them the one under Q set just before in
    // the same transaction.
    sys_drop_user(AUTH_DB, "BOB", false, true);
    EXPECT_EQ(get_user_policy(AUTH_DB, 103, p), 0u);
    // The rollback has to undo an update, a delete, an insert and the user drop together. BOB's
    // label under P comes back, while the one under Q, both set and dropped in this transaction,
    // must not.
    rollback_trans();
    begin_command(false);
    expect_cache_equals_rows("after the rollback");
    // Fixed values are checked as well, because cache and rows could agree on a wrong label.
    EXPECT_EQ(get_user_policy(AUTH_DB, 102, p), 2 * LV1 + 1);
    EXPECT_EQ(get_user_policy(AUTH_DB, 103, p), LV1);

    sys_drop_user(AUTH_DB, "BOB", false, true);
    commit_trans();
    begin_command(false);
    expect_cache_equals_rows("after a committed drop");
    EXPECT_EQ(count_rows("SYS_USER_POLICIES", "USER_ID", 103), 0);
}

// A user table of database AUTH_DB (id 700) with its columns: ID INTEGER,
// then, with a label column, LAB BIGINT. Its memory goes with the test.
class LabelTableTest : public PolicyTest {
protected:
    // The table records live here until the destructor runs, so they outlast the transactions that
    // a test ends.
    LinkMem* mem = create_link_mem(nullptr, false);
    uint32_t chain = create_gstore(40, 1, 8 * MB, STO_DATA);
    Thd* thd = curr_thd();
    const uint32_t saved_user = thd->user_id;

    // The object is taken out of the cache before its memory is freed: the cache works on the
    // test's own record, as the rollback test shows, and would otherwise point into freed memory.
    ~LabelTableTest() override {
        thd->user_id = saved_user;
        cache_remove_obj(AUTH_DB, 700);
        destroy_mem(as_ctx(mem));
    }
    // Each call builds a new record for the same id 700 with no policy set, so whatever a test
    // finds in it later came from load_table_policy or a call on that record.
    CataTable* table(bool with_label) {
        CataTable* t = new_cata_table(as_ctx(mem), "T", with_label ? 2 : 1);
        t->tab.id = 700;
        t->tab.db_id = AUTH_DB;
        t->obj.obj_id = 700;
        t->obj.db_id = AUTH_DB;
        t->obj.obj_type = OBJ_TABLE;
        set_cata_column(t, 0, "ID", type_by_id(TypeID::Integer), -1, false, false);
        if (with_label) set_cata_column(t, 1, "LAB", type_by_id(TypeID::BigInt), -1, false, false);
        t->tab.first_gstores = &chain;
        t->gstore = chain;
        return t;
    }
    // There are two cells even without a label; the second is then left unset, and the insert
    // fills it with the user's label.
    Record* row(int32_t id, std::optional<uint64_t> label) {
        Record* r = new_record(curr_mem(), 2);
        var_set<int32_t>(&record_cells(r)[0], id);
        if (label) var_set<int64_t>(&record_cells(r)[1], static_cast<int64_t>(*label));
        return r;
    }
    // What the SELECT filter keeps: row @<= the session user's label.
    bool readable(const CataTable* t, uint64_t label) {
        ZVVar args[2]{}, res{};
        var_set<int64_t>(&args[0], static_cast<int64_t>(label));
        // The policy id is read from the label column, so load_table_policy must have run on the
        // record first.
        var_set<int64_t>(&args[1], static_cast<int64_t>(curr_user_policy(t->tab.db_id, t->tab.fields[1].policy_id)));
        label_le(args, &res);
        return var_get<int8_t>(&res) == 1;
    }
};

TEST_F(LabelTableTest, ATablePolicyFillsTheLoadedRecord) {
    CataTable* before = table(false);
    // The record has only ID as column 0, so the label column becomes number 1. The default LOW:A
    // comes back as the label's number in decimal text, not as the name.
    const LabelColumn lc = add_tab_policy(AUTH_DB, before, "LAB", "P", true, "LOW:A");
    EXPECT_EQ(lc.col_no, 1) << "appended";
    EXPECT_EQ(lc.def_text, std::to_string(LV1 + 1));
    create_policy(AUTH_DB, "Q");
    add_policy_level(AUTH_DB, "Q", "ONE", 1);
    next_cmd();
    // Each case isolates one cause: "twice" uses a new column name so that only the policy
    // clashes, and "bad default" names a level that Q lacks. The last two ask for Q while the
    // table has P, so having some other policy is not enough.
    const struct {
        const char* what;
        std::function<void()> op;
        int row;
    } cases[] = {
        {"twice", [&] { add_tab_policy(AUTH_DB, before, "LAB2", "P", false, nullptr); }, ERR_TAB_POLICY_EXIST},
        {"a column's name", [&] { add_tab_policy(AUTH_DB, before, "ID", "Q", false, nullptr); }, ERR_FIELD_EXIST1},
        {"unknown policy", [&] { add_tab_policy(AUTH_DB, before, "L", "NONE", false, nullptr); }, POLICY_NOT_EXIST},
        {"bad default", [&] { add_tab_policy(AUTH_DB, before, "L", "Q", false, "TWO"); }, PLEVEL_NOT_EXIST},
        {"alter without", [&] { alter_tab_policy(AUTH_DB, before, "Q", true); }, TAB_NO_POLICY},
        {"drop without", [&] { del_tab_policy(AUTH_DB, before, "Q"); }, TAB_NO_POLICY},
    };
    for (const auto& c : cases) EXPECT_EQ(raised_row(c.op), c.row) << c.what;
    // No user has a label in this test; the table's policy row alone puts P in use.
    EXPECT_TRUE(policy_in_use(AUTH_DB, p));
    EXPECT_EQ(raised_row([] { drop_policy(AUTH_DB, "P"); }), DROP_USER_PLEVEL) << "a table uses it";

    // A row naming a column past the last is skipped.
    const int32_t q = get_policy_id(AUTH_DB, "Q");
    const CataTable* pt = sys_table("SYS_TABLE_POLICIES");
    Record* r = new_cata_row(pt);
    set_field_i4(r, pt, "DB_ID", AUTH_DB);
    set_field_i4(r, pt, "TID", 700);
    set_field_i4(r, pt, "PID", q);
    // Columns count from 0 and table(true) has two, so 2 is the first number that does not exist.
    set_field_i4(r, pt, "COL_NO", 2);
    set_field_i4(r, pt, "OPTIONS", 1);
    insert_table_row(&pt->tab, r);
    commit_trans();
    begin_command(false);

    CataTable* t = table(true);
    load_table_policy(t, 700);
    EXPECT_TRUE(t->tab.has_policy);
    EXPECT_EQ(t->tab.fields[1].policy_id, static_cast<uint32_t>(p));
    EXPECT_TRUE(t->cols[1].hidden);
    EXPECT_EQ(t->tab.fields[0].policy_id, 0u);
    EXPECT_FALSE(t->cols[0].hidden);

    // A rollback puts the cached record's flag back, and leaves a record
    // that is no longer cached alone.
    cache_add_obj(AUTH_DB, 1, "T", &t->obj);
    // The record is changed at once, before any commit, which is why a rollback has to restore the
    // flag in memory as well as the row.
    alter_tab_policy(AUTH_DB, t, "P", false);
    EXPECT_FALSE(t->cols[1].hidden);
    rollback_trans();
    begin_command(false);
    EXPECT_TRUE(t->cols[1].hidden) << "the rollback puts the cached flag back";
    // This record has the same id 700 but is not the one in the cache, which is still t. The
    // rollback restores the row and leaves this copy with its changed flag.
    CataTable* closed = table(true);
    load_table_policy(closed, 700);
    alter_tab_policy(AUTH_DB, closed, "P", false);
    rollback_trans();
    begin_command(false);
    EXPECT_FALSE(closed->cols[1].hidden) << "not cached: untouched";
    alter_tab_policy(AUTH_DB, t, "P", false);
    next_cmd();
    CataTable* again = table(true);
    load_table_policy(again, 700);
    EXPECT_FALSE(again->cols[1].hidden) << "only the hiding bit changed";
    EXPECT_EQ(again->tab.fields[1].policy_id, static_cast<uint32_t>(p));

    EXPECT_EQ(del_tab_policy(AUTH_DB, t, "P"), 1);
    // Dropping P's entry leaves the row written by hand for Q; this call removes whatever the
    // table still has, so the count below can be 0.
    del_table_policies(AUTH_DB, 700);
    next_cmd();
    CataTable* after = table(true);
    load_table_policy(after, 700);
    EXPECT_FALSE(after->tab.has_policy);
    EXPECT_EQ(after->tab.fields[1].policy_id, 0u);
    EXPECT_EQ(count_rows("SYS_TABLE_POLICIES", "TID", 700), 0);
}

// As the session user (ANN) with a label, a row of a label is inserted
// (the label must dominate the user's), read (row @<= user) and deleted
// (equal labels), for labels across levels and categories.
TEST_F(LabelTableTest, DominanceDecidesReadInsertAndDelete) {
    // Gives the table layer the same label lookup that readable uses, so the row checks and the
    // filter judge by one label.
    g_table_up.get_user_policy = curr_user_policy;
    CataTable* t = table(true);
    const CataTable* pt = sys_table("SYS_TABLE_POLICIES");
    Record* r = new_cata_row(pt);
    set_field_i4(r, pt, "DB_ID", AUTH_DB);
    set_field_i4(r, pt, "TID", 700);
    set_field_i4(r, pt, "PID", p);
    set_field_i4(r, pt, "COL_NO", 1);
    set_field_i4(r, pt, "OPTIONS", 0);
    insert_table_row(&pt->tab, r);
    next_cmd();
    // The record must learn of the policy before the first insert; the checks below depend on
    // has_policy and on the column's policy id.
    load_table_policy(t, 700);
    ASSERT_TRUE(t->tab.has_policy);

    // Reading needs the user's label to dominate the row's, inserting needs the reverse, and
    // deleting needs both, that is, equal labels. For HIGH against LOW:A the user has the higher
    // level but lacks A, while the row has A but the lower level, so all three are refused.
    const struct {
        const char* user;
        const char* row;
        bool read, insert, del;
    } cases[] = {
        {"HIGH:A,B", "LOW", true, false, false},  {"HIGH:A,B", "HIGH:A,B", true, true, true},
        {"HIGH", "LOW:A", false, false, false},   {"LOW:A", "HIGH", false, false, false},
        {"LOW:A", "HIGH:A", false, true, false},  {"LOW:A,B", "LOW:B", true, false, false},
        {"LOW:B", "LOW:A,B", false, true, false}, {"LOW", "LOW", true, true, true},
        {"HIGH:A", "LOW:B", false, false, false}, {"LOW", "HIGH:B", false, true, false},
    };
    int32_t id = 0;
    for (const auto& c : cases) {
        const uint64_t u = str_to_label(AUTH_DB, p, c.user), v = str_to_label(AUTH_DB, p, c.row);
        // The row is stored by a user without a label (label 0, which every
        // label dominates), then met by ANN.
        thd->user_id = 103;
        const RowId rid = insert_table_row(&t->tab, row(++id, v));
        thd->user_id = 102;
        // Each case replaces ANN's label in the cache only; no row of SYS_USER_POLICIES is
        // written.
        cache_add_user_policy(AUTH_DB, 102, p, u);
        EXPECT_EQ(readable(t, v), c.read) << c.user << " reads " << c.row;
        // The second insert uses an id from 1001 up, apart from the stored row's, so the two
        // attempts stay distinct.
        EXPECT_EQ(raised_row([&] { insert_table_row(&t->tab, row(1000 + id, v)); }), c.insert ? -1 : ERR_INSERT_SSO)
            << c.user << " inserts " << c.row;
        EXPECT_EQ(raised_row([&] { delete_table_row(&t->tab, rid, row(id, v)); }), c.del ? -1 : ERR_DELETE_SSO)
            << c.user << " deletes " << c.row;
    }
    // A row inserted without a label gets the user's.
    cache_add_user_policy(AUTH_DB, 102, p, 2 * LV1 + 3);
    Record* unlabelled = row(5000, std::nullopt);
    // The insert writes the label into the caller's own record, which is why it can be read back
    // from there without a scan.
    insert_table_row(&t->tab, unlabelled);
    EXPECT_EQ(var_get<int64_t>(&record_cells(unlabelled)[1]), static_cast<int64_t>(2 * LV1 + 3));
}

}  // namespace
