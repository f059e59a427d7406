// Binding the upcall tables. Each layer the program links lends its table
// here and is listed in built; a layer added to the build adds both.
#include "server/upcalls.h"

#include <iterator>

#include "access/bitmap/bmpidx.h"
#include "access/btree/btidx.h"
#include "access/fulltext/doc_words.h"
#include "access/fulltext/ftidx.h"
#include "access/rtree/rtidx.h"
#include "access/gstore/gstore.h"
#include "access/heap/heap_count.h"
#include "access/heap/heap_seq.h"
#include "access/heap/heap_stream.h"
#include "access/ov/ov.h"
#include "access/row/rowpos.h"
#include "access/store/store.h"
#include "access/store/store_maint.h"
#include "access/table/table.h"
#include "access/table/table_up.h"
#include "runtime/upcall.h"
#include "storage/buffer/buff_wb.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_load.h"
#include "catalog/auth/auth_policy.h"
#include "catalog/auth/auth_schema.h"
#include "catalog/builtin/bi_rights.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cons/cata_ukey.h"
#include "catalog/db/cata_maint.h"
#include "catalog/index/cata_index.h"
#include "catalog/dict/cata_sys_rows.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/part/cata_idx_gpart.h"
#include "catalog/part/cata_part.h"
#include "catalog/seq/cata_seq.h"
#include "catalog/table/cata_tab_drop.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "catalog/type/cata_udt.h"
#include "catalog/view/cata_view.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/schema/cata_schema.h"
#include "exec/eval/param.h"
#include "net/link/link_table.h"
#include "net/net_cipher_wire.h"
#include "net/net_listen.h"
#include "net/net_login.h"
#include "net/net_registry.h"
#include "net/net_request.h"
#include "net/net_sess_rows.h"
#include "net/net_session.h"
#include "net/net_tcp.h"
#include "net/net_trust.h"
#include "pl/builtin/pl_bldin.h"
#include "pl/block/pl_block.h"
#include "pl/debug/pl_debug.h"
#include "pl/package/pl_pack.h"
#include "pl/package/pl_pack_ddl.h"
#include "pl/package/pl_pack_entry.h"
#include "pl/package/pl_pack_state.h"
#include "pl/run/pl_coll.h"
#include "pl/stored/pl_udt.h"
#include "pl/stored/pl_proc_call.h"
#include "pl/stored/pl_proc_ddl.h"
#include "pl/stored/pl_tab_func.h"
#include "pl/stored/pl_proc_entry.h"
#include "pl/stored/pl_stored.h"
#include "pl/trigger/pl_trig.h"
#include "runtime/mem.h"
#include "services/job/job_body.h"
#include "services/job/job_cata.h"
#include "services/job/job_daem.h"
#include "services/repl/repl_run.h"
#include "runtime/thd.h"
#include "sql/analyze/an_udt.h"
#include "sql/ddl/ddl_part.h"
#include "sql/stmt/stmt_cons.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"
#include "txn/recovery/recover.h"
#include "txn/txn_upcalls.h"
#include "types/type_table.h"

namespace zv::server {

namespace {
// The transaction layer's table is bound but not yet checked: the loops of
// log archiving, global-lock messages and the transactions of other nodes,
// and the test of a session's transaction, come with the log, cluster and
// session layers. Likewise the procedural layer's: the release of its
// objects, its global context and the drops of stored code come with
// stored routines, packages and object types.
const UpLayer built[] = {UpLayer::TYPES, UpLayer::STORAGE, UpLayer::ACCESS,  UpLayer::CATALOG,
                         UpLayer::SQL,   UpLayer::NET,     UpLayer::SERVICES};

// The catalog's names behind ids, in the thread's memory: a schema by its
// row, a user of the thread's database by its row, a database from the
// cache ("" when it is not cached); no user type is cached until user
// types are built.
const char* catalog_schema_name(uint32_t db, uint32_t id) {
    return get_schema_name(static_cast<int32_t>(db), static_cast<int32_t>(id));
}
// Reading backup containers needs the backup right in the session's database.
bool session_may_backup() {
    const Thd* t = curr_thd();
    return t->session && sys_check_auth(static_cast<int32_t>(t->db_id), t->session, 0, 0, 0, AOBJ_NONE, AUTH_BACKUP);
}
const char* catalog_user_name(uint32_t id) {
    return get_user_name(static_cast<int32_t>(curr_thd()->db_id), static_cast<int32_t>(id));
}
// Changing settings at run time needs the whole administrator mask.
bool catalog_setup_auth(uint32_t db, uint32_t user) {
    uint64_t mask = 0x7FFFFF;
    return check_auth(static_cast<int32_t>(db), static_cast<int32_t>(user), 0, 0, &mask);
}
// No page keys until block encryption is configured: pages stay unmasked.
const uint8_t* catalog_encrypt_key(uint32_t) { return nullptr; }
const char* catalog_db_name(uint32_t db) {
    DBInfo info{};
    return cache_get_dbinfo(static_cast<int32_t>(db), info) ? mc_strdup(curr_mem(), info.name) : "";
}
// A stored value names its type by id, in the session's database.
bool catalog_get_udt(int32_t id, UdtShape* out) {
    return get_udt_shape(static_cast<int32_t>(curr_thd()->db_id), id, out);
}

// Position lists group rows by the primary copy of their global store.
void rowpos_major_info(uint32_t gstore, MajorInfo* out) { get_major_info(gstore, &out->node, &out->store); }

// A session's code ends with it: the dynamic statements it left open, then
// its package values (and the cursors they hold).
void end_session_code(DBC* s) {
    end_dyn_stmts(s);
    end_pack_instances(s);
}
}  // namespace

void bind_upcalls() {
    g_types_up = types_upcalls();
    g_txn_up = txn_upcalls();
    set_buff_loops(g_storage_up);
    g_storage_up.store_maint_loop = store_maint_daem;
    g_storage_up.each_store_run = each_store_run;
    g_storage_up.create_temp_store = create_temp_store;
    g_storage_up.drop_temp_chain = drop_stores;
    g_catalog_up.sys_maint_loop = system_maint_daem;
    g_catalog_up.alloc_guid = alloc_guid;
    g_catalog_up.schema_name = catalog_schema_name;
    g_catalog_up.user_name = catalog_user_name;
    g_catalog_up.db_name = catalog_db_name;
    g_catalog_up.get_udt = catalog_get_udt;
    g_catalog_up.setup_auth = catalog_setup_auth;
    g_catalog_up.get_encrypt_key = catalog_encrypt_key;
    // The file and message functions need the administrator right.
    g_builtin_rights.is_admin = session_is_admin;
    g_builtin_rights.may_backup = session_may_backup;
    // A user's own schema and the drop right of a schema come from security.
    set_schema_user_ups(g_catalog_up);
    // Write-ahead: a block is written only once the log holds its changes.
    g_buff_log = xlog_buff_ops();
    // Commits fold the row counts of heap stores into their records.
    set_row_count_ups(g_access_up);
    // Transactions read their session's auto-commit and commit mode.
    set_trans_session_ups(g_net_up);
    // Sequences reserve their blocks in their stored rows.
    g_access_up.update_seq_row = update_seq_row;
    g_access_up.get_major_info = rowpos_major_info;
    // Undo during recovery may store overflow values: the area's table is
    // rebuilt from the replayed directory before roll-back.
    g_repair_between_passes = init_ov_mgr;
    // Bulk loads ship their images through tasks of the pool: on one node
    // every copy is local, so the access layer runs them; the cluster layer
    // adds the copies on other nodes through the global stores' remote
    // entries.
    g_cluster_up.run_stream_sync = do_stream_sync;
    // Row changes keep the table's B-tree indexes in step.
    g_table_up.insert_idx[IDX_BTREE] = insert_btidx;
    g_table_up.delete_idx[IDX_BTREE] = delete_btidx;
    // Index-organized rows take record ids from the control file's counter.
    g_table_up.alloc_rec_id = alloc_rec_id;
    g_table_up.insert_idx[IDX_BITMAP] = insert_bmpidx;
    g_table_up.delete_idx[IDX_BITMAP] = delete_bmpidx;
    g_table_up.insert_idx[IDX_RTREE] = insert_rtidx;
    g_table_up.delete_idx[IDX_RTREE] = delete_rtidx;
    g_table_up.insert_idx[IDX_FULLTEXT] = insert_ftidx;
    // Text CONTAINS reads the text as a full-text index cuts it.
    g_access_up.text_match = ft_text_match;
    g_table_up.delete_idx[IDX_FULLTEXT] = delete_ftidx;
    // The label checks of inserted and deleted rows read the user's label.
    g_table_up.get_user_policy = curr_user_policy;
    // Primary and unique keys are checked through their indexes.
    g_table_up.check_ukey = check_ukey;
    // Foreign keys, value checks, referential actions and the checks run
    // at commit come from statement execution, which also compiles the
    // value checks the catalog loads.
    g_table_up.check_fkey = check_fkey;
    g_table_up.check_val = check_val;
    g_table_up.on_fk_chged = on_fk_chged;
    g_table_up.delay_chk_cons = delay_chk_cons;
    g_sql_up.make_check_val = make_check_val;
    // Function keys of indexes are analysed by SQL analysis and evaluated
    // on rows by the executor.
    g_sql_up.parse_func_idx_elem = parse_func_idx_elem;
    g_table_up.eval_idx_key = eval_idx_key;
    // Rows go to their partitions; stored bounds are read by SQL analysis.
    g_table_up.get_parti_no = [](const Table* t, const Record* rec) { return get_parti_no(t, rec); };
    g_table_up.get_subparti_no = [](const Table* t, const Record* rec) { return get_subparti_no(t, rec); };
    g_table_up.get_idx_parti_no = [](const void* idx, const Record* rec) {
        return get_parti_no(static_cast<const CataIndex*>(idx), rec);
    };
    g_table_up.get_idx_subparti_no = [](const void* idx, const Record* rec) {
        return get_subparti_no(static_cast<const CataIndex*>(idx), rec);
    };
    g_sql_up.eval_parti_bound = eval_parti_bound;
    // Object types' attributes are read from their declarations by SQL
    // analysis, which alone parses.
    g_sql_up.object_attrs = object_attrs;
    // Anonymous blocks are compiled and run by the procedural layer.
    g_pl_up.run_block = run_anon_block;
    // Cells release the procedural runtime's tables through it.
    g_pl_up.free_obj = free_pl_obj;
    // Stored routines: their statements, their cached units, and the
    // functions SQL expressions call.
    g_pl_up.cre_procedure = cre_procedure;
    g_pl_up.disassemble = disassemble;
    g_pl_up.drop_proc_named = drop_proc_named;
    g_pl_up.recompile_proc = recompile_proc;
    g_pl_up.drop_procedure = drop_procedure;
    g_pl_up.close_procedure = close_stored_proc;
    g_pl_up.call_function = call_function;
    // Table functions in FROM read the collection a function returns.
    g_pl_up.coll_shape = coll_shape;
    g_pl_up.coll_size = coll_size;
    g_pl_up.coll_member = coll_member;
    // Packages: their statements and cached packages, their variables and
    // members in code, and members named from SQL.
    g_pl_up.cre_package = cre_package;
    g_pl_up.cre_package_body = cre_package_body;
    g_pl_up.drop_package_named = drop_package_named;
    g_pl_up.drop_package_body = drop_package_body;
    g_pl_up.recompile_package = recompile_package;
    g_pl_up.drop_package = drop_package;
    g_pl_up.close_package = close_package;
    g_pl_up.execute_routine = execute_named;
    g_pl_up.find_function = find_named_function;
    g_pl_up.end_session_code = end_session_code;
    // The procedure debugger: its statement, and a session's end letting
    // go of the debugger it holds or that traces it.
    g_pl_up.trace = dml_do_trace;
    g_pl_up.end_session_trace = trace_session_end;
    g_pl_routines.resolve_routine = resolve_code_routine;
    g_pl_routines.open_routine = open_code_routine;
    g_pl_routines.resolve_pack_var = resolve_pack_var;
    g_pl_routines.pack_var = pack_var_cell;
    g_pl_routines.pack_mem = pack_state_mem;
    g_pl_routines.pack_safe_point = pack_safe_point;
    g_pl_routines.compiling_sys_code = compiling_sys_package;
    g_pl_routines.resolve_pack_type = resolve_pack_type;
    g_pl_routines.resolve_pack_cursor = resolve_pack_cursor;
    g_pl_routines.pack_definer = pack_definer;
    g_pl_routines.resolve_pack_exception = resolve_pack_exception;
    // Stored collection types: their statements and their use by code.
    g_pl_up.cre_udt = cre_udt;
    g_pl_up.drop_udt_named = drop_udt_named;
    g_pl_up.recompile_udt = recompile_udt;
    g_pl_up.drop_udt = drop_udt;
    g_pl_routines.resolve_type = resolve_stored_type;
    // Triggers: their statements, their firing by the row layer and the
    // statement drivers, and their compiled units freed with their tables.
    g_pl_up.cre_trigger = cre_trigger;
    g_pl_up.enable_trigger = enable_trigger;
    g_pl_up.drop_trigger_named = drop_trigger_named;
    g_pl_up.recompile_trigger = recompile_trigger;
    g_pl_up.drop_trigger = drop_trigger;
    g_pl_up.free_trigger = free_trigger;
    g_pl_up.fire_stmt_triggers = fire_stmt_triggers;
    g_pl_up.view_instead_table = view_instead_table;
    g_table_up.run_trigger = run_trigger;
    g_table_up.check_trig_cond = check_trig_cond;
    g_pl_routines.dyna_exec = dyna_exec;
    g_pl_routines.exec_tsql = exec_tsql;
    // Client requests and logins run on the task workers; the listener is
    // the TCP service thread; large objects stream through the session.
    g_net_up.run_request = run_request;
    g_net_up.tcp_listen_loop = tcp_listen_loop;
    g_net_up.session_gone = session_gone;
    g_net_up.close_db_sessions = close_all_dbcs;
    g_net_up.link_describe = link_describe_table;
    g_net_up.link_open = link_use_open;
    g_net_up.link_run = link_use_run;
    g_net_up.link_fetch = link_use_fetch;
    g_net_up.link_done = link_use_done;
    g_net_up.param_type_of = [](const ZVParam* p, uint32_t i) { return p[i].type_id; };
    g_table_up.session_send = net_session_send;
    // SYS_SESSIONS lists the registry.
    g_sessions_rows = net_sessions_rows;
    g_table_up.session_recv = net_session_recv;
    // The session cipher of TCP sessions and the trusted-address rules of logins.
    g_net_cipher = session_cipher_ops();
    g_check_trust = [](const char* user, uint32_t address) { return static_cast<int>(check_trust(user, address)); };
    g_catalog_up.drop_table = [](int32_t db, const ObjInfo& info) { drop_table(db, info); };
    g_catalog_up.drop_view = drop_view;
    g_catalog_up.close_table = [](ZVDBObj* obj, bool deps) { close_table(table_of_obj(obj), deps); };
    // Sequences: their values are taken by id when a statement runs.
    g_catalog_up.drop_sequence = [](int32_t db, const ObjInfo& info) { drop_sequence(db, info); };
    g_catalog_up.close_sequence = [](ZVDBObj* obj, bool deps) {
        close_sequence(reinterpret_cast<Sequence*>(obj), deps);
    };
    g_catalog_up.seq_next_val = seq_next_val;
    g_catalog_up.seq_curr_val = seq_curr_val;
    // Jobs: the scheduler thread, the runs it hands the task pool, and the
    // end of a dropped database's jobs.
    g_services_up.job_sched_loop = job_sched_daem;
    g_services_up.run_job = exec_user_job;
    g_services_up.unload_db_jobs = unload_jobs;
    g_services_up.repl_receive = passive_replicate;
    g_services_up.repl_watch_db = watch_repl_db;
    // The job package's routines.
    g_services_up.job_create = [](const char* name, const char* type, const char* action, int32_t arg_num,
                                  int64_t begin, int64_t end, const char* interval, bool enabled, bool auto_drop,
                                  const char* comments) {
        return create_job(JobSpec{name, type, action, arg_num, begin, end, interval, enabled, auto_drop, comments});
    };
    g_services_up.job_drop = drop_job;
    g_services_up.job_enable = set_job_enable;
    g_services_up.job_run = run_job;
    g_services_up.job_set_attr = set_job_attr;
    g_services_up.job_arg_by_ord = set_job_param_by_ord;
    g_services_up.job_arg_by_name = set_job_param_by_name;
    g_services_up.job_next_run = get_job_next_schd_time;
}

void check_bound_upcalls() { check_upcalls(built, static_cast<int>(std::size(built))); }

}  // namespace zv::server
