// The system-table dictionary held to its own rules: names, ids, slots and
// column counts as published, unique names and ids, every index, key and
// large-object column naming a column that exists, shared column lists,
// the view texts, and the slot rule.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "catalog/dict/cata_systable.h"
#include "runtime/setup.h"

using namespace zv::catalog;

namespace {

// Name, schema, id and column count of every system table, in dictionary
// order, as the published layout gives them.
struct Published {
    const char* name;
    int schema;
    // Ids are unique with one exception: SYS_GSTORES and SYS_LGSTORES both carry 117, which the
    // first test allows for by name.
    int id;
    int cols;
};
// Row i is compared with sys_tab_defs[i], so position matters as much as content: a table added to
// the dictionary needs its row at the same place here. The 66 rows run through the stored tables
// first (ids 1 to 33, then 51 to 58) and go on with the virtual ones from 101.
const Published published[SYS_TAB_NUM] = {
    {"SYS_DATABASES", 1, 1, 28},      {"SYS_SCHEMAS", 1, 2, 6},           {"SYS_USERS", 1, 3, 22},
    {"SYS_ROLE_MEMBERS", 1, 4, 3},    {"SYS_ACLS", 1, 5, 9},              {"SYS_OBJECTS", 1, 6, 7},
    {"SYS_TABLES", 1, 7, 43},         {"SYS_PARTIS", 1, 8, 7},            {"SYS_SUBPARTIS", 1, 9, 5},
    {"SYS_COLUMNS", 1, 10, 22},       {"SYS_LOBS", 1, 11, 5},             {"SYS_CONSTRAINTS", 1, 12, 14},
    {"SYS_INDEXES", 1, 13, 30},       {"SYS_IDX_PARTIS", 1, 14, 6},       {"SYS_IDX_SUBPARTIS", 1, 15, 5},
    {"SYS_VIEWS", 1, 16, 12},         {"SYS_SEQUENCES", 1, 17, 17},       {"SYS_PROCEDURES", 1, 18, 13},
    {"SYS_PACKAGES", 1, 19, 14},      {"SYS_TRIGGERS", 1, 20, 18},        {"SYS_DOMAINS", 1, 21, 15},
    {"SYS_TYPES", 1, 22, 18},         {"SYS_JOBS", 1, 23, 20},            {"SYS_SNAPSHOTS", 1, 24, 13},
    {"SYS_SNAPSHOT_SOURCES", 1, 25, 8}, {"SYS_MVIEW_LOGS", 1, 26, 8},     {"SYS_SYNONYMS", 1, 27, 10},
    {"SYS_DEPENDS", 1, 28, 5},        {"SYS_DBLINKS", 1, 29, 11},         {"SYS_RECYCLER", 1, 30, 3},
    {"SYS_REPLICATIONS", 1, 31, 8},   {"SYS_TAB_REPLI_INFOS", 1, 32, 6},  {"SYS_VIEW_COLUMNS", 1, 33, 8},
    {"SYS_POLICIES", 2, 51, 4},       {"SYS_LEVELS", 2, 52, 5},           {"SYS_CATEGORIES", 2, 53, 5},
    {"SYS_TABLE_POLICIES", 2, 54, 5}, {"SYS_USER_POLICIES", 2, 55, 5},    {"SYS_AUDIT_DEFS", 3, 56, 5},
    {"SYS_AUDIT_RULES", 3, 57, 13},   {"SYS_AUDIT_RESULTS", 3, 58, 13},   {"DUAL", 1, 101, 1},
    {"SYS_SYSTEM_VIEWS", 1, 102, 12}, {"SYS_TRACE_INFO", 1, 103, 7},      {"SYS_ERR_DEFS", 1, 104, 4},
    {"SYS_SYSTEM_TABLES", 1, 105, 43}, {"SYS_SESSIONS", 1, 106, 14},      {"SYS_THD_STATUS", 1, 107, 9},
    {"SYS_DATATYPES", 1, 108, 4},     {"SYS_OPERATORS", 1, 109, 5},       {"SYS_METHODS", 1, 110, 5},
    {"SYS_VARS", 1, 111, 5},          {"SYS_CHARSETS", 1, 112, 5},        {"SYS_ERROR_LOG", 1, 113, 9},
    {"SYS_EVENT_LOG", 1, 114, 5},     {"SYS_CTL_VARS", 1, 115, 9},        {"SYS_CLUSTERS", 1, 116, 9},
    {"SYS_GSTORES", 1, 117, 13},      {"SYS_LGSTORES", 1, 117, 13},       {"SYS_STORES", 1, 118, 22},
    {"SYS_FREE_STORES", 1, 119, 22},  {"SYS_DROPED_STORES", 1, 120, 22},  {"SYS_DELAY_STORES", 1, 121, 22},
    {"SYS_GLOCKS", 1, 122, 3},        {"SYS_LOCKS", 1, 123, 6},           {"SYS_TRANS", 1, 124, 6},
};

// An unknown name is recorded as a failure, and entry 0 is returned so that the caller still gets
// a valid reference and the test runs on. EXPECT is used because the ASSERT macros only work in
// functions returning void.
const SysTabDef& tab(const char* name) {
    int i = find_sys_tab_def(name);
    EXPECT_GE(i, 0) << name;
    return sys_tab_defs[i < 0 ? 0 : i];
}

// Null and empty names fail, so a passing name has at least one character. The casts to unsigned
// char are needed because isupper and isdigit are undefined for negative char values.
bool upper_name(const char* s) {
    if (!s || !*s) return false;
    for (; *s; ++s)
        if (!(std::isupper(static_cast<unsigned char>(*s)) || std::isdigit(static_cast<unsigned char>(*s)) || *s == '_'))
            return false;
    return true;
}

// Sets the global case rule for one scope. The member initialiser of saved runs before the
// constructor body, so it holds the old value, and the destructor puts that back even when an
// ASSERT leaves the test early.
struct FoldCase {
    bool saved = g_cata_fold_case;
    explicit FoldCase(bool on) { g_cata_fold_case = on; }
    ~FoldCase() { g_cata_fold_case = saved; }
};

}  // namespace

TEST(SysDict, TablesAreThePublishedOnesInOrder) {
    std::set<std::string> names;
    std::set<int> ids;
    for (int i = 0; i < SYS_TAB_NUM; ++i) {
        const SysTabDef& t = sys_tab_defs[i];
        const Published& p = published[i];
        EXPECT_STREQ(t.name, p.name) << i;
        EXPECT_EQ(t.schema_id, p.schema) << t.name;
        EXPECT_EQ(t.id, p.id) << t.name;
        EXPECT_EQ(t.col_num, p.cols) << t.name;
        EXPECT_TRUE(upper_name(t.name)) << t.name;
        // insert() returns false in second when the value is already in the set, which is how
        // duplicates are found here and in the tests below.
        EXPECT_TRUE(names.insert(t.name).second) << "two tables named " << t.name;
        // SYS_LGSTORES shows the same store records as SYS_GSTORES, under its id.
        if (std::strcmp(t.name, "SYS_LGSTORES") != 0) {
            EXPECT_TRUE(ids.insert(t.id).second) << "id " << t.id;
        }
        // Stored tables use their id as slot, and virtual ones count downwards from -1: at i ==
        // SYS_STORED_NUM the value is -(0 + 1) = -1, the next table gets -2. A positive slot
        // therefore marks a stored table, which the slot rule test relies on.
        if (i < SYS_STORED_NUM)
            EXPECT_EQ(t.slot, t.id) << t.name << ": a stored table's slot is its id";
        else
            EXPECT_EQ(t.slot, -(i - SYS_STORED_NUM + 1)) << t.name;
    }
    // The id of SYS_LGSTORES was kept out of the set above, so its equality with SYS_GSTORES has
    // to be checked on its own.
    EXPECT_EQ(tab("SYS_LGSTORES").id, tab("SYS_GSTORES").id);
}

TEST(SysDict, ColumnsAreWellFormed) {
    const std::set<std::string> types{"INTEGER", "BIGINT", "BOOLEAN", "DOUBLE", "DATETIME",
                                      "TIME",    "CHAR",   "VARCHAR", "BINARY", "CLOB"};
    std::set<std::string> lob_flagged, ts_flagged;
    for (int i = 0; i < SYS_TAB_NUM; ++i) {
        const SysTabDef& t = sys_tab_defs[i];
        // ASSERT, since the loop below reads through this pointer.
        ASSERT_NE(t.cols, nullptr) << t.name;
        std::set<std::string> cols;
        for (int c = 0; c < t.col_num; ++c) {
            const SysColDef& col = t.cols[c];
            EXPECT_TRUE(upper_name(col.name)) << t.name << " column " << c;
            EXPECT_TRUE(cols.insert(col.name).second) << t.name << " has two columns " << col.name;
            EXPECT_TRUE(types.count(col.type)) << t.name << "." << col.name << ": " << col.type;
            // -1 or a positive length is accepted; 0 and other negative values are not.
            EXPECT_TRUE(col.len == -1 || col.len > 0) << t.name << "." << col.name;
            // Masking off the two known flags must leave nothing, so a stray bit fails even if it
            // is set together with a valid one.
            EXPECT_EQ(col.flags & ~(SYS_COL_LOB | SYS_COL_TS_I), 0) << t.name << "." << col.name;
            const std::string full = std::string(t.name) + "." + col.name;
            if (i < SYS_STORED_NUM && (col.flags & SYS_COL_LOB)) lob_flagged.insert(full);
            if (i < SYS_STORED_NUM && (col.flags & SYS_COL_TS_I)) ts_flagged.insert(full);
            // Virtual tables that reuse the column list of SYS_TABLES or SYS_VIEWS are recognised
            // by the list pointer and left out, because the flags in those lists belong to the
            // stored table.
            if (i >= SYS_STORED_NUM && t.cols != tab("SYS_TABLES").cols && t.cols != tab("SYS_VIEWS").cols) {
                EXPECT_EQ(col.flags, 0) << full << ": virtual columns carry no flags";
            }
        }
        // Every stored table's rows belong to a database, but the sources of
        // snapshots.
        if (i < SYS_STORED_NUM && std::strcmp(t.name, "SYS_SNAPSHOT_SOURCES") != 0) {
            EXPECT_STREQ(t.cols[0].name, "DB_ID") << t.name;
            EXPECT_STREQ(t.cols[0].type, "INTEGER") << t.name;
        }
    }
    // Confirms that the exception made above is real: sys_col_no gives -1 for a column the table
    // does not have.
    EXPECT_EQ(sys_col_no(tab("SYS_SNAPSHOT_SOURCES"), "DB_ID"), -1);
    // The whole sets are compared, so a flag that was added fails as surely as one that was lost.
    // A new flagged column of a stored table must be entered here or in the set below.
    EXPECT_EQ(lob_flagged, (std::set<std::string>{"SYS_USERS.PASSWORD", "SYS_COLUMNS.COL_HISTORY",
                                                  "SYS_DBLINKS.PASSWORD"}));
    EXPECT_EQ(ts_flagged, (std::set<std::string>{"SYS_PROCEDURES.DEFINE", "SYS_PACKAGES.SPEC", "SYS_PACKAGES.BODY",
                                                 "SYS_TYPES.SPEC", "SYS_TYPES.BODY"}));
    EXPECT_EQ(tab("SYS_TRACE_INFO").cols[sys_col_no(tab("SYS_TRACE_INFO"), "INFO_TEXT")].len, 60000);
}

TEST(SysDict, TablesShowingTheSameColumnsShareOneList) {
    const char* const pairs[][2] = {{"SYS_SYSTEM_TABLES", "SYS_TABLES"},  {"SYS_SYSTEM_VIEWS", "SYS_VIEWS"},
                                    {"SYS_LGSTORES", "SYS_GSTORES"},      {"SYS_FREE_STORES", "SYS_STORES"},
                                    {"SYS_DROPED_STORES", "SYS_STORES"}, {"SYS_DELAY_STORES", "SYS_STORES"}};
    // Compares the pointers, not the contents: two equal copies of a list would fail.
    for (const auto& p : pairs) EXPECT_EQ(tab(p[0]).cols, tab(p[1]).cols) << p[0];
    std::set<const SysColDef*> lists;
    for (const SysTabDef& t : sys_tab_defs) lists.insert(t.cols);
    // Makes sure that no other tables share a list: 66 tables less the 6 pairs leave 60 distinct
    // pointers. Further sharing would lower the number, a separate copy would raise it.
    EXPECT_EQ(lists.size(), static_cast<size_t>(SYS_TAB_NUM) - std::size(pairs));
}

TEST(SysDict, IndexesNameStoredTablesAndTheirColumns) {
    std::set<std::string> names;
    for (int i = 0; i < SYS_IDX_NUM; ++i) {
        const SysIdxDef& d = idx_attrs[i];
        EXPECT_TRUE(names.insert(d.name).second) << d.name;
        // Ids and slots both follow the position, so the first index has id 150 and slot 61, the
        // second 151 and 62. Inserting an index in the middle renumbers those after it.
        EXPECT_EQ(d.id, 150 + i) << d.name;
        EXPECT_EQ(d.slot, 61 + i) << d.name;
        EXPECT_GE(d.seed, 1) << d.name;
        EXPECT_LE(d.seed, SYS_LAST_TAB_SLOT) << d.name;
        const int pos = find_sys_tab_def(d.table);
        // Both position checks are ASSERTs because pos is used as a subscript in the key loop.
        ASSERT_GE(pos, 0) << d.name;
        ASSERT_LT(pos, SYS_STORED_NUM) << d.name << " indexes a virtual table";
        // Key text: exactly key_num names, separated by commas, no blanks.
        std::string keys = d.keys, key;
        int n = 0;
        // Runs one step past the last character so that the final key, which has no comma after
        // it, is looked up too. For a text of the form A,B a key is completed at the comma and
        // again at the end, giving n = 2.
        for (size_t at = 0; at <= keys.size(); ++at) {
            if (at < keys.size() && keys[at] != ',') {
                key += keys[at];
                continue;
            }
            EXPECT_GE(sys_col_no(sys_tab_defs[pos], key.c_str()), 0) << d.name << ": no column " << key;
            if (n == 0) {
                EXPECT_EQ(key, "DB_ID") << d.name;
            }
            ++n;
            key.clear();
        }
        // The count found in the text must match the declared one, and the next check fixes that
        // at two for every index: DB_ID and one more column.
        EXPECT_EQ(n, d.key_num) << d.name;
        EXPECT_EQ(d.key_num, 2) << d.name;
        EXPECT_EQ(keys.find(' '), std::string::npos) << d.name;
    }
    for (const SysIdxDef& d : idx_attrs)
        EXPECT_TRUE(std::strcmp(d.name, "IDX_IDX") == 0 || std::strcmp(d.name, "MVLOG_IDX") == 0 ||
                    d.seed == tab(d.table).id)
            << d.name << ": the master seed is the table's id but for two published exceptions";
}

TEST(SysDict, LargeObjectColumnsAreClobsOfStoredTables) {
    std::set<int> slots;
    for (const SysLobDef& l : sys_lob_defs) {
        const int pos = find_sys_tab_def(l.table);
        ASSERT_GE(pos, 0) << l.table;
        ASSERT_LT(pos, SYS_STORED_NUM) << l.table;
        const int col = sys_col_no(sys_tab_defs[pos], l.column);
        ASSERT_GE(col, 0) << l.table << "." << l.column;
        EXPECT_STREQ(sys_tab_defs[pos].cols[col].type, "CLOB") << l.table << "." << l.column;
        EXPECT_GE(l.slot, SYS_FIRST_LOB_SLOT);
        EXPECT_LE(l.slot, SYS_LAST_LOB_SLOT);
        // Two large-object columns must not share a slot, as the slot decides the store.
        EXPECT_TRUE(slots.insert(l.slot).second) << l.slot;
    }
    // Every CLOB column of a stored table has its store.
    int clobs = 0;
    // Counts in the other direction, from the columns to the list. Each comparison adds 0 or 1, so
    // a CLOB column added to a stored table without an entry in sys_lob_defs makes the totals
    // differ.
    for (int i = 0; i < SYS_STORED_NUM; ++i)
        for (int c = 0; c < sys_tab_defs[i].col_num; ++c) clobs += std::strcmp(sys_tab_defs[i].cols[c].type, "CLOB") == 0;
    EXPECT_EQ(clobs, SYS_LOB_NUM);
}

TEST(SysDict, ViewTextsCreateTheirViews) {
    std::set<std::string> names;
    for (const SysViewDef& v : sys_view_defs) {
        EXPECT_TRUE(names.insert(v.name).second) << v.name;
        const std::string head = std::string("CREATE VIEW ") + v.name + " AS SELECT ";
        const std::string text = v.text;
        // rfind with position 0 can only match at the very start, so this is a prefix test that
        // does not search the rest of the text.
        EXPECT_EQ(text.rfind(head, 0), 0u) << text;
        EXPECT_EQ(text.back(), ';') << v.name;
        // The first semicolon must also be the last character, so each text holds exactly one
        // statement.
        EXPECT_EQ(text.find(';'), text.size() - 1) << v.name;
    }
    EXPECT_STREQ(sys_view_defs[0].text, "CREATE VIEW SV_DATABASES AS SELECT * FROM SYS_DATABASES;");
    EXPECT_STREQ(sys_view_defs[9].text,
                 "CREATE VIEW SV_TABLES AS SELECT * FROM SYS_TABLES WHERE CHECK_AUTH(ID,SCHEMA_ID,USER_ID,'TAB','*');");
    EXPECT_STREQ(sys_view_defs[22].text,
                 "CREATE VIEW SV_SYS_SEQUENCES AS SELECT * FROM SYS_SEQUENCES WHERE NAME LIKE '$%' AND "
                 "CHECK_AUTH(ID,SCHEMA_ID,USER_ID,'SEQ','*');");
    // Positions are fixed as well as texts; this view carries a SYS_ name among those that begin
    // with SV_.
    EXPECT_STREQ(sys_view_defs[10].name, "SYS_COLUMNS");
    EXPECT_STREQ(sys_view_defs[44].name, "SV_COL_COMMENTS");
}

TEST(SysDict, SlotRuleGivesEverySlotItsOwnStore) {
    // One master group: slot n lies in store n + 1.
    EXPECT_EQ(sys_gstore_no(tab("SYS_TABLES").slot, tab("SYS_TABLES").id, 1), 8u);
    // With one group the seed makes no difference to the result: slot 41 gives store 42 here, and
    // the first index, slot 61, gives 62 below.
    EXPECT_EQ(sys_gstore_no(41, tab("SYS_PROCEDURES").id, 1), 42u);
    EXPECT_EQ(sys_gstore_no(idx_attrs[0].slot, tab("SYS_TABLES").id, 1), 62u);
    EXPECT_EQ(sys_gstore_no(tab("SYS_AUDIT_RESULTS").slot, 58, 1), 59u);
    SysSlot slots[SYS_SLOT_NUM];
    // The caller provides the array, which must have room for SYS_SLOT_NUM entries.
    list_sys_slots(slots);
    std::set<uint32_t> stores;
    for (int k = 0; k < SYS_SLOT_NUM; ++k) {
        // The list has no gaps: numbers that are no published table's id, such as 34 to 40, must
        // appear in it too.
        EXPECT_EQ(slots[k].slot, k + 1) << "slots are listed in creation order";
        EXPECT_EQ(slots[k].type, k + 1 >= 41 && k + 1 <= 50 ? 2 : 0) << slots[k].slot;
        const uint32_t g = sys_gstore_no(slots[k].slot, slots[k].seed, 1);
        // Slot k + 1 lies one store higher, hence k + 2; slot 1 goes to store 2 and store 1 stays
        // unused.
        EXPECT_EQ(g, static_cast<uint32_t>(k + 2));
        stores.insert(g);
    }
    EXPECT_EQ(stores.size(), static_cast<size_t>(SYS_SLOT_NUM));
    // With several groups the store lies with the master group of its object.
    for (uint32_t m : {2u, 3u, 5u})
        for (const SysTabDef& t : sys_tab_defs)
            if (t.slot > 0) {
                const uint32_t g = sys_gstore_no(t.slot, t.id, m);
                // Worked for SYS_TABLES, id 7, with m = 3: (7 - 1) % 3 = 0, so its store must be
                // one of 4, 7, 10 and so on. Store 1 has the same remainder but is ruled out by
                // the next check.
                EXPECT_EQ((g - 1) % m, static_cast<uint32_t>(t.id - 1) % m) << t.name << " m=" << m;
                EXPECT_GT(g, m) << "the numbers 1 to m are never handed out";
            }
}

TEST(SysDict, LookUpsFollowTheCatalogCaseRule) {
    {
        // Lives in its own block so that the old rule is back before the exact-case guard below
        // saves it.
        FoldCase fold(true);
        EXPECT_EQ(find_sys_tab_def("sys_users"), 2);
        // Room for every index there is, so the result fits whichever table is asked for.
        const SysIdxDef* out[SYS_IDX_NUM];
        ASSERT_EQ(get_sys_idx_defs("Sys_Users", out), 2);
        EXPECT_STREQ(out[0]->name, "USER_IDX");
        EXPECT_STREQ(out[1]->name, "ALIAS_IDX");
        // A known table without indexes gives 0, the same answer as a null name, so 0 does not
        // tell whether the table exists.
        EXPECT_EQ(get_sys_idx_defs("SYS_OBJECTS", out), 0);
        EXPECT_EQ(get_sys_idx_defs(nullptr, out), 0);
        EXPECT_EQ(find_sys_tab_def("NO_SUCH_TABLE"), -1);
        EXPECT_EQ(find_sys_tab_def(nullptr), -1);
    }
    FoldCase exact(false);
    EXPECT_EQ(find_sys_tab_def("sys_users"), -1);
    EXPECT_EQ(find_sys_tab_def("SYS_USERS"), 2);
    const SysIdxDef* out[SYS_IDX_NUM];
    EXPECT_EQ(get_sys_idx_defs("sys_users", out), 0);
}
