// Upward calls. A layer calls the layers above it only through these
// tables, one per layer called, filled only by the composition root
// (src/server/upcalls.cpp) and checked complete before the server reports
// "All service started.": an entry left unset for a layer that is built
// stops the start with a message naming it. A layer that is not built yet
// leaves its table empty; the code that calls it says what it does
// meanwhile (usually: nothing, as the server without that layer does, or
// ERR_NO_SUPPORT through up_or_unsupported). A few entries dispatch
// inside one layer, from a folder to one above it that depends on it.
//
// Each table is listed once in an X-macro, X(type, name), that makes its
// record and lets upcall_unset name a missing entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/ns.h"

namespace zv::catalog { struct CataTable; }
namespace zv::types { struct CharSet; }
namespace zv::access { struct Constraint; }
namespace zv::catalog { struct IndexItem; }
namespace zv::access { struct MajorInfo; }
namespace zv::catalog { struct ObjInfo; }
namespace zv::access { struct Store; }
namespace zv::storage { struct TempStore; }
namespace zv::types { struct TType; }
namespace zv::txn { struct XRowNum; }
namespace zv::catalog { struct ZVDBObj; }
namespace zv::txn { struct TransCtl; }
namespace zv::types { struct UdtShape; }
namespace zv::types { struct UdtAttr; }
namespace zv::exec { struct ZVParam; }
namespace zv::types { struct ZVVar; }

namespace zv::runtime {

using zv::types::CharSet;
using zv::access::Constraint;
using zv::access::MajorInfo;
using zv::access::Store;
using zv::storage::TempStore;
using zv::types::TType;
using zv::txn::XRowNum;
using zv::txn::TransCtl;
using zv::types::UdtShape;
using zv::types::UdtAttr;
using zv::types::ZVVar;
using zv::catalog::CataTable;
using zv::catalog::IndexItem;
using zv::catalog::ObjInfo;
using zv::catalog::ZVDBObj;
using zv::exec::ZVParam;

struct DBC;
struct Task;
struct Thd;
struct MemCtx;
struct Node;

// Text from UTF-8 into a character set, for replies: a new buffer of the
// current memory context (the caller frees it) with its length in *out_len,
// or null when the text stands as it is.
using TextConvFn = char* (*)(const CharSet* cs, const char* text, uint32_t len, uint32_t* out_len);
// Text from cs to UTF-8 for the logs, into out (cap bytes), never raising
// and allocating nothing: what does not convert becomes '?', and the result
// ends on a character boundary. Returns the bytes written, *used (when
// given) the bytes of text taken.
using LogConvFn = size_t (*)(const CharSet* cs, const char* text, size_t len, char* out, size_t cap, size_t* used);
// Calls run(ctx, first unit, units) for each run of units a store in use
// owns in the data or temporary space space_id.
using UnitRunFn = void (*)(void* ctx, uint32_t unit, uint32_t units);
using StoreUnitsFn = void (*)(uint32_t space_id, UnitRunFn run, void* ctx);
// Makes an 8 MB temporary-file store linked after the store prev (0: the
// first of a new chain); false when the disk has no room for one.
using TempStoreFn = bool (*)(uint32_t prev, TempStore* made);
// Drops every store of the chain that starts at first.
using StoreChainFn = void (*)(uint32_t first);
// The loop of a service thread kind; returns when the thread is to end.
using ThdLoopFn = void (*)(Thd* thd);
// Runs a queued task of one kind.
using TaskRunFn = void (*)(Task* task);
using ThdFn = void (*)(Thd* thd);
using CheckFn = void (*)();
using CellTextFn = bool (*)(const ZVVar* cells, int i, char* out, uint32_t size);
using CellI4Fn = int32_t (*)(const ZVVar* cells, int i);
using CellI8Fn = int64_t (*)(const ZVVar* cells, int i);
using CharSetFn = const CharSet* (*)();
using TransIdFn = uint64_t (*)(const TransCtl* trans);
using SessionTestFn = bool (*)(DBC* session);
using SetupAuthFn = bool (*)(uint32_t db_id, uint32_t user_id);
using GuidFn = void (*)(uint8_t* out);
using ParamTypeFn = int32_t (*)(const ZVParam* params, uint32_t index);
using FreeObjFn = void (*)(void* obj);
using SchemaNameFn = const char* (*)(uint32_t db_id, uint32_t schema_id);
using IdNameFn = const char* (*)(uint32_t id);
using UdtShapeFn = bool (*)(int32_t type_id, UdtShape* shape);
using MemCtxFn = MemCtx* (*)();
// The 340-byte page key of a key id, or null when there is none.
using PageKeyFn = const uint8_t* (*)(uint32_t key_id);
using SessionFn = void (*)(DBC* session);
using SessionIdFn = int32_t (*)(DBC* session);
// Ends the session with that id (none: nothing); the calling session's
// own is closed once its current request has been answered.
using SessionEndFn = void (*)(uint32_t id);
using DbSessionsFn = void (*)(int32_t db);
using CommitRowsFn = void (*)(void* store, uint64_t tid, int32_t net, uint32_t deleted);
using AddDeletedFn = void (*)(void* store, uint32_t deleted);
using RowNumLogFn = int (*)(const XRowNum& rec);
using SeqRowUpdateFn = int (*)(Store* store, uint32_t blk, uint16_t slot, int64_t (*change)(uint8_t* row, void* arg),
                               void* arg);
using MajorInfoFn = void (*)(uint32_t gstore, MajorInfo* out);
using SeqValFn = int64_t (*)(int32_t db, int32_t seq_id);
using UserIdFn = int32_t (*)(int32_t db, const char* name);
using MayDropSchemaFn = bool (*)(int32_t db, int32_t schema_id, int32_t owner);
using ObjDropFn = void (*)(int32_t db, const ObjInfo& info);
using ObjCloseFn = void (*)(ZVDBObj* obj, bool with_dependants);
using CheckCompileFn = bool (*)(CataTable* t, const char* text, Constraint* out);
using FuncKeyFn = void (*)(MemCtx* mem, CataTable* t, const char* text, IndexItem* item);
using PartiBoundFn = void (*)(const char* text, int n, const TType* const* types, const int32_t* mods, ZVVar* out);
// The attributes of an object type from its declaration's text (inherited
// ones first), type names resolved in schema: their count and, in out, an
// array in the current memory context; -1 when the text declares no
// object type or a type name no longer resolves.
using UdtAttrsFn = int32_t (*)(int32_t db, int32_t schema, const char* spec, UdtAttr** out);
using RemoteTransFn = void (*)(uint16_t node, uint64_t tid);
using RemoteLevelFn = void (*)(uint16_t node, uint64_t tid, int32_t level);
using NodeFn = void (*)(Node* node);
// Database links: the columns of a peer's table, each given to column
// (name, type id, type modifier); false when db has no such link. Raises
// when the peer cannot be reached or refuses.
using LinkColumnFn = void (*)(void* ctx, const char* name, int32_t type_id, int32_t mod);
using LinkDescribeFn = bool (*)(int32_t db, const char* link, const char* table, LinkColumnFn column, void* ctx);
// A link connection for one request at a time (net/link/link_table.h):
// taken by the link's name (null when db has none), a text with values
// bound to its '?' marks run on it (the rows changed, or -1 when rows
// follow), its rows fetched into cells, and given back (kept for the
// request only with keep and in step).
using LinkOpenFn = void* (*)(int32_t db, const char* link);
using LinkRunFn = int64_t (*)(void* use, const char* sql, const ZVVar* values, const int32_t* types, int32_t n);
using LinkFetchFn = bool (*)(void* use, ZVVar* cells, int32_t n);
using LinkDoneFn = void (*)(void* use, bool keep);
// Stored routines: DROP and ALTER ... RECOMPILE by name; a stored function
// as SQL analysis binds a call (the routine, or null when the name is no
// stored function; ret and mod receive its result type, params its formal
// types, at most max of them, argc the arguments given; arg_types, when
// not null, the arguments' types, null where not known, by which an
// overloaded package function is chosen) and as the executor calls it (argc cells at args, which it may consume).
using ProcNameFn = void (*)(int32_t db, const char* name, bool cascade);
using FuncFindFn = const void* (*)(const char* name, int32_t argc, const TType* const* arg_types, const TType** ret,
                                   int32_t* mod, const TType** params, int32_t max);
using FuncCallFn = void (*)(const void* routine, ZVVar* args, int32_t argc, ZVVar* result);
// Table functions in FROM: the rows of a stored function's result when it
// is a nested table or varray of single values or of records (the column
// count, the columns in out, in the current memory context, *objects set
// for records; -1 when the result is no such collection, or a member is of
// a type SQL cannot read); the last index of a nested table the runtime
// made, and the cell of its member index (null when deleted or beyond it).
using CollShapeFn = int32_t (*)(const void* routine, bool* objects, UdtAttr** out);
using CollSizeFn = int32_t (*)(const void* coll);
using CollMemberFn = const ZVVar* (*)(const void* coll, int32_t index);
// Whether a text (len bytes in the working character set) matches a
// full-text search pattern, the text cut into words as a full-text index
// with those settings cuts it (settings: null for the defaults, else a
// full-text index's settings text); raises for a pattern that does not
// parse.
using TextMatchFn = bool (*)(const char* text, uint32_t len, const char* pattern, uint32_t plen,
                             const char* settings, uint32_t slen);
// The statement triggers of table (an access::Table) for one event
// (1 INSERT, 2 UPDATE, 4 DELETE) at one time (1 BEFORE, 4 AFTER).
using TableFireFn = void (*)(const void* table, int32_t event, int32_t time);
// The table (an access::Table) through which a change of view view_id
// for event (as above) goes to the view's INSTEAD OF triggers; null when
// it has none.
using ViewTrigFn = const void* (*)(int32_t db, int32_t view_id, int32_t event);

// The types layer: text conversion for replies and logs, value-cell
// arguments of error messages (cells come in pairs, the value and its type
// id; i counts pairs), and the working character set every thread starts
// with.
#define ZV_TYPES_UPCALLS(X)      \
    X(LogConvFn, cs_to_utf8_log) \
    X(TextConvFn, utf8_to_cs)    \
    X(CellTextFn, cell_text)     \
    X(CellI4Fn, cell_i4)         \
    X(CellI8Fn, cell_i8)         \
    X(CharSetFn, default_charset)

// The storage layer: the loops of the buffer threads (kinds 2, 3, 4, 35) and
// of store maintenance (16), the units the stores own in a space, from
// which the start-up rebuilds a unit bitmap block a crash tore, and the
// stores of temporary files (storage/temp/vfile.h).
#define ZV_STORAGE_UPCALLS(X)             \
    X(ThdLoopFn, buff_mem_loop)           \
    X(ThdLoopFn, buff_maint_loop)         \
    X(ThdLoopFn, write_back_loop)         \
    X(ThdLoopFn, store_maint_loop)        \
    X(ThdLoopFn, lbuff_maint_loop)        \
    X(StoreUnitsFn, each_store_run)       \
    X(TempStoreFn, create_temp_store)     \
    X(StoreChainFn, drop_temp_chain)

// The transaction layer: a transaction's id; every service thread's own
// control block, taken at its start and given back at its end; around a
// task, whether the session's transaction has written, attaching the
// thread's own block and aborting after a failed task; and the loops of log
// archiving (6), deadlock checks (27), global-lock messages (28) and the
// transactions of other nodes (29).
#define ZV_TXN_UPCALLS(X)             \
    X(TransIdFn, trans_id_of)         \
    X(ThdFn, take_own)                \
    X(ThdFn, give_back_own)           \
    X(SessionTestFn, session_writing) \
    X(ThdFn, attach_own)              \
    X(ThdFn, abort_failed)            \
    X(ThdLoopFn, log_arch_loop)       \
    X(ThdLoopFn, deadlock_chk_loop)   \
    X(ThdLoopFn, glock_msg_loop)      \
    X(ThdLoopFn, rtrans_loop)

// The access layer, for the transaction manager: the row counts of heap
// stores folded in at commit, given back at rollback, and replayed and
// undone from the log (access/heap/heap_count.h); across its own folders:
// the in-place change of a sequence's stored row (access/heap/heap_seq.h)
// and where the primary copy of a global store is (access/row/rowpos.h);
// for the types layer, the full-text match of text CONTAINS
// (access/fulltext/doc_words.h).
#define ZV_ACCESS_UPCALLS(X)          \
    X(CommitRowsFn, commit_rows)      \
    X(AddDeletedFn, add_deleted)      \
    X(RowNumLogFn, redo_row_num)      \
    X(RowNumLogFn, undo_row_num)      \
    X(SeqRowUpdateFn, update_seq_row) \
    X(MajorInfoFn, get_major_info)    \
    X(TextMatchFn, text_match)

// The catalog (with security): the right to change settings at run time for
// a login user other than 1, new identifiers (SYS_GUID), the names behind
// the ids of the functions that report the thread's state (UTF-8, null for
// no such object; "" for an unknown database), the shape of a user type in
// the catalog cache of the thread's database (false when it is not cached;
// types/type_udt.h), the loop of system maintenance (15) and the key
// source of the page key hook (storage/page/blk.h; unset: pages stay
// unmasked). For the executor, a sequence's next and current value; across
// the catalog's own folders, from security, the id of the user whose own
// schema a name is and the right to drop a schema (catalog/schema), and the
// drop and close routines of the kinds it keeps (catalog/obj, catalog/cache).
#define ZV_CATALOG_UPCALLS(X)           \
    X(SetupAuthFn, setup_auth)          \
    X(GuidFn, alloc_guid)               \
    X(SchemaNameFn, schema_name)        \
    X(IdNameFn, user_name)              \
    X(IdNameFn, db_name)                \
    X(UdtShapeFn, get_udt)              \
    X(ThdLoopFn, sys_maint_loop)        \
    X(PageKeyFn, get_encrypt_key)       \
    X(SeqValFn, seq_next_val)           \
    X(SeqValFn, seq_curr_val)           \
    X(UserIdFn, schema_user_id)         \
    X(MayDropSchemaFn, may_drop_schema) \
    X(ObjDropFn, drop_table)            \
    X(ObjDropFn, drop_view)             \
    X(ObjDropFn, drop_sequence)         \
    X(ObjCloseFn, close_table)          \
    X(ObjCloseFn, close_sequence)

// SQL analysis, for the catalog: compiling a stored CHECK text
// (catalog/cons/cata_check.h), a function item of an index key
// (catalog/index/cata_index.h), the values of a partition bound
// (catalog/part/cata_part.h) and the attributes of an object type
// (catalog/type/cata_udt.h).
#define ZV_SQL_UPCALLS(X)             \
    X(CheckCompileFn, make_check_val) \
    X(FuncKeyFn, parse_func_idx_elem) \
    X(PartiBoundFn, eval_parti_bound) \
    X(UdtAttrsFn, object_attrs)

// Sessions and the wire protocol: the type of a bound parameter, client
// requests (task kind 1), the TCP listener's loop (0), and whether the
// client of a session running a request cancelled it or went (thd.h's
// cancellation poll; asked by the session's worker only). For the
// transaction manager, on a thread serving the session: closing its
// cursors when its transaction ends (all of them, or at a statement's
// auto-commit those of the transaction only), emptying its temporary tables that
// delete their rows when it has ended (committed or rolled back), whether
// it commits each statement and whether a commit waits for the disk, and
// its id for traces. For the statements: ending a session by its id, and
// closing every session of a database for DROP DATABASE (waiting for
// those running a request to finish it). For the catalog and the executor,
// the tables of database links: their columns, their rows and the changes
// sent through links.
#define ZV_NET_UPCALLS(X)           \
    X(ParamTypeFn, param_type_of)   \
    X(TaskRunFn, run_request)       \
    X(ThdLoopFn, tcp_listen_loop)   \
    X(SessionTestFn, session_gone)  \
    X(SessionFn, close_all_cursor)  \
    X(SessionFn, close_trans_cursors) \
    X(SessionFn, end_trans_temp)    \
    X(SessionTestFn, auto_commit)   \
    X(SessionTestFn, strict_commit) \
    X(SessionIdFn, session_id)      \
    X(SessionEndFn, end_session)    \
    X(DbSessionsFn, close_db_sessions) \
    X(LinkDescribeFn, link_describe)   \
    X(LinkOpenFn, link_open)           \
    X(LinkRunFn, link_run)             \
    X(LinkFetchFn, link_fetch)         \
    X(LinkDoneFn, link_done)

// The procedural runtime: releasing an object that a value cell owns, and
// its context for global values; the drop routines of the stored-code
// kinds, for the catalog's drop of any object (catalog/obj/cata_obj_kind.h);
// for the catalog's table cache, freeing a compiled trigger; for the
// statements, CREATE TRIGGER, ALTER TRIGGER ... ENABLE/DISABLE, DROP
// TRIGGER, the statement triggers of a DML statement and the INSTEAD OF
// triggers of a view it changes;
// for the statement dispatcher, compiling and running an anonymous block
// (a ProcDef record) in the thread's current command; for the session
// layer, releasing what the session's code left open when it ends (after
// its cursors were closed); for security, whose rights the running stored
// code has when they are not the session's.
#define ZV_PL_UPCALLS(X)         \
    X(FreeObjFn, free_obj)       \
    X(MemCtxFn, proc_gmem)       \
    X(ObjDropFn, drop_procedure) \
    X(ObjDropFn, drop_trigger)   \
    X(FreeObjFn, free_trigger)   \
    X(NodeFn, cre_trigger)       \
    X(NodeFn, enable_trigger)    \
    X(ProcNameFn, drop_trigger_named) \
    X(ProcNameFn, recompile_trigger) \
    X(TableFireFn, fire_stmt_triggers) \
    X(ViewTrigFn, view_instead_table) \
    X(ObjDropFn, drop_package)   \
    X(ObjDropFn, drop_udt)       \
    X(NodeFn, run_block)         \
    X(NodeFn, cre_procedure)     \
    X(NodeFn, disassemble)       \
    X(NodeFn, execute_routine)   \
    X(ProcNameFn, drop_proc_named) \
    X(NodeFn, cre_udt)           \
    X(ProcNameFn, drop_udt_named) \
    X(ProcNameFn, recompile_udt) \
    X(ProcNameFn, recompile_proc) \
    X(ObjCloseFn, close_procedure) \
    X(NodeFn, cre_package)       \
    X(NodeFn, cre_package_body)  \
    X(ProcNameFn, drop_package_named) \
    X(ProcNameFn, drop_package_body) \
    X(ProcNameFn, recompile_package) \
    X(ObjCloseFn, close_package) \
    X(FuncFindFn, find_function) \
    X(FuncCallFn, call_function) \
    X(CollShapeFn, coll_shape)   \
    X(CollSizeFn, coll_size)     \
    X(CollMemberFn, coll_member) \
    X(SessionFn, end_session_code) \
    X(NodeFn, trace)             \
    X(SessionFn, end_session_trace)

// The cluster and distributed execution: the loops of its threads, plan
// fragments (task kind 2) and stream synchronisations (14), the main
// loop's checks of the message, remote-call and pipe pools, and the end of
// a transaction's stubs on other nodes (commit, rollback, rollback to a
// savepoint level, and killing the proxy of a transaction left over).
#define ZV_CLUSTER_UPCALLS(X)            \
    X(ThdLoopFn, clu_maint_loop)         \
    X(ThdLoopFn, msg_resend_loop)        \
    X(ThdLoopFn, msg_send_loop)          \
    X(ThdLoopFn, msg_read_loop)          \
    X(ThdLoopFn, msg_handle_loop)        \
    X(ThdLoopFn, rpc_loop)               \
    X(ThdLoopFn, rfc_loop)               \
    X(ThdLoopFn, dsync_loop)             \
    X(TaskRunFn, run_eject)              \
    X(TaskRunFn, run_stream_sync)        \
    X(CheckFn, check_msg_pool)           \
    X(CheckFn, check_rfc_pool)           \
    X(CheckFn, check_rpc_pool)           \
    X(RemoteTransFn, commit_rtrans)      \
    X(RemoteTransFn, rollback_rtrans)    \
    X(RemoteLevelFn, rollback_rtrans_to) \
    X(RemoteTransFn, kill_proxy_trans)

// The job routines the job package calls, for the thread's session in
// database db: texts UTF-8, times microseconds of the server clock, a value
// a cell of type type_id (services/job/job_cata.h).
using JobCreateFn = int32_t (*)(const char* name, const char* type, const char* action, int32_t arg_num,
                                int64_t begin, int64_t end, const char* interval, bool enabled, bool auto_drop,
                                const char* comments);
using JobNameFn = void (*)(int32_t db, const char* name);
using JobFlagFn = void (*)(int32_t db, const char* name, bool flag);
using JobSetFn = void (*)(int32_t db, const char* name, const char* what, int32_t type_id, ZVVar* value);
using JobArgFn = void (*)(int32_t db, const char* name, int32_t pos, int32_t type_id, ZVVar* value);
using JobTimeFn = int64_t (*)(int32_t db, const char* name, int64_t after);
// The receiving side of a pushed replication: reads the change rows the
// session's peer streams after its REFRESH TABLE request and applies them
// to the table in the thread's transaction.
using ReplRecvFn = void (*)(DBC* session, zv::catalog::CataTable* table);

// Scheduled jobs: their runs (task kind 9), the scheduler's loop (13), and
// for DROP DATABASE, taking the database's jobs off the scheduler's queue;
// for the job package of the procedural layer, creating, dropping,
// enabling (flag) and running (flag: now) a job, changing an attribute,
// setting an argument by position and by name, and a job's next run;
// for REFRESH TABLE, receiving pushed rows, and for CREATE REPLICATION,
// queueing the replication job of a database.
#define ZV_SERVICES_UPCALLS(X)      \
    X(TaskRunFn, run_job)           \
    X(ThdLoopFn, job_sched_loop)    \
    X(DbSessionsFn, unload_db_jobs) \
    X(JobCreateFn, job_create)      \
    X(JobNameFn, job_drop)          \
    X(JobFlagFn, job_enable)        \
    X(JobFlagFn, job_run)           \
    X(JobSetFn, job_set_attr)       \
    X(JobArgFn, job_arg_by_ord)     \
    X(JobSetFn, job_arg_by_name)    \
    X(JobTimeFn, job_next_run)      \
    X(ReplRecvFn, repl_receive)     \
    X(DbSessionsFn, repl_watch_db)

// Every table: L(layer, name in messages, record, global, entries).
#define ZV_UPCALL_LAYERS(L)                                               \
    L(TYPES, types, TypesUpcalls, g_types_up, ZV_TYPES_UPCALLS)           \
    L(STORAGE, storage, StorageUpcalls, g_storage_up, ZV_STORAGE_UPCALLS) \
    L(TXN, txn, TxnUpcalls, g_txn_up, ZV_TXN_UPCALLS)                     \
    L(ACCESS, access, AccessUpcalls, g_access_up, ZV_ACCESS_UPCALLS)      \
    L(CATALOG, catalog, CatalogUpcalls, g_catalog_up, ZV_CATALOG_UPCALLS) \
    L(SQL, sql, SqlUpcalls, g_sql_up, ZV_SQL_UPCALLS)                     \
    L(NET, net, NetUpcalls, g_net_up, ZV_NET_UPCALLS)                     \
    L(PL, pl, PlUpcalls, g_pl_up, ZV_PL_UPCALLS)                          \
    L(CLUSTER, cluster, ClusterUpcalls, g_cluster_up, ZV_CLUSTER_UPCALLS) \
    L(SERVICES, services, ServicesUpcalls, g_services_up, ZV_SERVICES_UPCALLS)

#define ZV_UPCALL_FIELD(type, name) type name;
#define ZV_UPCALL_TABLE(layer, name, Record, global, ENTRIES) \
    struct Record {                                           \
        ENTRIES(ZV_UPCALL_FIELD)                              \
    };                                                        \
    extern Record global;
ZV_UPCALL_LAYERS(ZV_UPCALL_TABLE)
#undef ZV_UPCALL_TABLE
#undef ZV_UPCALL_FIELD

// The neighbour layers; up_layer_name gives the names the start-up messages
// use.
#define ZV_UPCALL_LAYER(layer, ...) layer,
enum class UpLayer : uint8_t { ZV_UPCALL_LAYERS(ZV_UPCALL_LAYER) };
#undef ZV_UPCALL_LAYER
const char* up_layer_name(UpLayer layer);

// The name of the first unset entry of a layer's table, null when none is.
const char* upcall_unset(UpLayer layer);

// fn, or ERR_NO_SUPPORT raised when it is unset: an entry of a layer that
// is not built yet, or one a test leaves out.
[[noreturn]] void raise_unset_upcall();
template <class F>
F up_or_unsupported(F fn) {
    if (!fn) raise_unset_upcall();
    return fn;
}

// The start-up check: for each built layer, every entry is set. A missing
// one prints "Upcall <layer>.<entry> is not set." and ends the process with
// status 3 (a build that cannot start, never retried).
void check_upcalls(const UpLayer* built, int count);

}  // namespace zv::runtime
