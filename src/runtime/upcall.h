// Upward calls. The runtime, the types layer and storage call the layers
// above them only through these tables: one per neighbour layer, filled only by the
// composition root (src/server/upcalls.cpp) and checked complete before the
// server reports "All service started.": an entry left unset for a layer
// that is built stops the start with a message naming it. A layer that is
// not built yet leaves its table empty; the code that calls it says what it
// does meanwhile (usually: nothing, as the server without that layer does).
//
// Each table is listed once in an X-macro, X(type, name), that makes its
// record and lets upcall_unset name a missing entry.
#pragma once

#include <cstddef>
#include <cstdint>

struct CharSet;
struct DBC;
struct TempStore;
struct Task;
struct Thd;
struct MemCtx;
struct TransCtl;
struct UdtShape;
struct ZVParam;
struct ZVVar;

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

// The catalog (with security): the right to change settings at run time for
// a login user other than 1, new identifiers (SYS_GUID), the names behind
// the ids of the functions that report the thread's state (UTF-8, null for
// no such object; "" for an unknown database), the shape of a user type in
// the catalog cache of the thread's database (false when it is not cached;
// types/type_udt.h), the loop of system maintenance (15) and the key
// source of the page key hook (storage/page/blk.h; unset: pages stay
// unmasked).
#define ZV_CATALOG_UPCALLS(X)    \
    X(SetupAuthFn, setup_auth)   \
    X(GuidFn, alloc_guid)        \
    X(SchemaNameFn, schema_name) \
    X(IdNameFn, user_name)       \
    X(IdNameFn, db_name)         \
    X(UdtShapeFn, get_udt)       \
    X(ThdLoopFn, sys_maint_loop) \
    X(PageKeyFn, get_encrypt_key)

// Sessions and the wire protocol: the type of a bound parameter, client
// requests (task kind 1), the TCP listener's loop (0), and whether the
// client of a session running a request cancelled it or went (thd.h's
// cancellation poll; asked by the session's worker only).
#define ZV_NET_UPCALLS(X)           \
    X(ParamTypeFn, param_type_of)   \
    X(TaskRunFn, run_request)       \
    X(ThdLoopFn, tcp_listen_loop)   \
    X(SessionTestFn, session_gone)

// The procedural runtime: releasing an object that a value cell owns, and
// its context for global values.
#define ZV_PL_UPCALLS(X)   \
    X(FreeObjFn, free_obj) \
    X(MemCtxFn, proc_gmem)

// The cluster and distributed execution: the loops of its threads, plan
// fragments (task kind 2) and stream synchronisations (14), and the main
// loop's checks of the message, remote-call and pipe pools.
#define ZV_CLUSTER_UPCALLS(X)     \
    X(ThdLoopFn, clu_maint_loop)  \
    X(ThdLoopFn, msg_resend_loop) \
    X(ThdLoopFn, msg_send_loop)   \
    X(ThdLoopFn, msg_read_loop)   \
    X(ThdLoopFn, msg_handle_loop) \
    X(ThdLoopFn, rpc_loop)        \
    X(ThdLoopFn, rfc_loop)        \
    X(ThdLoopFn, dsync_loop)      \
    X(TaskRunFn, run_eject)       \
    X(TaskRunFn, run_stream_sync) \
    X(CheckFn, check_msg_pool)    \
    X(CheckFn, check_rfc_pool)    \
    X(CheckFn, check_rpc_pool)

// Scheduled jobs: their runs (task kind 9) and the scheduler's loop (13).
#define ZV_SERVICES_UPCALLS(X) \
    X(TaskRunFn, run_job)      \
    X(ThdLoopFn, job_sched_loop)

// Every table: L(layer, name in messages, record, global, entries).
#define ZV_UPCALL_LAYERS(L)                                               \
    L(TYPES, types, TypesUpcalls, g_types_up, ZV_TYPES_UPCALLS)           \
    L(STORAGE, storage, StorageUpcalls, g_storage_up, ZV_STORAGE_UPCALLS) \
    L(TXN, txn, TxnUpcalls, g_txn_up, ZV_TXN_UPCALLS)                     \
    L(CATALOG, catalog, CatalogUpcalls, g_catalog_up, ZV_CATALOG_UPCALLS) \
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

// The start-up check: for each built layer, every entry is set. A missing
// one prints "Upcall <layer>.<entry> is not set." and ends the process with
// status 3 (a build that cannot start, never retried).
void check_upcalls(const UpLayer* built, int count);
