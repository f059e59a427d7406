// Fixture of the table definition tests: the system tables, a database
// with a schema, the unique-key check bound, and readers of the rows a
// definition writes, and the table loader and its close routine bound as
// the server binds them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/btree/btidx.h"
#include "access/gstore/gstore.h"
#include "cata_sys_util.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cache/cata_close.h"
#include "catalog/cons/cata_ukey.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/index/cata_index.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/obj/cata_obj_kind.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/table/cata_tab_def.h"
#include "catalog/table/cata_store_free.h"
#include "catalog/table/cata_tab_drop.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/type/cata_type.h"
#include "runtime/thd.h"

using namespace zv::catalog;

class TabDefTest : public SysCataTest {
protected:
    static constexpr int32_t DB = 4;
    static constexpr int32_t OWNER = 105;
    static constexpr int32_t SCHEMA = 105;
    bool fold = g_cata_fold_case;
    uint32_t user = curr_thd()->user_id;

    TabDefTest() {
        g_cata_fold_case = true;
        curr_thd()->user_id = static_cast<uint32_t>(-1);
        g_table_up.check_ukey = check_ukey;
        g_catalog_up.close_table = close_test_table;
        g_catalog_up.drop_table = [](int32_t db, const ObjInfo& info) { drop_table(db, info); };
        add_db(DB, FIRST_OBJ_ID, 1024, 101);
        create_schema(DB, "S", OWNER, true, false, nullptr);
        curr_thd()->schema_id = SCHEMA;
        commit();
    }
    ~TabDefTest() override {
        g_cata_fold_case = fold;
        curr_thd()->user_id = user;
        curr_thd()->schema_id = 1;
        g_drop_step_hook = nullptr;
    }
    void commit() {
        commit_trans();
        begin_command(false);
    }
    void rollback() {
        rollback_trans();
        begin_command(false);
    }

    static void close_test_table(ZVDBObj* obj, bool deps) { close_table(table_of_obj(obj), deps); }

    static ColumnDef col(const char* name, const char* type, int32_t mod = -1, bool varying = false) {
        ColumnDef c;
        c.name = name;
        c.type = type;
        c.mod = mod;
        c.varying = varying;
        return c;
    }
    // T (A CHAR(8) primary key, B VARCHAR(20) unique, C INTEGER) with a CHECK.
    static TableDef sample(const char* name = "T") {
        TableDef d;
        d.name = name;
        d.copies = 1;
        d.cols = {col("A", "CHAR", 8), col("B", "CHAR", 20, true), col("C", "INTEGER")};
        d.keys = {{"PK_T", CONS_T_PRIMARY, {"A"}}, {"UK_T", CONS_T_UNIQUE, {"B"}}};
        d.checks = {{"CK_T", "\"C\" > 0"}};
        return d;
    }

    // The number of rows of a system table keyed by col = v (DB_ID = DB).
    int rows(const char* table, const char* col, int32_t v) {
        ZVVar key{};
        var_set<int32_t>(&key, v);
        CScanPtr c(new CScan(DB, sys_table(table), col, &key, false));
        int n = 0;
        if (c->begin())
            while (c->next()) ++n;
        return n;
    }
    // One text column of each row keyed by col = v, in cursor order.
    std::vector<std::string> texts(const char* table, const char* col, int32_t v, const char* out) {
        ZVVar key{};
        var_set<int32_t>(&key, v);
        CScanPtr c(new CScan(DB, sys_table(table), col, &key, false));
        std::vector<std::string> r;
        if (c->begin())
            while (c->next()) {
                const char* s = get_field_str(c.get(), out);
                r.emplace_back(s ? s : "<null>");
            }
        return r;
    }
    int32_t int_of(const char* table, const char* col, int32_t v, const char* out) {
        ZVVar key{};
        var_set<int32_t>(&key, v);
        CScanPtr c(new CScan(DB, sys_table(table), col, &key, false));
        return c->begin() && c->next() ? get_field_i4(c.get(), out) : 0;
    }

    // The heads of the store chains that belong to obj (their numbers).
    static std::vector<uint32_t> stores_of(int32_t obj) {
        std::vector<uint32_t> out;
        for (uint32_t g = 1; g < 512; ++g) {
            GStore rec{};
            if (get_gstore(g, &rec) && gsto_is_head(rec) && rec.obj_id == static_cast<uint32_t>(obj)) out.push_back(g);
        }
        return out;
    }
    static int used_stores() {
        int n = 0;
        for (uint32_t g = 1; g < 512; ++g) n += get_gstore(g, nullptr) ? 1 : 0;
        return n;
    }
    // The store chains of the table and its indexes.
    std::vector<uint32_t> table_stores(int32_t id) {
        std::vector<uint32_t> all = stores_of(id);
        ZVVar key{};
        var_set<int32_t>(&key, id);
        CScanPtr c(new CScan(DB, sys_table("SYS_INDEXES"), "TABLE_ID", &key, false));
        if (c->begin())
            while (c->next())
                for (uint32_t g : stores_of(get_field_i4(c.get(), "INDEX_ID"))) all.push_back(g);
        return all;
    }

    // The table opened as a statement opens it (loaded on first use).
    static CataTable* load(int32_t id) { return open_table(DB, id, LOCK_S); }
};
