// Foreign-key records of cached tables: both load orders, keys paired by
// name, detaching on close and drop, and the type check at creation.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "cata_tabdef_util.h"
#include "catalog/cons/cata_cons.h"
#include "catalog/cons/cata_fkey.h"
#include "runtime/error.h"

using namespace zv::catalog;

namespace {

// Creates a parent table P and a child C with two foreign keys, then loads, closes and drops them
// in different orders and compares what the two cached tables hold about each other. Both ends of
// each key are turned into one text, which the tests match against the fully attached form or a
// detached one. The ids of the current pair are fixture state and change whenever the tables are
// made anew. The last test needs no loading: it checks that a key over unlike types is refused at
// creation.
class FkLoadTest : public TabDefTest {
protected:
    int32_t parent = 0;  // P (X primary key, Y unique, Z)
    int32_t child = 0;   // C (A, B, D): F1 (D) -> P (X), F2 (A) -> P (Y)

    FkLoadTest() { make_tables(); }
    // The opened-table list outlives the fixture: leave nothing in it.
    ~FkLoadTest() override {
        // A test may already have closed or dropped either table, so only what is still cached is
        // closed, the child before the parent.
        for (int32_t id : {child, parent})
            if (cached(id)) close_cached_obj(DB, id);
        commit();
    }
    // Drops what is left of P and C and creates both anew.
    void make_tables() {
        // C goes first because its keys refer to P. An obj_id of 0 means there is no such table,
        // as on the first run.
        for (const char* name : {"C", "P"})
            if (get_obj_info(DB, SCHEMA, name).obj_id) drop_table(DB, name, DROP_CASCADE);
        commit();
        TableDef p;
        p.name = "P";
        p.copies = 1;
        p.cols = {col("X", "INTEGER"), col("Y", "INTEGER"), col("Z", "INTEGER")};
        p.keys = {{"", CONS_T_PRIMARY, {"X"}}, {"", CONS_T_UNIQUE, {"Y"}}};
        parent = create_table(DB, p);
        TableDef c;
        c.name = "C";
        c.copies = 1;
        c.cols = {col("A", "INTEGER"), col("B", "INTEGER"), col("D", "INTEGER")};
        // The pairs are crossed on purpose: F1 joins column 2 of C to column 0 of P, F2 joins
        // column 0 to column 1. Pairing by position instead of by name would show up as other
        // numbers in records().
        c.fks = {fk("F1", {"D"}, {"X"}), fk("F2", {"A"}, {"Y"})};
        child = create_table(DB, c);
        commit();
    }
    static FkDef fk(const char* name, std::vector<std::string> cols, std::vector<std::string> ref_cols) {
        FkDef f;
        f.name = name;
        f.ref_table = "P";
        f.cols = std::move(cols);
        f.ref_cols = std::move(ref_cols);
        return f;
    }
    // Looks in the cache only and loads nothing; the callers take null to mean that the table is
    // not cached.
    static CataTable* cached(int32_t id) { return table_of_obj(cache_get_obj(DB, id)); }
    static int enabled_cons(const CataTable* t) {
        int n = 0;
        for (const Constraint& c : table_cons(&t->tab)) n += c.enabled;
        return n;
    }
    void close(int32_t id) {
        close_cached_obj(DB, id);
        commit();
    }

    // What the cached tables hold for F1 and F2, from both ends.
    std::string records() {
        // Each key gives a child half (own, ref, key) and, if the parent has a record for it, a
        // parent half after "back". "elsewhere" marks a pointer to something other than the table
        // cached now. First columns are enough, since both keys have one column.
        CataTable* c = cached(child);
        CataTable* p = cached(parent);
        std::string out;
        for (const char* name : {"F1", "F2"}) {
            out += name;
            const CheckFKey* k = c ? find_check_fkey(c, name) : nullptr;
            if (!k) {
                out += " no child record";
            } else if (!k->ref_table) {
                // An unresolved key must have no index either; a leftover one changes the text and
                // so fails the comparison.
                out += k->ref_index ? " unresolved with an index" : " unresolved";
            } else {
                out += (k->ref_table == p ? " own=" : " elsewhere own=") + std::to_string(k->own_cols[0]) +
                       " ref=" + std::to_string(k->ref_cols[0]) + " key=" + std::to_string(k->ref_index->idx.keys[0]);
            }
            const FkeyCons* f = p ? find_fkey_cons(p, child, name) : nullptr;
            // The test of c keeps two nulls from counting as a match: a record without a child,
            // seen while no child is cached, reads "back elsewhere".
            if (f)
                out += (f->child == c && c ? " back own=" : " back elsewhere own=") + std::to_string(f->own_cols[0]) +
                       " child=" + std::to_string(f->child_cols[0]);
            out += ";";
        }
        return out;
    }
};

// For F1, own=2 is D in C, ref=0 is X in P, and key=0 says that the index chosen is the one over
// X. The parent's record holds the same pair seen from its side: own=0, child=2.
constexpr const char* ATTACHED = "F1 own=2 ref=0 key=0 back own=0 child=2;F2 own=0 ref=1 key=1 back own=1 child=0;";

TEST_F(FkLoadTest, BothLoadOrdersAttachEachKeyByName) {
    ASSERT_NE(load(child), nullptr);
    EXPECT_EQ(records(), "F1 unresolved;F2 unresolved;") << "no parent is cached yet";
    commit();
    // Loading the parent has to complete the records of a child that is already cached; nothing
    // loads the child again.
    ASSERT_NE(load(parent), nullptr);
    EXPECT_EQ(records(), ATTACHED) << "child first";
    commit();
    close(child);
    close(parent);
    ASSERT_NE(load(parent), nullptr);
    commit();
    ASSERT_NE(load(child), nullptr);
    EXPECT_EQ(records(), ATTACHED) << "parent first";
    commit();
    close(child);
    ASSERT_NE(load(child), nullptr);
    EXPECT_EQ(records(), ATTACHED) << "a reloaded child is attached once";
    // Live records left over from the closed child would raise the count: two for the unique keys,
    // two old and two new would make 6.
    EXPECT_EQ(enabled_cons(cached(parent)), 2 + 2) << "two unique-key checks and one live record per key";
}

// A statement on the parent holds its constraint list while the child is
// closed on another thread: what it holds must stay as it was, even when
// the parent's memory is handed out again.
TEST_F(FkLoadTest, AListAStatementHoldsOutlivesTheCloseOfTheOtherTable) {
    ASSERT_NE(load(parent), nullptr);
    ASSERT_NE(load(child), nullptr);
    commit();
    CataTable* p = cached(parent);
    // The view is taken before the close, so it keeps the old list and its length even if the
    // parent gets a new list.
    const ConsView held = table_cons(&p->tab);
    const FkeyCons* f1 = find_fkey_cons(p, child, "F1");
    ASSERT_NE(f1, nullptr);
    close(child);
    // Blocks as large as a record, the held list and a small array are taken from the parent's
    // memory and overwritten. If the close had given back anything the view still uses, some of
    // these blocks could land on it and spoil the text built below.
    for (int i = 0; i < 64; ++i)
        for (size_t n : {sizeof(FkeyCons), held.num * sizeof(Constraint), size_t{8}})
            std::memset(mc_alloc(table_mem(p), static_cast<uint32_t>(n)), 0xEE, n);
    std::string seen;
    for (const Constraint& c : held) {
        if (c.kind == CONS_UNIQUE) seen += "U";
        if (c.kind != CONS_REFERENCED) continue;
        const auto* fc = static_cast<const FkeyCons*>(c.obj);
        seen += std::string(" ") + fc->name + "=" + std::to_string(fc->key_count) + "," + std::to_string(fc->own_cols[0]);
    }
    // Two unique checks come first, then F1 with one column at parent column 0 (X) and F2 with one
    // at column 1 (Y).
    EXPECT_EQ(seen, "UU F1=1,0 F2=1,1");
    EXPECT_EQ(f1->child, nullptr) << "the held record shows its child is gone";
    EXPECT_EQ(enabled_cons(p), 2) << "the parent's current list keeps only its unique-key checks live";
    ASSERT_NE(load(child), nullptr);
    EXPECT_EQ(records(), ATTACHED);
    commit();
}

// Each case closes or drops one side while both are cached; the other
// side must hold nothing of it, and closing the rest must touch no freed
// table (the sanitizer build sees that).
TEST_F(FkLoadTest, ClosingOrDroppingEitherSideLeavesNoPointerToIt) {
    struct Case {
        const char* what;
        std::function<void()> act;
        // The records() text expected after the act; null skips that comparison and leaves only
        // the pointer checks.
        const char* left;
    };
    const Case cases[] = {
        {"close parent", [this] { close(parent); }, "F1 unresolved;F2 unresolved;"},
        {"close child", [this] { close(child); }, "F1 no child record;F2 no child record;"},
        {"drop child",
         [this] {
             drop_table(DB, "C", DROP_CHECK_DEPEND);
             commit();
         },
         "F1 no child record;F2 no child record;"},
        {"drop parent",
         [this] {
             drop_table(DB, "P", DROP_CASCADE);
             commit();
         },
         nullptr},
    };
    for (const Case& c : cases) {
        // An earlier case may have dropped a table, so each case starts from a new pair. The acts
        // read the ids through the fixture when they run and so use the new ones.
        make_tables();
        ASSERT_NE(load(parent), nullptr) << c.what;
        ASSERT_NE(load(child), nullptr) << c.what;
        ASSERT_EQ(records(), ATTACHED) << c.what;
        commit();
        c.act();
        if (c.left) {
            EXPECT_EQ(records(), c.left) << c.what;
        }
        // Walks the raw lists, so disabled entries are checked too. Comparing with cached() covers
        // both outcomes: the pointer must be null once the other table is gone and must be the
        // live table otherwise.
        for (CataTable* t : {cached(child), cached(parent)})
            for (int i = 0; t && i < t->tab.cons_num; ++i) {
                if (t->tab.cons[i].kind == CONS_FKEY) {
                    EXPECT_EQ(static_cast<CheckFKey*>(t->tab.cons[i].obj)->ref_table, cached(parent)) << c.what;
                }
                if (t->tab.cons[i].kind == CONS_REFERENCED) {
                    EXPECT_EQ(static_cast<FkeyCons*>(t->tab.cons[i].obj)->child, cached(child)) << c.what;
                }
            }
        if (cached(child)) close(child);
        if (cached(parent)) close(parent);
        if (std::string(c.what) == "close parent") {
            // The child is loaded first, so it waits unresolved until the parent arrives. The
            // closes below then run parent first, the reverse of the fixture's order.
            ASSERT_NE(load(child), nullptr);
            ASSERT_NE(load(parent), nullptr);
            EXPECT_EQ(records(), ATTACHED) << "a parent loaded again is attached again";
            commit();
            close(parent);
            close(child);
        }
    }
}

TEST_F(FkLoadTest, ATypeMismatchIsRefusedAndWritesNothing) {
    // P is already referred to by C's keys, so the check compares counts before and after instead
    // of expecting zero.
    const int keys_before = rows("SYS_CONSTRAINTS", "REF_TABLE_ID", parent);
    TableDef d;
    d.name = "M";
    d.copies = 1;
    d.cols = {col("A", "CHAR", 8), col("B", "INTEGER")};
    d.fks = {fk("FM", {"A"}, {"X"})};
    try {
        create_table(DB, d);
        ADD_FAILURE() << "created";
    } catch (const RkError&) {
        EXPECT_EQ(curr_thd()->err.row, ERR_FIELD_NOT_COMP);
    }
    // Ends the failed statement's transaction; both checks below read the catalog after this
    // rollback.
    rollback();
    EXPECT_EQ(get_obj_info(DB, SCHEMA, "M").obj_id, 0);
    EXPECT_EQ(rows("SYS_CONSTRAINTS", "REF_TABLE_ID", parent), keys_before);
    // Only the type of A changes, so the second attempt shows that the type alone caused the
    // refusal.
    d.cols[0] = col("A", "INTEGER");
    EXPECT_NE(create_table(DB, d), 0) << "the same key over matching types is taken";
    rollback();
}

}  // namespace
