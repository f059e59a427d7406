// Fixture of the table-loading tests: the system-table fixture plus a
// writer of a table's catalog rows (SYS_TABLES, SYS_COLUMNS, SYS_INDEXES,
// SYS_CONSTRAINTS, SYS_TRIGGERS, SYS_OBJECTS) with its heap and B-tree
// stores, as the table-creating DDL will write them, and readers of what
// a loaded table holds. Every table opened in a test is closed after it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cata_sys_util.h"
#include "catalog/index/cata_index.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/table/cata_tab_list.h"
#include "catalog/table/cata_tab_load.h"
#include "catalog/table/cata_tab_open.h"
#include "test_thd.h"

using namespace zv::catalog;

struct ColDef {
    std::string name;
    std::string type;
    int32_t scale = -1;
    bool not_null = false;
    std::string def = "";
    int32_t col_no = -1;  // -1: its position
    double dispersion = 0.0;
    std::string history = "";  // COL_HISTORY bytes
};
struct IdxDef {
    int32_t id;
    std::string name;
    std::string keys;
    bool primary = false;
    bool unique = false;
    int32_t kind = IDX_BTREE;
    bool valid = true;
};
struct TabDef {
    int32_t id;
    std::string name;
    std::vector<ColDef> cols;
    std::vector<IdxDef> idxs;
    int32_t field_num = -1;  // -1: the column count
    bool online = true;
    int32_t parti_type = 0;
};

class TabLoadTest : public SysCataTest {
protected:
    static constexpr int32_t DB = 2;
    static constexpr int32_t SCHEMA = 1;
    static constexpr int32_t OWNER = 1;

    TabLoadTest() {
        // Key checks are the constraint layer's: here every key passes.
        g_table_up.check_ukey = [](const Constraint*, const Table*, Record*, Record*, char) { return true; };
    }
    ~TabLoadTest() override {
        g_tab_load_step = nullptr;
        std::vector<OpenedId> ids;
        opened_table_ids(ids);
        for (const OpenedId& o : ids) close_table(table_of_obj(cache_get_obj(o.db, o.id)), false);
    }

    // Starts the next command, which sees what the earlier ones wrote.
    static void next_cmd() {
        renew_trans_visibility();
        begin_command(false);
    }

    static void put_row(const char* table, const std::function<void(Record*, const CataTable*)>& fill) {
        const CataTable* t = sys_table(table);
        Record* r = new_cata_row(t);
        fill(r, t);
        insert_table_row(&t->tab, r);
    }

    // The rows and stores of a heap table.
    static void make_table(const TabDef& d) {
        const uint32_t gsto = create_gstore(static_cast<uint32_t>(d.id), 1, 8 * MB, STO_DATA);
        put_row("SYS_TABLES", [&](Record* r, const CataTable* t) {
            set_field_i4(r, t, "DB_ID", DB);
            set_field_i4(r, t, "USER_ID", OWNER);
            set_field_i4(r, t, "SCHEMA_ID", SCHEMA);
            set_field_i4(r, t, "TABLE_ID", d.id);
            set_field_str(r, t, "TABLE_NAME", d.name.c_str());
            set_field_i4(r, t, "TABLE_TYPE", TAB_HEAP);
            set_field_i4(r, t, "TEMP_TYPE", 0);
            set_field_i4(r, t, "FIELD_NUM", d.field_num >= 0 ? d.field_num : static_cast<int32_t>(d.cols.size()));
            set_field_i4(r, t, "PARTI_TYPE", d.parti_type);
            set_field_i4(r, t, "PARTI_NUM", 1);
            set_field_i4(r, t, "GSTO_NO", static_cast<int32_t>(gsto));
            set_field_i4(r, t, "COPY_NUM", 1);
            set_field_i4(r, t, "CHUNK_SIZE", 8 * MB);
            set_field_bool(r, t, "ONLINE", d.online);
            set_field_i4(r, t, "ACL_MASK", 15);
        });
        for (size_t i = 0; i < d.cols.size(); ++i) {
            const ColDef& c = d.cols[i];
            put_row("SYS_COLUMNS", [&](Record* r, const CataTable* t) {
                set_field_i4(r, t, "DB_ID", DB);
                set_field_i4(r, t, "TABLE_ID", d.id);
                set_field_i4(r, t, "COL_NO", c.col_no >= 0 ? c.col_no : static_cast<int32_t>(i));
                set_field_str(r, t, "COL_NAME", c.name.c_str());
                // A VARCHAR is stored as a varying CHAR.
                set_field_str(r, t, "TYPE_NAME", c.type == "VARCHAR" ? "CHAR" : c.type.c_str());
                set_field_i4(r, t, "SCALE", c.scale);
                set_field_bool(r, t, "VARYING", c.type == "VARCHAR");
                set_field_bool(r, t, "NOT_NULL", c.not_null);
                if (!c.def.empty()) set_field_str(r, t, "DEF_VAL", c.def.c_str());
                set_field_r8(r, t, "DISPERSION", c.dispersion);
                if (!c.history.empty())
                    set_field_data(r, t, "COL_HISTORY", c.history.data(), static_cast<int32_t>(c.history.size()));
            });
        }
        for (const IdxDef& x : d.idxs) {
            const uint32_t ig = create_gstore(static_cast<uint32_t>(d.id), 1, 8 * MB, STO_DATA);
            int items = 1;
            for (char ch : x.keys) items += ch == ',';
            put_row("SYS_INDEXES", [&](Record* r, const CataTable* t) {
                set_field_i4(r, t, "DB_ID", DB);
                set_field_i4(r, t, "TABLE_ID", d.id);
                set_field_i4(r, t, "INDEX_ID", x.id);
                set_field_str(r, t, "INDEX_NAME", x.name.c_str());
                set_field_i4(r, t, "INDEX_TYPE", x.kind);
                set_field_bool(r, t, "IS_PRIMARY", x.primary);
                set_field_bool(r, t, "IS_UNIQUE", x.unique || x.primary);
                set_field_i4(r, t, "PARTI_TYPE", 0);
                set_field_i4(r, t, "GSTO_NO", static_cast<int32_t>(ig));
                set_field_i4(r, t, "COPY_NUM", 1);
                set_field_i4(r, t, "CHUNK_SIZE", 8 * MB);
                set_field_i4(r, t, "FIELD_NUM", items);
                set_field_str(r, t, "KEYS", x.keys.c_str());
                set_field_bool(r, t, "VALID", x.valid);
            });
        }
        reg_obj_info(DB, OWNER, SCHEMA, d.id, d.name.c_str(), OBJ_TABLE, false);
    }

    static void add_cons(int32_t table, const char* name, const char* type, const char* define, int32_t ref = 0) {
        put_row("SYS_CONSTRAINTS", [&](Record* r, const CataTable* t) {
            set_field_i4(r, t, "DB_ID", DB);
            set_field_i4(r, t, "TABLE_ID", table);
            if (ref) set_field_i4(r, t, "REF_TABLE_ID", ref);
            set_field_str(r, t, "CONS_NAME", name);
            set_field_str(r, t, "CONS_TYPE", type);
            set_field_str(r, t, "DEFINE", define);
            set_field_bool(r, t, "ENABLE", true);
        });
    }

    // The SYS_CONSTRAINTS rows of the table.
    static int cons_rows(int32_t table) {
        ZVVar key{};
        var_set<int32_t>(&key, table);
        CScanPtr c(new CScan(DB, sys_table("SYS_CONSTRAINTS"), "TABLE_ID", &key, false));
        int n = 0;
        if (c->begin())
            while (c->next()) ++n;
        return n;
    }

    // A row (A INTEGER, B ...) with a in A and b in B.
    static Record* int_row(int16_t n, int32_t a, int32_t b) {
        Record* r = new_record(curr_mem(), n);
        var_set<int32_t>(&record_cells(r)[0], a);
        if (n > 1) var_set<int32_t>(&record_cells(r)[1], b);
        return r;
    }

    // How many live rows the index finds under a in its first column.
    static int index_hits(CataIndex* ci, int32_t a) {
        const int cols[1] = {0};
        return btidx_check_unique(&ci->idx, int_row(1, a, 0), cols, cols, 1);
    }

    // Nothing of this table is cached or on the opened list (tables of the
    // tests run before this one in the same process may still be there).
    static bool nothing_left(int32_t id, const char* name) {
        std::vector<OpenedId> ids;
        opened_table_ids(ids);
        for (const OpenedId& o : ids)
            if (o.db == DB && o.id == id) return false;
        return !cache_get_obj(DB, id) && !cache_get_obj(DB, SCHEMA, name);
    }
};
