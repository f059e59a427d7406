// Fixture of the catalog cursor tests: the B-tree fixture (stores, heap,
// log, a transaction on the calling thread, B-tree index maintenance
// registered) with three system-table-like tables built by hand as the
// dictionary would build them, each with its store and its B-tree indexes
// opened on stores of their own:
//   USERS   id 3: DB_ID, USER_ID, USER_NAME, ALIAS, NOTE, TIMES;
//           USER_IDX (DB_ID, USER_NAME), ALIAS_IDX (DB_ID, ALIAS)
//   TABLES  id 8: DB_ID, TABLE_ID, TABLE_NAME; REL_IDX (DB_ID, TABLE_NAME)
//   OBJECTS id 6: DB_ID, OBJ_ID, OBJ_NAME; no index
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "access/btree_util.h"
#include "catalog/index/cata_index.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_table.h"
#include "runtime/setup.h"
#include "types/type_conver.h"
#include "types/type_table.h"

using namespace zv::catalog;

// A key value: an integer or a text.
struct KeyVal {
    std::optional<int32_t> i;
    std::optional<std::string> s;
    KeyVal() = default;
    KeyVal(int32_t v) : i(v) {}
    KeyVal(const char* v) : s(std::string(v)) {}
    ZVVar cell() const {
        ZVVar c{};
        if (i) var_set<int32_t>(&c, *i);
        if (s) SetStrVar(&c, s->data(), static_cast<uint32_t>(s->size()));
        return c;
    }
};

class CataScanTest : public BtreeTest {
protected:
    LinkMem* cata = create_link_mem(nullptr, false);
    bool fold_saved = g_cata_fold_case;
    CataTable* users = nullptr;
    CataTable* tables = nullptr;
    CataTable* objects = nullptr;

    CataScanTest() {
        static std::once_flag conv;
        std::call_once(conv, [] { init_converts_map(); });
        g_cata_fold_case = true;
        users = make_table("SYS_USERS", 3, {"DB_ID", "USER_ID", "USER_NAME", "ALIAS", "NOTE", "TIMES"});
        add_index(users, 153, "USER_IDX", "DB_ID,USER_NAME");
        add_index(users, 155, "ALIAS_IDX", "DB_ID,ALIAS");
        tables = make_table("SYS_TABLES", 8, {"DB_ID", "TABLE_ID", "TABLE_NAME"});
        add_index(tables, 150, "REL_IDX", "DB_ID,TABLE_NAME");
        objects = make_table("SYS_OBJECTS", 6, {"DB_ID", "OBJ_ID", "OBJ_NAME"});
    }
    ~CataScanTest() override {
        g_cata_fold_case = fold_saved;
        for (CataTable* t : {users, tables, objects}) free_cata_table(t);
        destroy_mem(as_ctx(cata));
    }

    // Columns named *_NAME, ALIAS and NOTE are VARCHAR(128), TIMES BIGINT,
    // the others INTEGER.
    CataTable* make_table(const char* name, uint32_t id, const std::vector<const char*>& cols) {
        CataTable* t = new_cata_table(as_ctx(cata), name, static_cast<int32_t>(cols.size()));
        t->tab.id = id;
        t->tab.db_id = 1;
        t->obj.obj_id = static_cast<int32_t>(id);
        t->obj.db_id = 1;
        t->is_sys = true;
        for (size_t i = 0; i < cols.size(); ++i) {
            const std::string c = cols[i];
            const int32_t n = static_cast<int32_t>(i);
            if (c.ends_with("NAME") || c == "ALIAS" || c == "NOTE") set_cata_column(t, n, cols[i], type_by_id(TypeID::Char), 128, true, false);
            else if (c == "TIMES") set_cata_column(t, n, cols[i], type_by_id(TypeID::BigInt), -1, false, false);
            else set_cata_column(t, n, cols[i], type_by_id(TypeID::Integer), -1, false, false);
        }
        auto* chain = static_cast<uint32_t*>(mc_alloc0(table_mem(t), sizeof(uint32_t)));
        chain[0] = create_gstore(40, 1, 8 * MB, STO_DATA);
        t->tab.first_gstores = chain;
        t->gstore = chain[0];
        return t;
    }
    void add_index(CataTable* t, int32_t id, const char* name, const char* keys) {
        CataIndex* ci = new_cata_index(t, id, name, IDX_BTREE);
        parse_index_keys(t, ci, keys);
        add_table_index(t, ci);
        open_btidx_parti(&ci->bt, 0, create_gstore(41, 1, 8 * MB, STO_DATA));
    }
    // Opens every index's let list again, as a restart does.
    void reopen_indexes() {
        for (CataTable* t : {users, tables})
            for (int i = 0; i < t->index_count; ++i) {
                CataIndex* ci = t->indexes[i];
                open_btidx_parti(&ci->bt, 0, ci->lets[0].first_gstore);
            }
    }

    RowId add_user(int32_t db, int32_t id, const char* name, const char* alias, const char* note = nullptr,
                   std::optional<int64_t> times = std::nullopt) {
        Record* r = new_cata_row(users);
        set_field_i4(r, users, "DB_ID", db);
        set_field_i4(r, users, "USER_ID", id);
        set_field_str(r, users, "USER_NAME", name);
        set_field_str(r, users, "ALIAS", alias);
        set_field_str(r, users, "NOTE", note);
        if (times) set_field_i8(r, users, "TIMES", *times);
        return insert_table_row(&users->tab, r);
    }
    RowId add_named(CataTable* t, int32_t db, int32_t id, const char* name) {
        Record* r = new_cata_row(t);
        set_field_i4(r, t, "DB_ID", db);
        set_field_i4(r, t, t == tables ? "TABLE_ID" : "OBJ_ID", id);
        set_field_str(r, t, t == tables ? "TABLE_NAME" : "OBJ_NAME", name);
        return insert_table_row(&t->tab, r);
    }

    // A cursor; the key value's cell is released here (the cursor copies it).
    CScanPtr cursor(CataTable* t, int32_t db, const char* col = nullptr, const KeyVal& v = {}, bool update = false) {
        ZVVar c = v.cell();
        CScanPtr s(new CScan(db, t, col, col ? &c : nullptr, update));
        var_release(&c);
        return s;
    }
    // The second column (the id) of every row the cursor reads, sorted;
    // the cursor is freed.
    static std::vector<int32_t> ids(CScanPtr c) {
        std::vector<int32_t> out;
        const char* idcol = c->table()->tab.fields[1].name;
        if (c->begin())
            while (c->next()) out.push_back(get_field_i4(c.get(), idcol));
        std::sort(out.begin(), out.end());
        return out;
    }
};
