// Table and index records: the column-list tokenizer, column and index
// lookups under the catalog case rule, KEYS texts turned into items, the
// choice of an index for a column set, and the records' memory.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalog/index/cata_index.h"
#include "catalog/table/cata_table.h"
#include "runtime/setup.h"
#include "test_thd.h"
#include "types/charset/cs_sets.h"
#include "types/type_table.h"
#include "types_once.h"

using namespace zv::catalog;

namespace {

// Builds table and index records straight in memory and reads them back through the tokenizer, the
// lookups and the row layer's view of the same table. The tests take their tables from one parent
// memory context: table() or new_cata_table() makes the columns, then index() parses a KEYS text
// against them and links the result to the table. Column numbers in the expectations are positions
// in the name list given to table(). Case folding is a process-wide switch, so the fixture turns
// it on for each test and puts the old value back.
class CataRecordTest : public ::testing::Test {
protected:
    TestThd thd;
    // A root context owned by the fixture. Tables that a test leaves unfreed are released when the
    // destructor destroys it.
    LinkMem* parent = create_link_mem(nullptr, false);
    // Member initializers run before the constructor body, so this holds the value from before
    // folding is switched on.
    bool fold_saved = g_cata_fold_case;

    CataRecordTest() {
        start_types_once();
        g_cata_fold_case = true;
    }
    ~CataRecordTest() override {
        g_cata_fold_case = fold_saved;
        destroy_mem(as_ctx(parent));
    }

    // A heap table of the named INTEGER columns.
    CataTable* table(const std::vector<const char*>& cols, const char* name = "T") {
        CataTable* t = new_cata_table(as_ctx(parent), name, static_cast<int32_t>(cols.size()));
        // The -1 means no modifier; the two flags make the column neither varying nor NOT NULL.
        for (size_t i = 0; i < cols.size(); ++i)
            set_cata_column(t, static_cast<int32_t>(i), cols[i], type_by_id(TypeID::Integer), -1, false, false);
        return t;
    }
    CataIndex* index(CataTable* t, int32_t id, const char* name, const char* keys, int32_t kind = IDX_BTREE) {
        CataIndex* ci = new_cata_index(t, id, name, kind);
        // The keys are parsed before the index is added, so its items and field count are already
        // filled when the table's index list takes it over.
        parse_index_keys(t, ci, keys);
        add_table_index(t, ci);
        return ci;
    }
};

// Calls the tokenizer until it answers null and keeps that null as a last nullopt, so an expected
// list also shows where scanning stopped. The position is carried from call to call.
std::vector<std::optional<std::string>> tokens(const char* text, int cap = 64) {
    std::vector<std::optional<std::string>> out;
    int pos = 0;
    std::vector<char> buf(static_cast<size_t>(cap));
    // The bound turns a tokenizer that stops advancing into a failed comparison instead of an
    // endless loop.
    for (int guard = 0; guard < 10; ++guard) {
        const char* tok = next_token(text, &pos, buf.data(), cap);
        out.push_back(tok ? std::optional<std::string>(tok) : std::nullopt);
        if (!tok) break;
    }
    return out;
}

}  // namespace

TEST_F(CataRecordTest, ColumnListTokens) {
    using T = std::vector<std::optional<std::string>>;
    // An empty item reads like the end of the text, so "A,,B" yields A and then null, and B is
    // never reached. An opening parenthesis at the start is a token of its own, while a closing
    // one stays attached, as in "B)". Blanks are kept.
    const struct {
        const char* text;
        T expected;
    } cases[] = {
        {"A,B", {"A", "B", std::nullopt}},
        {"\"A\"\"B\",C", {"A\"B", "C", std::nullopt}},
        {"A,,B", {"A", std::nullopt}},
        {"(A,B)", {"(", "A", "B)", std::nullopt}},
        {"\"x,y\"", {"x,y", std::nullopt}},
        {" a b", {" a b", std::nullopt}},
        {"", {std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens(c.text), c.expected) << c.text;
}

TEST_F(CataRecordTest, AnOverlongTokenIsRefusedNamingTheLimit) {
    int pos = 0;
    // Five bytes hold four characters and the terminator, which is why the message must name 4 and
    // not 5.
    char buf[5];
    EXPECT_EQ(raised_row([&] { next_token("ABCDE", &pos, buf, sizeof buf); }), NAME_TOO_LONG);
    EXPECT_NE(std::string(curr_thd()->err.text).find("(4)"), std::string::npos) << curr_thd()->err.text;
    pos = 0;
    EXPECT_STREQ(next_token("ABCD", &pos, buf, sizeof buf), "ABCD") << "exactly the limit fits";
}

TEST_F(CataRecordTest, ColumnLookupFollowsTheCaseRuleAndSkipsDeletedColumns) {
    CataTable* t = table({"ID", "Name", "GONE"});
    // The column is marked in place and keeps its slot, so the numbers of the other columns do not
    // shift.
    const_cast<Field*>(t->tab.fields)[2].deleted = true;
    EXPECT_EQ(get_field_no(t, "name"), 1);
    EXPECT_EQ(get_field_no(t, "GONE"), NO_FIELD) << "a deleted column is not found";
    // The row id and row version are not in the column list and answer fixed negative numbers.
    // They obey the case rule too: with folding off, "rowid" is not found.
    EXPECT_EQ(get_field_no(t, "rowid"), -1);
    EXPECT_EQ(get_field_no(t, "ROWVER"), -2);
    EXPECT_EQ(get_field_no(t, nullptr), NO_FIELD);
    g_cata_fold_case = false;
    EXPECT_EQ(get_field_no(t, "name"), NO_FIELD);
    EXPECT_EQ(get_field_no(t, "Name"), 1);
    EXPECT_EQ(get_field_no(t, "rowid"), NO_FIELD);
}

TEST_F(CataRecordTest, ColumnsTakeTheirTypesStorageWidth) {
    CataTable* t = new_cata_table(as_ctx(parent), "T", 4);
    set_cata_column(t, 0, "I", type_by_id(TypeID::BigInt), -1, false, true);
    set_cata_column(t, 1, "C", type_by_id(TypeID::Char), 10, false, false);
    set_cata_column(t, 2, "V", type_by_id(TypeID::Char), 128, true, false);
    set_cata_column(t, 3, "L", type_by_id(TypeID::Clob), -1, false, false);
    EXPECT_EQ(t->tab.fields[0].store_len, 8);
    EXPECT_TRUE(t->tab.fields[0].not_null);
    EXPECT_EQ(t->tab.fields[1].store_len, 10);
    // A varying CHAR has no fixed storage width, so its declared 128 is not reported here, unlike
    // the 10 of the fixed CHAR above.
    EXPECT_EQ(t->tab.fields[2].store_len, 0);
    EXPECT_STREQ(t->cols[1].type_name, type_by_id(TypeID::Char)->name);
    EXPECT_TRUE(t->cols[3].lob);
    EXPECT_FALSE(t->cols[0].lob);
    EXPECT_EQ(t->cols[0].ts_kind, TS_NONE);
    EXPECT_EQ(raised_row([&] { set_cata_column(t, 0, "X", type_by_id(static_cast<TypeID>(44)), -1, false, false); }),
              ERR_CATA_DAMAGED);
}

TEST_F(CataRecordTest, KeysTextsBecomeColumnItems) {
    CataTable* t = table({"DB_ID", "TABLE_ID", "NAME"});
    CataIndex* ci = index(t, 7, "I1", "DB_ID,\"NAME\"");
    ASSERT_EQ(ci->field_num, 2);
    EXPECT_EQ(ci->items[0].col, 0);
    // An item holds the column's position in the table: NAME is second in the key but column 2 of
    // the table.
    EXPECT_EQ(ci->items[1].col, 2);
    EXPECT_EQ(ci->items[1].type_id, type_num(TypeID::Integer));
    EXPECT_EQ(ci->items[1].cmp, type_by_id(TypeID::Integer)->cmp);
    EXPECT_EQ(ci->item_types[1], static_cast<uint8_t>(TypeID::Integer));
    // The row layer's head and the B-tree description agree with the items.
    ASSERT_EQ(t->tab.index_num, 1);
    EXPECT_EQ(t->tab.indexes[0].key_num, 2);
    EXPECT_EQ(t->tab.indexes[0].keys[1], 2);
    EXPECT_EQ(t->tab.indexes[0].obj, &ci->bt);
    EXPECT_EQ(ci->bt.key_num, 2);
    EXPECT_EQ(ci->bt.partis, ci->lets);
    EXPECT_EQ(ci->lets[0].first_gstore, 0u) << "slots start empty";
    // This lookup answers the position within the key, so NAME gives 1 here although its table
    // column is 2. TABLE_ID is a column of the table but not of the key.
    EXPECT_EQ(get_idx_field_no(ci, "name"), 1);
    EXPECT_EQ(get_idx_field_no(ci, "TABLE_ID"), -1);

    // Expressions and an unclosed quote are refused as unsupported, an unknown name as a missing
    // field, and an empty item between commas as catalog damage.
    const struct {
        const char* keys;
        int row;
    } bad[] = {
        {"DB_ID,NOPE", ERR_FIELD_NO_EXIST},
        {"UPPER(NAME)", ERR_NO_SUPPORT},
        {"DB_ID,SUBSTR(NAME,1,3)", ERR_NO_SUPPORT},
        {"DB_ID,,NAME", ERR_CATA_DAMAGED},
        {"\"NAME", ERR_NO_SUPPORT},
    };
    for (const auto& b : bad) {
        CataIndex* x = new_cata_index(t, 8, "BAD", IDX_BTREE);
        EXPECT_EQ(raised_row([&] { parse_index_keys(t, x, b.keys); }), b.row) << b.keys;
        // This index was never added to the table, so it is freed directly with no removal first.
        free_idx(x);
    }
    CataIndex* rt = index(t, 9, "R", "NAME,DB_ID", IDX_RTREE);
    // An R-tree index keeps just the first listed column, and its item carries type id 0.
    EXPECT_EQ(rt->field_num, 1);
    EXPECT_EQ(rt->items[0].col, 2);
    EXPECT_EQ(rt->items[0].type_id, 0);
}

TEST_F(CataRecordTest, IndexesAreFoundByIdNameAndColumnSet) {
    CataTable* t = table({"C0", "C1", "C2", "C3", "C4", "C5", "C6", "C7"});
    CataIndex* a = index(t, 1, "A", "C5");
    CataIndex* b = index(t, 2, "B", "C2,C5,C7");
    CataIndex* c = index(t, 3, "C", "C5,C2");
    // Leading key columns inside the set {2, 5} count: A (C5) scores 1, B (C2,C5,C7) scores 2
    // before C7 stops it, and C (C5,C2) scores 2. The tie goes to B, added earlier.
    const int set[] = {2, 5};
    EXPECT_EQ(find_index(t, set, 2), b) << "as many leading columns as C, and first";
    const int five[] = {5};
    EXPECT_EQ(find_index(t, five, 1), a);
    // Column 7 occurs in B, but as its third key column; no index starts with it, so none is
    // chosen.
    const int none[] = {7};
    EXPECT_EQ(find_index(t, none, 1), nullptr);
    EXPECT_EQ(find_index(t, set, 0), nullptr);
    EXPECT_EQ(get_index(t, 3), c);
    EXPECT_EQ(get_index(t, "b"), b);
    EXPECT_EQ(get_index(t, 4), nullptr);
    EXPECT_EQ(find_index(t, 2), b);
    // The index is unlinked from the table before it is freed, so the list keeps no pointer to it.
    // C then moves down from slot 2 to slot 1.
    remove_table_index(t, b);
    free_idx(b);
    EXPECT_EQ(get_index(t, 2), nullptr);
    ASSERT_EQ(t->tab.index_num, 2);
    EXPECT_EQ(t->tab.indexes[1].obj, &c->bt);
    EXPECT_EQ(get_index(static_cast<const CataTable*>(nullptr), 1), nullptr);

    // An index-organized table answers its organizing index, which the
    // list does not hold.
    CataTable* iot = table({"K", "V"}, "IOT");
    iot->tab.kind = TAB_IOT;
    CataIndex* org = new_cata_index(iot, 11, "ORG", IDX_BTREE);
    parse_index_keys(iot, org, "K");
    iot->org_index = org;
    EXPECT_EQ(get_index(iot, 11), org);
    EXPECT_EQ(get_index(iot, "ORG"), nullptr);
    EXPECT_EQ(find_index(iot, 11), org);
    // The set {2, 5} names columns this two-column table does not have, yet the organizing index
    // is still the answer: the set is not weighed here.
    EXPECT_EQ(find_index(iot, set, 2), org);
}

TEST_F(CataRecordTest, FreeingATableReleasesItsIndexesAndMemory) {
    // The block count is taken before the table exists, so an equal count after the free shows
    // that the table and both indexes gave back everything they took from the parent.
    const uint64_t before = mem_stats(as_ctx(parent)).blocks;
    CataTable* t = table({"A", "B"});
    index(t, 1, "I", "A,B");
    index(t, 2, "J", "B");
    ASSERT_GT(mem_stats(as_ctx(parent)).blocks, before);
    free_cata_table(t);
    EXPECT_EQ(mem_stats(as_ctx(parent)).blocks, before);
    ZVDBObj* obj = nullptr;
    EXPECT_EQ(table_of_obj(obj), nullptr);
    CataTable* u = table({"A"});
    EXPECT_EQ(table_of_obj(&u->obj), u);
}
