// Fixture of the tests that run SQL in process over the real system tables
// and the operator, function and aggregate registries: database 1 with the
// administrator's schema SYSDBA, the catalog's close and drop routines of
// tables and sequences, sequence values, the constraint checks,
// referential actions and value-check compiler, and the schemas' user lookups bound as the server binds them,
// and the threads a checkpoint needs. Catalog names fold to upper case.
#pragma once

#include <gtest/gtest.h>

#include <mutex>

#include "access/heap/heap_seq.h"
#include "access/store/store.h"
#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_schema.h"
#include "catalog/cache/cata_close.h"
#include "catalog/cata_sys_util.h"
#include "catalog/cons/cata_check.h"
#include "catalog/cons/cata_ukey.h"
#include "catalog/db/cata_db.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/index/cata_index.h"
#include "catalog/obj/cata_obj_kind.h"
#include "catalog/part/cata_idx_gpart.h"
#include "catalog/part/cata_part.h"
#include "catalog/registry_start.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/seq/cata_seq.h"
#include "catalog/table/cata_tab_drop.h"
#include "catalog/table/cata_tab_open.h"
#include "exec/eval/node.h"
#include "net/net_session.h"
#include "runtime/setup.h"
#include "sql/ddl/ddl_part.h"
#include "sql/stmt/stmt_cons.h"
#include "txn/ckpt/ckpt.h"
#include "txn/trans/trans.h"

using namespace zv::net;

// The code a client gets for a missing right.
constexpr int32_t NO_AUTH_CODE = 18012;

class SqlDbTest : public SysCataTest {
protected:
    static constexpr int32_t DB = 1;
    bool fold_ = g_cata_fold_case;
    bool threads_;

    // Without threads for the tests that crash and recover: the start-up
    // repair replaces the buffer pools under them.
    explicit SqlDbTest(bool threads = true) : threads_(threads) {
        static std::once_flag once;
        std::call_once(once, [] {
            init_audit_mgr(64, 4);
            init_auth_mgr(256, 256, 256, 4);
            init_session_mgr();
        });
        // Each test's database is new, but the security caches live as
        // long as the process: forget what an earlier test's database left
        // there, as a database taken offline does. Its ids are handed out
        // again, so a kept grant would name another test's user.
        uncache_database(DB, nullptr);
        // Defaults and checks are analysed against the registries.
        start_registry_once();
        g_cata_fold_case = true;
        set_trans_session_ups(g_net_up);
        g_table_up.check_ukey = check_ukey;
        g_table_up.check_fkey = check_fkey;
        g_table_up.check_val = check_val;
        g_table_up.on_fk_chged = on_fk_chged;
        g_table_up.delay_chk_cons = delay_chk_cons;
        g_sql_up.make_check_val = make_check_val;
        g_sql_up.parse_func_idx_elem = parse_func_idx_elem;
        g_table_up.eval_idx_key = eval_idx_key;
        g_table_up.get_parti_no = [](const Table* t, const Record* rec) { return get_parti_no(t, rec); };
        g_table_up.get_subparti_no = [](const Table* t, const Record* rec) { return get_subparti_no(t, rec); };
        g_table_up.get_idx_parti_no = [](const void* idx, const Record* rec) {
            return get_parti_no(static_cast<const CataIndex*>(idx), rec);
        };
        g_table_up.get_idx_subparti_no = [](const void* idx, const Record* rec) {
            return get_subparti_no(static_cast<const CataIndex*>(idx), rec);
        };
        g_sql_up.eval_parti_bound = eval_parti_bound;
        set_schema_user_ups(g_catalog_up);
        g_catalog_up.close_table = [](ZVDBObj* obj, bool deps) { close_table(table_of_obj(obj), deps); };
        g_catalog_up.drop_table = [](int32_t db, const ObjInfo& info) { drop_table(db, info); };
        g_catalog_up.close_sequence = [](ZVDBObj* o, bool deps) {
            close_sequence(reinterpret_cast<Sequence*>(o), deps);
        };
        g_catalog_up.drop_sequence = [](int32_t db, const ObjInfo& info) { drop_sequence(db, info); };
        g_catalog_up.seq_next_val = seq_next_val;
        g_catalog_up.seq_curr_val = seq_curr_val;
        g_access_up.update_seq_row = update_seq_row;
        add_db(DB, FIRST_OBJ_ID, 1024, 101);
        create_schema(DB, "SYSDBA", 1, true, false, nullptr);
        commit_trans();
        // The fixture's own command; each request starts its own.
        end_command();
        // What the server runs under every statement: the writers a
        // checkpoint waits for, and what it asks of the other layers.
        if (threads) start_buff_threads();
        set_ckpt_ops(CkptOps{save_store_ctls, get_trans_min_xpos, list_active_trans, nullptr});
    }
    ~SqlDbTest() override {
        if (threads_) stop_ckpt_thd();
        set_ckpt_ops(CkptOps{});
        g_net_up.close_all_cursor = nullptr;
        g_net_up.close_trans_cursors = nullptr;
        g_net_up.end_trans_temp = nullptr;
        g_net_up.auto_commit = g_net_up.strict_commit = nullptr;
        g_net_up.session_id = nullptr;
        g_sql_up = SqlUpcalls{};
        g_cata_fold_case = fold_;
    }
};
