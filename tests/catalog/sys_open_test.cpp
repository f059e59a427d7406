// Opening the system tables over the stores of a new system database: every
// dictionary row becomes a table of its kind, stored tables over the store
// of their slot with their built-in indexes and large-object stores,
// virtual ones with their rows maker or log file, and look-ups by name
// follow the catalog case rule and the schema asked for.
#include <cstring>

#include "access/btree/btidx.h"
#include "access/gstore_util.h"
#include "access/table/table.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/index/cata_index.h"
#include "types/charset/cs_sets.h"
#include "exec/eval/node.h"
#include "exec/exec_scan.h"
#include "exec/scan/tid_scan.h"
#include "runtime/setup.h"
#include "types/type_table.h"
#include "types_once.h"

using namespace zv::catalog;

namespace {

// GoogleTest builds a new fixture for each test, so the catalog cache and the system stores are
// set up again every time, while the types start once per process. Opening the tables needs all
// three, so the tests call open_system_tables themselves afterwards. The store count is checked
// with EXPECT because fatal assertions cannot be used in a constructor.
struct SysOpenTest : GStoreTest {
    SysOpenTest() {
        start_types_once();
        init_catalog_cache();
        EXPECT_EQ(init_sys_table_gstores(), SYS_SLOT_NUM);
    }
};

// Schema 0 asks for the name in whatever schema holds it. A missing table is reported by name
// here, and the null is still returned.
const Table* table(const char* name) {
    const Table* t = get_sys_table(0, name);
    EXPECT_NE(t, nullptr) << name;
    return t;
}

// The position in the dictionary is also the index into sys_tables and the argument of
// get_sys_vtable, so one number leads to all three.
int pos_of(const char* name) { return find_sys_tab_def(name); }

// Scans the virtual table at pos as the executor does, with the given
// INTEGER columns as targets: their values, INT32_MIN for NULL.
std::vector<std::vector<int32_t>> scan(int pos, std::vector<int32_t> cols) {
    const Table* t = sys_tables[pos];
    // Opens the count of run-time state that plan nodes ask for as they are built. The targets and
    // the scan must be created before end_plan_state, which gives the size of the buffer and puts
    // the saved count back.
    const uint32_t saved = start_plan_state();
    auto** targets = static_cast<Eval**>(mc_alloc0(curr_mem(), static_cast<uint32_t>(cols.size() * sizeof(Eval*))));
    for (size_t i = 0; i < cols.size(); ++i) targets[i] = make_field_val(curr_mem(), t, cols[i], 0, 0);
    Scan* root = new_scan<VTScan>(curr_mem(), get_sys_vtable(pos), targets, static_cast<int32_t>(cols.size()), nullptr);
    // The plan keeps its run-time data in this zeroed buffer, so the same buffer has to be passed
    // to every call from init to clean.
    std::vector<char> state(end_plan_state(saved), 0);
    std::vector<std::vector<int32_t>> out;
    root->init(state.data());
    // A scan that does not begin has no rows and is not stopped, but clean still runs because init
    // did.
    if (root->begin(state.data())) {
        while (root->next(state.data())) {
            std::vector<int32_t> row;
            // Cells follow the order of the requested targets, not that of the table's columns.
            // They are copied out before the next row is fetched.
            const ZVVar* cells = root->head(state.data())->cells;
            for (size_t i = 0; i < cols.size(); ++i)
                row.push_back(var_is_null(&cells[i]) ? INT32_MIN : var_get<int32_t>(&cells[i]));
            out.push_back(row);
        }
        root->stop(state.data());
    }
    root->clean(state.data());
    return out;
}

}  // namespace

TEST_F(SysOpenTest, EveryDictionaryRowBecomesATableOfItsKind) {
    testing::internal::CaptureStdout();
    open_system_tables();
    // The whole output is compared, so any extra message printed while opening fails the test too.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Open all system tables...ok\r\n");
    for (int i = 0; i < SYS_TAB_NUM; ++i) {
        const SysTabDef& d = sys_tab_defs[i];
        const Table* t = sys_tables[i];
        ASSERT_NE(t, nullptr) << d.name;
        EXPECT_STREQ(t->name, d.name);
        EXPECT_EQ(t->id, static_cast<uint32_t>(d.id));
        EXPECT_EQ(t->db_id, 1u);
        EXPECT_EQ(t->acl_mask, 15u);
        EXPECT_EQ(t->field_num, d.col_num);
        // A positive slot marks a stored table. The others are virtual or file tables and are
        // checked by example further down.
        if (d.slot > 0) {
            EXPECT_EQ(t->kind, TAB_HEAP) << d.name;
            ASSERT_NE(t->first_gstores, nullptr);
            // Slot n reads store n + 1, so a table in slot 5 would start at store 6.
            EXPECT_EQ(t->first_gstores[0], static_cast<uint32_t>(d.slot) + 1) << d.name;
            EXPECT_EQ(t->parti_num, 1);
            EXPECT_EQ(get_sys_vtable(i), nullptr);
        }
    }
    // Columns: types resolved once per shared list.
    const Table* tabs = table("SYS_TABLES");
    // These compare pointers: tables with the same column list share one field array, so a change
    // to a field of one shows in the other.
    EXPECT_EQ(table("SYS_SYSTEM_TABLES")->fields, tabs->fields);
    EXPECT_EQ(table("SYS_LGSTORES")->fields, table("SYS_GSTORES")->fields);
    const Field& name = tabs->fields[4];
    EXPECT_STREQ(name.name, "TABLE_NAME");
    EXPECT_EQ(name.type_id, type_num(TypeID::Char));
    EXPECT_TRUE(name.varying);
    EXPECT_EQ(name.decl_len, 128);
    // A varying column has no fixed width and stores 0 here, with its limit in decl_len. A fixed
    // one stores its size in bytes, such as 4 for INTEGER.
    EXPECT_EQ(name.store_len, 0);
    EXPECT_EQ(tabs->fields[3].type_id, type_num(TypeID::Integer));
    EXPECT_EQ(tabs->fields[3].store_len, 4);
    const Field& ts = table("SYS_COLUMNS")->fields[10];
    EXPECT_STREQ(ts.name, "TIMESTAMP_T");
    EXPECT_FALSE(ts.varying);
    EXPECT_EQ(ts.store_len, 1);
    EXPECT_EQ(table("SYS_TABLES")->fields[41].type_id, type_num(TypeID::DateTime));
    // Built-in indexes, key columns by number, let lists on their stores.
    const Table* users = table("SYS_USERS");
    // Stops here on a wrong count, because the lines below read both entries.
    ASSERT_EQ(users->index_num, 2);
    // Keys are column positions counted from 0: DB_ID is 0, USER_NAME is 2 and ALIAS is 11.
    EXPECT_EQ(users->indexes[0].keys[0], 0);
    EXPECT_EQ(users->indexes[0].keys[1], 2) << "USER_IDX on DB_ID, USER_NAME";
    EXPECT_EQ(users->indexes[1].keys[1], 11) << "ALIAS_IDX on DB_ID, ALIAS";
    // The row layer holds its index as an untyped pointer, so the cast relies on built-in indexes
    // being B-trees.
    auto* bt = static_cast<const BtIndex*>(users->indexes[1].obj);
    EXPECT_EQ(bt->index_id, 155u);
    EXPECT_EQ(bt->partis[0].first_gstore, 67u) << "slot 66 with one master group";
    EXPECT_EQ(bt->key_types[1], type_num(TypeID::Char));
    EXPECT_EQ(table("SYS_OBJECTS")->index_num, 0);
    EXPECT_EQ(static_cast<const BtIndex*>(tabs->indexes[0].obj)->partis[0].first_gstore, 62u);
    // Large-object stores of the CLOB columns.
    const Table* packs = table("SYS_PACKAGES");
    ASSERT_EQ(packs->lob_num, 2);
    EXPECT_EQ(packs->lobs[0].col, 6);
    // Each CLOB column has a store of its own: column 6 uses 43 and column 7 uses 44.
    EXPECT_EQ(packs->lobs[0].gstores[0], 43u);
    EXPECT_EQ(packs->lobs[1].col, 7);
    EXPECT_EQ(packs->lobs[1].gstores[0], 44u);
    EXPECT_EQ(table("SYS_USERS")->lob_num, 0);
    // Virtual tables: a rows maker, or a log file.
    const int dual = pos_of("DUAL");
    EXPECT_EQ(sys_tables[dual]->kind, 3) << "the virtual table kind";
    ASSERT_NE(get_sys_vtable(dual), nullptr);
    EXPECT_EQ(get_sys_vtable(dual)->id, 101u);
    // The rows are made in a context of their own, so destroying it frees the whole list. Nothing
    // may read the rows after that.
    MemCtx* ctx = as_ctx(create_link_mem(curr_mem(), false));
    TmpRow* rows = get_sys_vtable(dual)->make_rows(ctx, get_sys_vtable(dual));
    // The list is circular and its head carries no row. A head that points to itself would mean
    // empty; here one step leaves the head and the second returns to it.
    EXPECT_NE(rows->next, rows);
    EXPECT_EQ(rows->next->next, rows) << "one row";
    destroy_mem(ctx);
    const Table* errors = table("SYS_ERROR_LOG");
    EXPECT_EQ(errors->kind, TAB_FILE);
    EXPECT_EQ(errors->file_kind, FILE_TEXT);
    EXPECT_STREQ(errors->file_path, "./ZVLOG/ERROR.LOG");
    EXPECT_EQ(table("SYS_TRACE_INFO")->file_kind, FILE_ROW);
    // A file table has no store slot either, but it is read from its file and so has no rows
    // maker.
    EXPECT_EQ(get_sys_vtable(pos_of("SYS_ERROR_LOG")), nullptr);
}

TEST_F(SysOpenTest, LookUpsFollowTheCaseRuleAndTheSchema) {
    testing::internal::CaptureStdout();
    open_system_tables();
    testing::internal::GetCapturedStdout();
    // The case rule is a process-wide flag, so it is put back after the two look-ups that change
    // it. The checks in between do not return early, which would leave it changed for later tests.
    const bool saved = g_cata_fold_case;
    g_cata_fold_case = true;
    EXPECT_EQ(get_sys_table(0, "sys_users"), sys_tables[2]);
    g_cata_fold_case = false;
    EXPECT_EQ(get_sys_table(0, "sys_users"), nullptr);
    g_cata_fold_case = saved;
    // A schema other than 0 restricts the search to that schema, even when the name exists
    // elsewhere.
    EXPECT_EQ(get_sys_table(2, "SYS_USERS"), nullptr) << "SYS_USERS is in schema 1";
    EXPECT_EQ(get_sys_table(2, "SYS_LEVELS"), sys_tables[34]);
    EXPECT_EQ(get_sys_table(3, "SYS_AUDIT_RESULTS"), sys_tables[40]);
    EXPECT_EQ(get_sys_table(0, "NO_SUCH_TABLE"), nullptr);
    EXPECT_EQ(get_sys_table(0, nullptr), nullptr);
    // SYS_LGSTORES shares its id with SYS_GSTORES, yet is found by name.
    EXPECT_EQ(get_sys_table(0, "SYS_LGSTORES"), sys_tables[58]);
}

TEST_F(SysOpenTest, ScansOfDualAndSystemTablesGiveTheirRows) {
    testing::internal::CaptureStdout();
    open_system_tables();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(scan(pos_of("DUAL"), {0}), (std::vector<std::vector<int32_t>>{{1}}));
    const SysTabDef& shown = sys_tab_defs[pos_of("SYS_SYSTEM_TABLES")];
    // Column numbers are looked up by name, so the test still holds if the columns of this table
    // move.
    auto rows = scan(pos_of("SYS_SYSTEM_TABLES"), {sys_col_no(shown, "TABLE_ID"), sys_col_no(shown, "GSTO_NO")});
    // Row i describes dictionary entry i, and the loop below reads rows by that index, so a wrong
    // count has to stop the test.
    ASSERT_EQ(rows.size(), static_cast<size_t>(SYS_TAB_NUM));
    for (int i = 0; i < SYS_TAB_NUM; ++i) {
        EXPECT_EQ(rows[i][0], sys_tab_defs[i].id);
        // The store the opened table reads is the one the row shows.
        EXPECT_EQ(rows[i][1], sys_tab_defs[i].slot > 0 ? static_cast<int32_t>(sys_tables[i]->first_gstores[0]) : INT32_MIN)
            << sys_tab_defs[i].name;
    }
    EXPECT_TRUE(scan(pos_of("SYS_SESSIONS"), {0}).empty()) << "its source is not bound yet";
}

TEST_F(SysOpenTest, EverySystemTableIsACachedCatalogRecord) {
    testing::internal::CaptureStdout();
    open_system_tables();
    testing::internal::GetCapturedStdout();
    for (int i = 0; i < SYS_TAB_NUM; ++i) {
        const SysTabDef& d = sys_tab_defs[i];
        ZVDBObj* by_name = cache_get_obj(1, d.schema_id, d.name);
        ASSERT_NE(by_name, nullptr) << d.name;
        CataTable* t = table_of_obj(by_name);
        ASSERT_NE(t, nullptr) << d.name;
        // The opened table is a member inside the cached record, not a copy. That is why
        // cata_table can lead from an entry of sys_tables back to its record.
        EXPECT_EQ(&t->tab, sys_tables[i]) << d.name;
        EXPECT_EQ(by_name->obj_id, d.id);
        EXPECT_EQ(by_name->db_id, 1);
        EXPECT_EQ(by_name->schema_id, d.schema_id);
        EXPECT_EQ(by_name->owner_id, d.schema_id);
        EXPECT_TRUE(by_name->is_sys);
        EXPECT_TRUE(t->is_sys);
        EXPECT_EQ(t->charset_no, static_cast<int32_t>(CS_ID_UTF8));
        EXPECT_EQ(t->row_num, 1000);
        // This compares addresses, not characters: the record points at the dictionary's name, so
        // that text must live as long as the record.
        EXPECT_EQ(t->tab.name, d.name) << "the dictionary's text itself";
        // Looking up the last column by name shows that the list was taken over in full and in
        // order.
        EXPECT_EQ(get_field_no(t, d.cols[d.col_num - 1].name), d.col_num - 1) << d.name;
        // SYS_LGSTORES has the same id as SYS_GSTORES, so a look-up by that id gives the other
        // table and this check would fail for it.
        if (std::strcmp(d.name, "SYS_LGSTORES") != 0) {
            EXPECT_EQ(cache_get_obj(1, d.id), by_name) << d.name;
        }
        EXPECT_EQ(cache_get_obj(2, d.schema_id, d.name), nullptr) << "database 1 only";
    }
    // The id SYS_LGSTORES shares stays with SYS_GSTORES, registered first.
    EXPECT_EQ(table_of_obj(cache_get_obj(1, 117)), cata_table(sys_tables[pos_of("SYS_GSTORES")]));
    // Built-in indexes are catalog index records the table lists.
    CataTable* users = cata_table(sys_tables[pos_of("SYS_USERS")]);
    ASSERT_EQ(users->index_count, 2);
    CataIndex* alias = get_index(users, "ALIAS_IDX");
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->index_id, 155);
    EXPECT_EQ(alias->table, users);
    EXPECT_EQ(alias->field_num, 2);
    EXPECT_EQ(alias->items[1].col, get_field_no(users, "ALIAS"));
    EXPECT_EQ(alias->bt.partis[0].first_gstore, 67u);
    // The row layer points into the catalog's index record, so that record must stay where it is
    // while the table lists it.
    EXPECT_EQ(users->tab.indexes[1].obj, &alias->bt) << "the row layer's heads follow the list";
    // Finds an index by its key columns in order. DB_ID followed by USER_NAME has to give index
    // 153 and not ALIAS_IDX, which starts with the same column.
    const int by_cols[] = {0, get_field_no(users, "USER_NAME")};
    EXPECT_EQ(find_index(users, by_cols, 2), get_index(users, 153));
    // The log tables are file tables with their text format.
    auto* log = static_cast<FileTable*>(cata_table(sys_tables[pos_of("SYS_EVENT_LOG")]));
    EXPECT_EQ(log->file_kind, FILE_TEXT);
    EXPECT_STREQ(log->path, "./ZVLOG/EVENT.LOG");
    EXPECT_STREQ(log->row_delim, "\r\n");
    EXPECT_STREQ(log->col_delim, "\t");
    EXPECT_EQ(log->text_cs, cs_utf8());
    // SYS_TRACE_INFO is a file of rows rather than text, so it has no row delimiter.
    EXPECT_EQ(static_cast<FileTable*>(cata_table(sys_tables[pos_of("SYS_TRACE_INFO")]))->row_delim, nullptr);
}
