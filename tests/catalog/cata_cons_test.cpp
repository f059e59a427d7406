// Constraint rows: registration and its duplicate refusals, foreign keys
// (found by name, resting on exactly a primary or unique key), the
// dependency rows they make and drop, and the upkeep of the texts when
// columns are dropped or renamed.
#include <gtest/gtest.h>

#include <functional>

#include "cata_tabdef_util.h"
#include "catalog/cons/cata_cons.h"
#include "catalog/cons/cata_cons_maint.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/index/cata_idx_def.h"
#include "runtime/error.h"

using namespace zv::catalog;

namespace {

using Texts = std::vector<std::string>;

// Checks constraint and dependency upkeep by calling the catalog functions directly and reading
// the system tables back as row counts and texts. The fixture commits a parent table P, and most
// tests hang a child table on it through foreign keys built by fk() and child(). Refusals go
// through expect_refused, which ends with a rollback, so whatever a test still needs must be
// committed before that call. Rewriting of constraint texts is also checked on plain strings,
// without any table.
class ConsTest : public TabDefTest {
protected:
    int32_t parent = 0;  // P (X pk, Y unique, Z)

    ConsTest() {
        TableDef p;
        p.name = "P";
        p.copies = 1;
        p.cols = {col("X", "INTEGER"), col("Y", "INTEGER"), col("Z", "INTEGER")};
        // Z stays outside both keys, so the tests have a column of P that no foreign key may
        // reference.
        p.keys = {{"", CONS_T_PRIMARY, {"X"}}, {"", CONS_T_UNIQUE, {"Y"}}};
        parent = create_table(DB, p);
        // Without this commit the first rollback in expect_refused would take P away as well.
        commit();
    }
    // An empty ref_cols means the parent's primary key: fk("F1", "P", {"A"}) ends up stored as
    // ("A")("X").
    static FkDef fk(const char* name, const char* ref, Texts cols, Texts ref_cols = {}) {
        FkDef f;
        f.name = name;
        f.ref_table = ref;
        f.cols = std::move(cols);
        f.ref_cols = std::move(ref_cols);
        return f;
    }
    // C (A, B, D INTEGER) with the given foreign keys.
    int32_t child(const char* name, std::vector<FkDef> fks) {
        TableDef c;
        c.name = name;
        c.copies = 1;
        c.cols = {col("A", "INTEGER"), col("B", "INTEGER"), col("D", "INTEGER")};
        c.fks = std::move(fks);
        return create_table(DB, c);
    }
    char char_of(const char* table, const char* key, int32_t v, const char* out) {
        ZVVar k{};
        var_set<int32_t>(&k, v);
        CScanPtr c(new CScan(DB, sys_table(table), key, &k, false));
        // Only the first row found under the key is read; 0 stands for no row at all.
        return c->begin() && c->next() ? get_field_char(c.get(), out) : 0;
    }
    // Raises row, writing nothing.
    void expect_refused(const std::function<void()>& f, int row, const char* what) {
        try {
            f();
            ADD_FAILURE() << what << ": accepted";
        } catch (const RkError&) {
            EXPECT_EQ(curr_thd()->err.row, row) << what;
        }
        // Runs after an unexpected acceptance too, so the next case starts from the last committed
        // state either way.
        rollback();
    }
};

TEST_F(ConsTest, DuplicatesAreRefusedButASecondNotNull) {
    reg_constraint(DB, parent, "NN", CONS_T_NOT_NULL, "\"Z\"");
    // A second NOT NULL on the same column raises nothing but adds no row either, which is why the
    // count below is 4 and not 5.
    reg_constraint(DB, parent, nullptr, CONS_T_NOT_NULL, "\"Z\"");
    // A CHECK may share the name of a NOT NULL, so the NOT NULL row does not reserve "NN" against
    // it.
    reg_constraint(DB, parent, "NN", CONS_T_CHECK, "\"Z\" > 0");
    commit();
    EXPECT_EQ(rows("SYS_CONSTRAINTS", "TABLE_ID", parent), 4) << "P, U, one NOT NULL and a CHECK of the same name";
    expect_refused([&] { reg_constraint(DB, parent, "nn", CONS_T_CHECK, "\"Z\" < 9"); }, ERR_CONS_EXIST, "name");
    // The name U2 is new; the refusal comes from P already having a unique key with the text "Y".
    expect_refused([&] { reg_constraint(DB, parent, "U2", CONS_T_UNIQUE, "\"Y\""); }, ERR_CONS_SAME_DEF, "text");
    EXPECT_EQ(rows("SYS_CONSTRAINTS", "TABLE_ID", parent), 4);
}

TEST_F(ConsTest, ForeignKeysRestOnExactlyAKeyOfTheNamedTable) {
    FkDef full = fk("F1", "P", {"A"});
    full.match = "full";
    full.actions = 0x42;  // ON UPDATE SET NULL, ON DELETE CASCADE
    // F1 leaves the referenced columns out and gets the primary key X; F2 qualifies the table with
    // its schema and names the unique column Y.
    const int32_t c = child("C", {full, fk("F2", "S.P", {"B"}, {"Y"})});
    commit();
    EXPECT_EQ(texts("SYS_CONSTRAINTS", "TABLE_ID", c, "DEFINE"), (Texts{"(\"A\")(\"X\")", "(\"B\")(\"Y\")"}));
    // int_of and char_of look at one row of C here, while the DEFINE check above covers both.
    EXPECT_EQ(int_of("SYS_CONSTRAINTS", "TABLE_ID", c, "REF_TABLE_ID"), parent);
    EXPECT_EQ(char_of("SYS_CONSTRAINTS", "TABLE_ID", c, "MATCH_TYPE"), 'F');
    EXPECT_EQ(char_of("SYS_CONSTRAINTS", "TABLE_ID", c, "DELETE_ACTION"), 'c');
    EXPECT_EQ(char_of("SYS_CONSTRAINTS", "TABLE_ID", c, "UPDATE_ACTION"), 'u');
    EXPECT_TRUE(check_depend(DB, parent));
    EXPECT_EQ(rows("SYS_DEPENDS", "OBJ_ID2", c), 1) << "one row for both keys";

    struct Case {
        const char* what;
        FkDef f;
        int row;
    };
    FkDef bad_action = fk("F", "P", {"A"});
    bad_action.actions = 3;
    // Each case breaks one rule against the committed C. X and Y are each a key of their own, but
    // no single key of P covers the pair, so {"Y", "X"} is a mismatch. {"A", "B"} without
    // referenced columns meets the one-column primary key, hence the count error. F3 has a new
    // name but repeats F1's A to X.
    const Case cases[] = {
        {"no such table", fk("F", "NOWHERE", {"A"}), ERR_FK_TAB_NO_EXIST},
        {"not a key", fk("F", "P", {"A"}, {"Z"}), ERR_UNIQUE_MISMATCH},
        {"a key in another order", fk("F", "P", {"A", "B"}, {"Y", "X"}), ERR_UNIQUE_MISMATCH},
        {"no primary key", fk("F", "C", {"A"}), ERR_PK_NOT_FOUND},
        {"counts differ", fk("F", "P", {"A", "B"}), ERR_FK_KEY_COUNT},
        {"no such column", fk("F", "P", {"Q"}), ERR_FK_NOT_FOUND},
        {"action", bad_action, ERR_FK_ON_UPDATE},
        {"same key twice", fk("F3", "P", {"A"}), ERR_CONS_SAME_DEF},
    };
    for (const Case& k : cases) expect_refused([&] { reg_fkconstraint(DB, OWNER, SCHEMA, c, k.f); }, k.row, k.what);

    // A table may reference itself; it does not depend on itself.
    TableDef e;
    e.name = "E";
    e.copies = 1;
    e.cols = {col("K", "INTEGER"), col("UP", "INTEGER")};
    e.keys = {{"", CONS_T_PRIMARY, {"K"}}};
    // The reference names no columns, so it must find the primary key K of the very table that the
    // same create_table call is making.
    e.fks = {fk("UP_K", "E", {"UP"})};
    const int32_t self = create_table(DB, e);
    commit();
    EXPECT_EQ(texts("SYS_CONSTRAINTS", "TABLE_ID", self, "DEFINE"), (Texts{"(\"UP\")(\"K\")", "\"K\""}));
    EXPECT_FALSE(check_depend(DB, self));
}

TEST_F(ConsTest, DroppingAReferencedTableNeedsCascade) {
    const int32_t c = child("C", {fk("F1", "P", {"A"})});
    commit();
    expect_refused([&] { drop_table(DB, "P", DROP_CHECK_DEPEND); }, ERR_TAB_DEPEND, "restrict");
    // Cascading removes the foreign key and its dependency row, not the child table itself.
    drop_table(DB, "P", DROP_CASCADE);
    commit();
    EXPECT_EQ(rows("SYS_CONSTRAINTS", "TABLE_ID", c), 0) << "the foreign key went with its parent";
    EXPECT_EQ(rows("SYS_DEPENDS", "OBJ_ID2", c), 0);
    EXPECT_EQ(int_of("SYS_TABLES", "TABLE_ID", c, "VALID"), 1) << "the child stays valid";
    EXPECT_EQ(get_obj_info(DB, SCHEMA, "P").obj_id, 0);
}

TEST_F(ConsTest, DependencyWalksEndOnCycles) {
    // The arguments are owner and id of the object used, then owner and id of the one that depends
    // on it: here user 2's 11 depends on user 1's 10. The ids are bare numbers; this test creates
    // no objects for them.
    reg_depend(DB, 1, 10, 2, 11);
    reg_depend(DB, 1, 10, 2, 11);
    reg_depend(DB, 1, 10, 1, 10);
    reg_depend(DB, 2, 11, 2, 12);
    reg_depend(DB, 2, 12, 1, 10);  // a cycle back to 10
    reg_depend(DB, 1, 10, 1, 13);
    EXPECT_EQ(rows("SYS_DEPENDS", "OBJ_ID1", 10), 2) << "a pair once, never itself";
    // Direct dependants come first, then theirs: 10 gives 11 and 13, and 11 gives 12. The row from
    // 12 back to 10 adds nothing, since the starting object is left out of its own list.
    EXPECT_EQ(get_depend_list(DB, 10), (std::vector<int32_t>{11, 13, 12}));
    EXPECT_EQ(get_depend_list(DB, 12), (std::vector<int32_t>{10, 11, 13}));
    EXPECT_TRUE(check_user_depend(DB, 1)) << "user 2's 11 uses user 1's 10";
    EXPECT_FALSE(check_user_depend(DB, 3));
    // Drops the rows in which 11 is the dependent side, so 12 is no longer reached from 10 and
    // only 13 remains.
    remove_depend(DB, 11);
    EXPECT_EQ(get_depend_list(DB, 10), (std::vector<int32_t>{13})) << "11 no longer depends on 10";
    close_depend_objs(DB, 12, true);
    // The one dependant of 12 is 10, through the cycle row; once that row is removed nothing
    // depends on 12.
    invalidate_depend_objs(DB, 12);
    EXPECT_FALSE(check_depend(DB, 12)) << "its dependants' own rows are gone";
}

TEST_F(ConsTest, RebuildKeepsOnlyForeignKeyRows) {
    const int32_t c = child("C", {fk("F1", "P", {"A"})});
    // Two rows no foreign key accounts for, one with C as the dependent and one with C as the
    // object used; the rebuild must drop both and keep the row to P.
    reg_depend(DB, OWNER, 999, OWNER, c);
    reg_depend(DB, OWNER, c, OWNER, 998);
    rebuild_tab_depends(DB, c);
    EXPECT_EQ(rows("SYS_DEPENDS", "OBJ_ID2", c), 1);
    EXPECT_EQ(int_of("SYS_DEPENDS", "OBJ_ID2", c, "OBJ_ID1"), parent);
    EXPECT_EQ(rows("SYS_DEPENDS", "OBJ_ID1", c), 0);
}

TEST_F(ConsTest, TextsRewriteQuotedNames) {
    struct Case {
        std::string got, want;
    };
    // Quotes inside a name are doubled, and a comma inside quotes does not split it, so key_names
    // undoes key_text. replace_pk_str changes the first list only and replace_fk_str the second
    // only. rename_in_check matches whole names: "BC" and the string literal 'B' stay, the
    // unquoted b matches and comes back quoted, and a column behind a table qualifier is renamed
    // too.
    const Case cases[] = {
        {key_text({"A", "a\"b"}), "\"A\",\"a\"\"b\""},
        {key_text(key_names(key_text({"x,y", "a\"b"}).c_str())), "\"x,y\",\"a\"\"b\""},
        {replace_pk_str("\"A\",\"B\"", "a", "Z"), "\"Z\",\"B\""},
        {replace_pk_str("(\"A\",\"B\")(\"A\")", "A", "Z"), "(\"Z\",\"B\")(\"A\")"},
        {replace_fk_str("(\"A\")(\"X\",\"Y\")", "X", "Z"), "(\"A\")(\"Z\",\"Y\")"},
        {replace_fk_str("(\"A\")(\"X\",\"Y\")", "Q", "Z"), "(\"A\")(\"X\",\"Y\")"},
        {rename_in_check("\"B\" > 0 AND 'B' <> \"BC\" AND b < 9", "B", "Z"),
         "\"Z\" > 0 AND 'B' <> \"BC\" AND \"Z\" < 9"},
        {rename_in_check("LENGTH(\"B\") > \"T\".\"B\"", "B", "N\"1"), "LENGTH(\"N\"\"1\") > \"T\".\"N\"\"1\""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
    struct Ref {
        const char* text;
        const char* col;
        bool refers;
    };
    // A name counts only where it stands as a column: not as part of a longer name, a string
    // literal, a function name, a table qualifier or a keyword.
    const Ref refs[] = {
        {"\"B\" > 0", "B", true},          {"\"BC\" > 0", "B", false},  {"'B' = \"C\"", "B", false},
        {"LENGTH(\"B\") > 1", "B", true}, {"b > 0", "B", true},        {"F(1) > 0", "F", false},
        {"\"T\".\"B\" > 0", "T", false},  {"X IS NOT NULL", "NULL", false},
    };
    for (const Ref& r : refs) EXPECT_EQ(check_refers(r.text, r.col), r.refers) << r.text << " / " << r.col;
}

TEST_F(ConsTest, DroppingAColumnRemovesWhatNamesIt) {
    TableDef d;
    d.name = "T";
    d.copies = 1;
    d.cols = {col("A", "INTEGER"), col("B", "INTEGER"), col("BC", "INTEGER")};
    // BC begins with B, so a search by plain substring would wrongly remove UK and C2 as well.
    d.keys = {{"PK", CONS_T_PRIMARY, {"A", "B"}}, {"UK", CONS_T_UNIQUE, {"BC"}}};
    d.checks = {{"C1", "\"B\" > 0"}, {"C2", "\"BC\" > 0"}};
    const int32_t t = create_table(DB, d);
    reg_constraint(DB, t, "NN", CONS_T_NOT_NULL, "\"B\"");
    // PK goes although B is just one of its two columns, along with C1 and NN; C2 and UK name only
    // BC and stay.
    check_invalid_cons(DB, t, "B");
    EXPECT_EQ(texts("SYS_CONSTRAINTS", "TABLE_ID", t, "CONS_NAME"), (Texts{"C2", "UK"}));
    ZVVar k{};
    var_set<int32_t>(&k, t);
    CScanPtr c(new CScan(DB, sys_table("SYS_COLUMNS"), "TABLE_ID", &k, false));
    std::vector<bool> not_null;
    if (c->begin())
        while (c->next()) not_null.push_back(get_field_bool(c.get(), "NOT_NULL"));
    // A keeps the NOT NULL it has from the primary key even though that key is gone; BC was merely
    // unique and never had one.
    EXPECT_EQ(not_null, (std::vector<bool>{true, false, false})) << "only B's NOT NULL is cleared";
}

TEST_F(ConsTest, KeysReferencedByForeignKeysAndRenames) {
    const int32_t c1 = child("C1", {fk("F1", "P", {"A"})});
    const int32_t c2 = child("C2", {fk("F2", "P", {"B"}, {"Y"})});
    commit();
    EXPECT_TRUE(have_fk_depend(DB, parent, "\"X\""));
    EXPECT_TRUE(have_fk_depend(DB, parent, "\"Y\""));
    EXPECT_FALSE(have_fk_depend(DB, parent, "\"Z\""));
    // P's keys were declared without names, so the index name has to be read from the catalog;
    // position 1 is the index on Y.
    const std::string y_index = "P." + texts("SYS_INDEXES", "TABLE_ID", parent, "INDEX_NAME").at(1);
    expect_refused([&] { drop_index(DB, y_index.c_str()); }, ERR_KEY_REFERENCED, "a unique index under a foreign key");
    // Only foreign keys resting on Y go: F2 is removed and F1, which rests on X, stays. After that
    // the index can be dropped.
    drop_fk_constraints(DB, parent, "\"Y\"");
    drop_index(DB, y_index.c_str());
    EXPECT_EQ(rows("SYS_CONSTRAINTS", "TABLE_ID", c2), 0);
    EXPECT_EQ(rows("SYS_CONSTRAINTS", "TABLE_ID", c1), 1);

    // A renamed parent column follows into the children's referenced lists.
    update_cons_col_name(DB, parent, "X", "X2");
    EXPECT_EQ(texts("SYS_CONSTRAINTS", "TABLE_ID", c1, "DEFINE"), (Texts{"(\"A\")(\"X2\")"}));
    EXPECT_EQ(texts("SYS_CONSTRAINTS", "TABLE_ID", parent, "DEFINE"), Texts{"\"X2\""}) << "UNIQUE (Y) went with its index";
    // C1's own column sits in the first list, so this rename leaves the referenced X2 alone.
    update_cons_col_name(DB, c1, "A", "A2");
    EXPECT_EQ(texts("SYS_CONSTRAINTS", "TABLE_ID", c1, "DEFINE"), (Texts{"(\"A2\")(\"X2\")"}));

    // A self-reference has both lists renamed; a CHECK follows too.
    TableDef e;
    e.name = "E";
    e.copies = 1;
    e.cols = {col("K", "INTEGER"), col("UP", "INTEGER")};
    e.keys = {{"", CONS_T_PRIMARY, {"K"}}};
    e.fks = {fk("UP_K", "E", {"UP"})};
    e.checks = {{"CK", "\"K\" <> \"UP\""}};
    const int32_t self = create_table(DB, e);
    // ("UP")("K") becomes ("UP")("ID") here and ("ID_UP")("ID") after the next call; the primary
    // key and the CHECK change in the same two steps.
    update_cons_col_name(DB, self, "K", "ID");
    update_cons_col_name(DB, self, "UP", "ID_UP");
    EXPECT_EQ(texts("SYS_CONSTRAINTS", "TABLE_ID", self, "DEFINE"),
              (Texts{"(\"ID_UP\")(\"ID\")", "\"ID\" <> \"ID_UP\"", "\"ID\""}));
}

}  // namespace
