// Fixture of the tests on the real system tables: the table fixture with
// B-tree index upkeep, every system store made by the slot rule and every
// system table opened, as a first start does (the opener's console lines
// swallowed); a crash with recovery as a restart would run it, stores left
// without an object freed. The catalog's upcalls are those of a catalog
// without security (no user of any name: a name names a schema only; a
// schema dropped only by its owner or the internal user) whose cached
// tables and sequences stay cached when closed; a fixture binds others as
// it needs, and the table is restored at the end.
#pragma once

#include <gtest/gtest.h>

#include "access/bitmap/bitmap.h"
#include "access/bitmap/bmpidx.h"
#include "access/btree/btidx.h"
#include "access/fulltext/doc_words.h"
#include "access/fulltext/ftidx.h"
#include "access/fulltext/ftlet.h"
#include "access/iot/iot.h"
#include "access/rtree/rtidx.h"
#include "access/table_util.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_store_free.h"
#include "catalog/table/cata_table.h"
#include "runtime/thd.h"
#include "runtime/upcall.h"

using namespace zv::catalog;

class SysCataTest : public TableTest {
protected:
    const CatalogUpcalls saved_catalog_ups = g_catalog_up;

    SysCataTest() {
        g_catalog_up.schema_user_id = [](int32_t, const char*) { return 0; };
        g_catalog_up.may_drop_schema = [](int32_t, int32_t, int32_t owner) {
            const uint32_t user = curr_thd()->user_id;
            return user == static_cast<uint32_t>(-1) || user == static_cast<uint32_t>(owner);
        };
        g_catalog_up.close_table = [](ZVDBObj*, bool) {};
        g_catalog_up.close_sequence = [](ZVDBObj*, bool) {};
        init_btree_xlog();
        init_iot_xlog();
        init_bitmap_xlog();
        init_rtree_xlog();
        init_fulltext_xlog();
        init_store_free_xlog();
        CtlEdit{}->state = CTL_OPEN;
        save_ctl_all();
        g_table_up.insert_idx[IDX_BTREE] = insert_btidx;
        g_table_up.delete_idx[IDX_BTREE] = delete_btidx;
        g_table_up.alloc_rec_id = alloc_rec_id;
        g_table_up.insert_idx[IDX_BITMAP] = insert_bmpidx;
        g_table_up.delete_idx[IDX_BITMAP] = delete_bmpidx;
        g_table_up.insert_idx[IDX_RTREE] = insert_rtidx;
        g_table_up.delete_idx[IDX_RTREE] = delete_rtidx;
        g_table_up.insert_idx[IDX_FULLTEXT] = insert_ftidx;
        g_table_up.delete_idx[IDX_FULLTEXT] = delete_ftidx;
        g_access_up.text_match = ft_text_match;
        init_catalog_cache();
        EXPECT_EQ(init_sys_table_gstores(), SYS_SLOT_NUM);
        testing::internal::CaptureStdout();
        open_system_tables();
        testing::internal::GetCapturedStdout();
    }

    // The queue of index-entry removals lives as long as the process: its
    // removals go with this test's database, or a later test's new tables,
    // at the same stores, would lose entries to them.
    ~SysCataTest() override {
        forget_all_btidx_deletes();
        forget_all_rtidx_deletes();
        forget_all_ftidx_deletes();
        g_catalog_up = saved_catalog_ups;
    }

    static const CataTable* sys_table(const char* name) {
        const Table* t = get_sys_table(0, name);
        EXPECT_NE(t, nullptr) << name;
        return cata_table(t);
    }

    // A SYS_DATABASES row of db with its id counters.
    static void add_db(int32_t db, int32_t obj, int32_t pack, int32_t user) {
        const CataTable* dbs = sys_table("SYS_DATABASES");
        Record* r = new_cata_row(dbs);
        set_field_i4(r, dbs, "DB_ID", db);
        set_field_str(r, dbs, "DB_NAME", "D");
        set_field_i4(r, dbs, "MAX_OBJ_ID", obj);
        set_field_i4(r, dbs, "MAX_PACK_ID", pack);
        set_field_i4(r, dbs, "MAX_USER_ID", user);
        insert_table_row(&dbs->tab, r);
    }

    // The log on disk, then memory forgotten and the start-up's repair: the
    // control file read again, the log rolled forward, unfinished
    // transactions undone.
    void crash_and_recover() {
        flush_redo_log(0);
        close_redo_log(false);
        reopen_files();
        init_ov_mgr();
        repair_database();
        clr_repaired_flags();
        ASSERT_FALSE(trans()->active) << "the repair ended the crashed transaction";
        free_unowned_stores();
    }
};
